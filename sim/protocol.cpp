/*
 * Cuts incoming bytes into requests and turns each one into the reply a dome controller would
 * give, reading or changing the World on the way. RequestFramer keeps an unfinished request
 * between calls; Protocol::handle takes a finished one, looks its first letter up in kCommands and
 * passes the rest to a handler as the argument. A handler returns nothing for silence, while an
 * empty string is still a reply of letter and '#'. Settings of the same shape share a handler that
 * works from a table of rows, so a new setting needs a row there and one in kCommands.
 */
#include "protocol.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "text.h"

namespace orv::sim {

// A request may arrive in pieces: "g9" in one call and "0#" in the next give "g90", because
// buffer_ and discarding_ outlive the call. A lone '#' yields no request.
std::vector<std::string> RequestFramer::push(std::string_view bytes) {
  std::vector<std::string> requests;
  for (char c : bytes) {
    if (c == '#') {
      if (!discarding_ && !buffer_.empty()) requests.push_back(buffer_);
      buffer_.clear();
      discarding_ = false;
    } else if (!discarding_) {
      buffer_ += c;
      // Exactly 64 bytes still pass; the 65th empties the buffer and the rest is skipped, so the
      // tail of an overlong request is not taken for a request of its own.
      if (buffer_.size() > kMaxRequest) {
        buffer_.clear();
        discarding_ = true;
      }
    }
  }
  return requests;
}

// Needed when the host changes, or half a request from the old one would become the start of the
// new one's first.
void RequestFramer::reset() {
  buffer_.clear();
  discarding_ = false;
}

namespace {

using Payload = std::optional<std::string>;  // nothing: no reply
using Handler = Payload (*)(World&, char letter, std::string_view arg);

constexpr std::int32_t kIntMax = std::numeric_limits<std::int32_t>::max();

// Integer settings: "x#" reads; "x{int}#" sets, clamped to the range. Both answer the value
// now in effect.
struct IntSetting {
  char letter;
  std::int32_t min;
  std::int32_t max;
  int (*get)(const World&);
  void (*set)(World&, int);
};

// Limits are inclusive. The lower limit of 1 for 't' also keeps the value acceptable to
// Rotator::setStepsPerRev, which ignores anything below 1.
const IntSetting kIntSettings[] = {
    {'t', 1, 10000000, [](const World& w) { return w.rotator().stepsPerRev(); },
     [](World& w, int v) { w.rotator().setStepsPerRev(v); }},
    {'r', 1, 100000, [](const World& w) { return w.rotator().speed(); },
     [](World& w, int v) { w.rotator().setSpeed(v); }},
    {'e', 1, 1000000, [](const World& w) { return w.rotator().accel(); },
     [](World& w, int v) { w.rotator().setAccel(v); }},
    {'R', 1, 100000, [](const World& w) { return w.shutter().speed(); },
     [](World& w, int v) { w.shutter().setSpeed(v); }},
    {'E', 1, 1000000, [](const World& w) { return w.shutter().accel(); },
     [](World& w, int v) { w.shutter().setAccel(v); }},
    {'I', 0, kIntMax, [](const World& w) { return w.shutter().watchdogMs(); },
     [](World& w, int v) { w.shutter().setWatchdogMs(v); }},
    {'n', 0, kIntMax, [](const World& w) { return w.rainAction(); },
     [](World& w, int v) { w.setRainAction(v); }},
};

// Azimuth settings: "x#" reads, "x{az}#" sets; answered with two decimals.
struct AzSetting {
  char letter;
  double (*get)(const World&);
  void (*set)(World&, double);
};

const AzSetting kAzSettings[] = {
    {'i', [](const World& w) { return w.rotator().homeAz(); },
     [](World& w, double v) { w.rotator().setHomeAz(v); }},
    {'l', [](const World& w) { return w.rotator().parkAz(); },
     [](World& w, double v) { w.rotator().setParkAz(v); }},
};

// Network texts: "x#" reads, "x{text}#" stores the text for the next "b#".
struct TextSetting {
  char letter;
  std::string NetworkSettings::*field;
};

const TextSetting kTextSettings[] = {
    {'j', &NetworkSettings::ip},
    {'p', &NetworkSettings::mask},
    {'u', &NetworkSettings::gateway},
};

// Gives nullptr for an unknown letter. The setting handlers use the result unchecked, so each
// letter that kCommands sends to one of them must have a row in that handler's table.
template <typename Table, std::size_t N>
const Table* find(const Table (&table)[N], char letter) {
  for (const Table& entry : table) {
    if (entry.letter == letter) return &entry;
  }
  return nullptr;
}

Payload intSetting(World& world, char letter, std::string_view arg) {
  const IntSetting* setting = find(kIntSettings, letter);
  if (!arg.empty()) {
    std::int32_t value = 0;
    if (!parseInt(arg, value)) return std::nullopt;
    // A number out of range is not refused: "t0#" sets 1 and is answered "t1#".
    setting->set(world, std::clamp(value, setting->min, setting->max));
  }
  return std::to_string(setting->get(world));
}

Payload azSetting(World& world, char letter, std::string_view arg) {
  const AzSetting* setting = find(kAzSettings, letter);
  if (!arg.empty()) {
    double value = 0;
    if (!parseDecimal(arg, value)) return std::nullopt;
    // No range check here: the rotator's setters pass the value through wrapDegrees, and the reply
    // reads back what they stored.
    setting->set(world, value);
  }
  return azimuthText(setting->get(world));
}

bool validText(std::string_view text) {
  // Bytes from 0x80 up fail one test or the other: c > ' ' where char is signed, c < 0x7F where it
  // is not. Spaces and control characters are refused too.
  return text.size() <= 40 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

Payload textSetting(World& world, char letter, std::string_view arg) {
  std::string& field = world.network().*(find(kTextSettings, letter)->field);
  if (!arg.empty()) {
    if (!validText(arg)) return std::nullopt;
    field = std::string(arg);
  }
  return field;
}

// A flag written as one digit: "x#" reads, "x0#" / "x1#" sets.
Payload flag(std::string_view arg, bool& value) {
  // Only exactly "0" or "1" changes the value; "2" or "01" gets no reply and leaves it alone.
  if (arg == "0" || arg == "1") {
    value = arg == "1";
  } else if (!arg.empty()) {
    return std::nullopt;
  }
  return std::string(value ? "1" : "0");
}

std::string batteryText(double volts, double cutoff) {
  // Rounded, not cut: 0.29 times 100 is slightly below 29 in floating point and would otherwise
  // read back as 28.
  return std::to_string(std::lround(volts * 100.0)) + "," +
         std::to_string(std::lround(cutoff * 100.0));
}

// A cut-off in hundredths of a volt, clamped to what a 12 V system can mean.
bool parseCutoff(std::string_view arg, double& volts) {
  std::int32_t hundredths = 0;
  if (!parseInt(arg, hundredths)) return false;
  // 1150 becomes 11.5 V, and 9000 is cut to 5000, which is 50 V.
  volts = std::clamp(hundredths, 0, 5000) / 100.0;
  return true;
}

Payload gotoOrQuery(World& world, char, std::string_view arg) {
  if (arg.empty()) return azimuthText(world.rotator().azimuth());
  double az = 0;
  if (!parseDecimal(arg, az)) return std::nullopt;
  world.rotator().gotoAzimuth(az);
  // Answers the azimuth asked for, not the one reached, since the motion has only been started.
  return azimuthText(az);
}

Payload sync(World& world, char, std::string_view arg) {
  double az = 0;
  if (!parseDecimal(arg, az)) return std::nullopt;
  world.rotator().sync(az);
  return azimuthText(az);
}

// Commands without an argument that start or stop something and answer with an empty payload.
Payload action(World& world, char letter, std::string_view arg) {
  if (!arg.empty()) return std::nullopt;
  switch (letter) {
    case 'h':
      world.rotator().findHome();
      break;
    case 'c':
      world.rotator().calibrate();
      break;
    // Not marked viaShutter in kCommands, so it is answered and stops the rotator even when the
    // shutter unit cannot be reached.
    case 'a':
      world.rotator().halt();
      world.shutter().halt();
      break;
    case 'd':
      world.rotator().restoreDefaults();
      break;
    case 'D':
      world.shutter().restoreDefaults();
      break;
    default:
      break;  // 'b': the network settings stored are the ones in use
  }
  return std::string();
}

// Queries without an argument.
Payload query(World& world, char letter, std::string_view arg) {
  if (!arg.empty()) return std::nullopt;
  switch (letter) {
    case 'z':
      return std::string(world.rotator().atHome() ? "2" : "0");
    case 'm':
      return std::string(world.rotator().moving() ? "1" : "0");
    case 'v':
      return world.firmware();
    case 'V':
      return world.shutter().firmware();
    // This one does not need the radio, so an absent shutter is answered with "0" instead of
    // silence.
    case 'o':
      return std::string(world.shutter().present() ? "1" : "0");
    case 'M':
      return std::to_string(static_cast<int>(world.shutter().state()));
    case 'Q':
      return hex4(world.shutter().panId());
    case 'F':
      return std::string(world.raining() ? "1" : "0");
    case 'f':
      return world.network().mac;
    default:
      return std::nullopt;
  }
}

Payload openShutter(World& world, char, std::string_view arg) {
  if (!arg.empty()) return std::nullopt;
  // A refusal is still a reply: "OL#" for a low battery, "OR#" for rain, and a bare "O#" when
  // there is none.
  switch (world.shutter().open(world.raining())) {
    case Refusal::LowBattery:
      return std::string("L");
    case Refusal::Raining:
      return std::string("R");
    case Refusal::None:
      break;
  }
  return std::string();
}

Payload closeShutter(World& world, char, std::string_view arg) {
  if (!arg.empty()) return std::nullopt;
  if (world.shutter().close() == Refusal::LowBattery) return std::string("L");
  return std::string();
}

// "k" is the rotator's battery, "K" the shutter unit's: "x#" reads, "x{cut}#" sets the cut-off.
Payload battery(World& world, char letter, std::string_view arg) {
  bool dome = letter == 'k';
  if (!arg.empty()) {
    double cutoff = 0;
    if (!parseCutoff(arg, cutoff)) return std::nullopt;
    dome ? world.setDomeCutoff(cutoff) : world.shutter().setCutoff(cutoff);
  }
  return dome ? batteryText(world.domeBattery(), world.domeCutoff())
              : batteryText(world.shutter().battery(), world.shutter().cutoff());
}

Payload direction(World& world, char, std::string_view arg) {
  bool reversed = world.reversed();
  // flag works on a copy here. A malformed argument leaves the copy as it was, so the call below
  // writes the old value back.
  Payload reply = flag(arg, reversed);
  world.setReversed(reversed);
  return reply;
}

Payload dhcp(World& world, char, std::string_view arg) { return flag(arg, world.network().dhcp); }

Payload panId(World& world, char, std::string_view arg) {
  if (!arg.empty()) {
    std::uint32_t value = 0;
    if (!parseHex(arg, value)) return std::nullopt;
    world.setPanId(value);
  }
  return hex4(world.panId());
}

struct Command {
  char letter;
  bool viaShutter;  // needs the shutter unit over the radio
  Handler handler;
};

// Case matters: 'r' and 'e' act on the rotator, 'R' and 'E' on the shutter. find stops at the
// first match, so a letter listed twice would never reach its second row.
const Command kCommands[] = {
    {'g', false, gotoOrQuery}, {'s', false, sync},        {'h', false, action},
    {'z', false, query},       {'m', false, query},       {'c', false, action},
    {'a', false, action},      {'i', false, azSetting},   {'l', false, azSetting},
    {'t', false, intSetting},  {'v', false, query},       {'V', true, query},
    {'o', false, query},       {'M', true, query},        {'O', true, openShutter},
    {'C', true, closeShutter}, {'k', false, battery},     {'K', true, battery},
    {'r', false, intSetting},  {'e', false, intSetting},  {'R', true, intSetting},
    {'E', true, intSetting},   {'I', true, intSetting},   {'d', false, action},
    {'D', true, action},       {'y', false, direction},   {'q', false, panId},
    {'Q', true, query},        {'F', false, query},       {'n', false, intSetting},
    {'f', false, query},       {'j', false, textSetting}, {'p', false, textSetting},
    {'u', false, textSetting}, {'w', false, dhcp},        {'b', false, action},
};

}  // namespace

std::optional<std::string> Protocol::handle(std::string_view request) {
  if (request.empty()) return std::nullopt;
  const Command* command = find(kCommands, request[0]);
  if (command == nullptr) return std::nullopt;  // also "H#", which is never answered
  // Checked before the handler runs, so a setting or command sent to an unreachable shutter
  // changes nothing.
  if (command->viaShutter && !world_.shutterReachable()) return std::nullopt;
  Payload payload = command->handler(world_, command->letter, request.substr(1));
  if (!payload) return std::nullopt;
  return command->letter + *payload + '#';
}

}  // namespace orv::sim
