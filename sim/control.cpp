/*
 * Turns one line of text into a change of the simulated world or of the fault settings, and into a
 * one-line reply. Control::execute splits the line into words and tries the commands in turn, each
 * matched by its verb and its word count together. Faults go through applyFault, which
 * applyFaultList also uses, so a single fault and a list follow the same rules. State lives in the
 * World, the FaultInjector and the time scale, which Control holds by reference.
 */
#include "control.h"

#include <vector>

#include "text.h"

namespace orv::sim {

namespace {

// The words are views into the caller's line, so they are valid only as long as its text is.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool parseVolts(std::string_view text, double& volts) {
  return parseDecimal(text, volts) && volts >= 0 && volts <= 30;
}

const char kHelp[] =
    "commands: rain on|off; battery dome|shutter V; cutoff dome|shutter V; "
    "shutter present|absent|open|closed; radio drop|restore; az DEG; home DEG; park DEG; "
    "fault NAME VALUE; faults [off]; time-scale X; state; help; quit";

}  // namespace

bool applyFault(World& world, FaultInjector& faults, std::string_view name, std::string_view value,
                std::string& error) {
  // The radio link is a state of the World, not of the injector, so it has to be caught before the
  // name reaches faults.set.
  if (name != "radio") return faults.set(name, value, error);
  if (value == "1" || value == "drop") {
    world.setRadioUp(false);
  } else if (value == "0" || value == "restore") {
    world.setRadioUp(true);
  } else {
    error = "fault radio takes 1 (drop) or 0 (restore)";
    return false;
  }
  return true;
}

// Items take effect one by one from the left. In "garbage=0.1,split=7" garbage is already set when
// split is refused, and it stays set. Empty items, as in "a=1,,b=2", are skipped.
bool applyFaultList(World& world, FaultInjector& faults, std::string_view list,
                    std::string& error) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t equals = item.find('=');
    if (equals == std::string_view::npos) {
      error = "fault '" + std::string(item) + "' needs NAME=VALUE";
      return false;
    }
    if (!applyFault(world, faults, item.substr(0, equals), item.substr(equals + 1), error)) {
      return false;
    }
  }
  return true;
}

Control::Result Control::execute(std::string_view line) {
  std::vector<std::string_view> w = words(line);
  auto ok = [](std::string detail = {}) {
    return Result{detail.empty() ? "ok" : "ok " + detail, false};
  };
  auto fail = [](const std::string& why) { return Result{"error " + why, false}; };
  if (w.empty()) return fail("empty command");
  std::string_view verb = w[0];
  std::size_t n = w.size();

  if (verb == "state" && n == 1) return ok(stateLine(world_.state()));
  if (verb == "help" && n == 1) return ok(kHelp);
  if (verb == "quit" && n == 1) return Result{"ok bye", true};
  // A known verb with a wrong argument or word count matches no branch and ends at the unknown
  // command reply below.
  if (verb == "rain" && n == 2 && (w[1] == "on" || w[1] == "off")) {
    world_.setRaining(w[1] == "on");
    return ok();
  }
  if ((verb == "battery" || verb == "cutoff") && n == 3 && (w[1] == "dome" || w[1] == "shutter")) {
    double volts = 0;
    if (!parseVolts(w[2], volts)) return fail("volts must be a number from 0 to 30");
    bool dome = w[1] == "dome";
    if (verb == "battery") {
      dome ? world_.setDomeBattery(volts) : world_.shutter().setBattery(volts);
    } else {
      dome ? world_.setDomeCutoff(volts) : world_.shutter().setCutoff(volts);
    }
    return ok();
  }
  if (verb == "shutter" && n == 2) {
    if (w[1] == "present" || w[1] == "absent") {
      world_.shutter().setPresent(w[1] == "present");
      return ok();
    }
    if (w[1] == "open" || w[1] == "closed") {
      world_.shutter().place(w[1] == "open");
      return ok();
    }
  }
  if (verb == "radio" && n == 2 && (w[1] == "drop" || w[1] == "restore")) {
    world_.setRadioUp(w[1] == "restore");
    return ok();
  }
  if ((verb == "az" || verb == "home" || verb == "park") && n == 2) {
    double degrees = 0;
    if (!parseDecimal(w[1], degrees)) return fail("degrees must be a number");
    if (verb == "az") world_.rotator().place(degrees);
    if (verb == "home") world_.rotator().setHomeAz(degrees);
    if (verb == "park") world_.rotator().setParkAz(degrees);
    return ok();
  }
  if (verb == "fault" && n == 3) {
    std::string error;
    if (!applyFault(world_, faults_, w[1], w[2], error)) return fail(error);
    return ok();
  }
  if (verb == "faults" && n == 1) {
    std::string list = faults_.describe();
    // The injector does not know the radio state, so a dropped link is added here, in the
    // NAME=VALUE form that applyFaultList reads.
    if (!world_.radioUp()) list += list.empty() ? "radio=1" : ",radio=1";
    return ok(list.empty() ? "none" : list);
  }
  if (verb == "faults" && n == 2 && w[1] == "off") {
    faults_.clear();
    // Clearing the injector leaves the World alone, so the link is restored separately.
    world_.setRadioUp(true);
    return ok();
  }
  if (verb == "time-scale" && n == 2) {
    double scale = 0;
    // Written as a negated range so that NaN is refused too. Zero is refused as well as negative
    // numbers.
    if (!parseDecimal(w[1], scale) || !(scale > 0 && scale <= 1e6)) {
      return fail("time scale must be a number above 0 and at most 1000000");
    }
    // This writes through the reference into the variable given to the constructor.
    timeScale_ = scale;
    return ok();
  }
  // Quoting at most 80 bytes of the line keeps the reply short.
  return fail("unknown command '" + printable(line.substr(0, 80)) + "' (try help)");
}

}  // namespace orv::sim
