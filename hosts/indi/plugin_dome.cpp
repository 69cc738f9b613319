#include "plugin_dome.h"

#include <charconv>
#include <chrono>
#include <cstdio>

#include "dialog_controls.h"
#include "ini_settings.h"
#include "result_codes.h"
#include "settings_keys.h"
#include "settings_writes.h"

namespace orv::indi {

namespace dialog = x2::dialog;
namespace {

std::string voltsText(const std::optional<double>& volts) {
  if (!volts) return "--";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f V", *volts);
  return text;
}

}  // namespace

host::Made<std::string> tcpPortName(const std::string& host, const std::string& port) {
  if (host.empty()) return {{}, host::failure("give the controller's host name or address")};
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 ||
      number > 65535)
    return {{},
            host::failure("the network port must be a number from 1 to 65535, not '" + port + "'")};
  const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
  return {"TCP:" + (bareIpv6 ? "[" + host + "]" : host) + ":" + std::to_string(number), {}};
}

host::Made<std::unique_ptr<PluginDome>> PluginDome::load(Options options) {
  std::unique_ptr<PluginDome> dome(new PluginDome());
  host::SessionOptions sessionOptions;
  sessionOptions.pluginPath = options.pluginPath;
  sessionOptions.settingsPath = options.settingsPath;
  sessionOptions.serial = std::move(options.serial);
  // Outermost, so that a held-back request is neither traced nor counted: it never left.
  sessionOptions.wrapSerial = [view = dome.get()](std::unique_ptr<SerXInterface> serial) {
    auto givingWay = std::make_unique<GivingWaySerial>(std::move(serial), view->gate_);
    view->givingWay_ = givingWay.get();
    return givingWay;
  };
  sessionOptions.traceLines = std::move(options.wireTrace);
  sessionOptions.operations = options.operations;
  dome->operations_ = std::move(options.operations);
  auto [session, opened] = host::DomeSession::open(std::move(sessionOptions));
  if (!opened.ok()) return {nullptr, opened};
  dome->session_ = std::move(session);
  dome->watch_ = std::make_unique<host::LinkWatch>(*dome->session_);
  return {std::move(dome), {}};
}

host::Result PluginDome::link(const std::string& port) {
  watch_->unlink();
  lastValues_.reset();
  if (host::Result stored = session_->storePortName(port); !stored.ok())
    return {x2::kNotLinked, std::move(stored.words)};
  return watch_->link();
}

bool PluginDome::homeOnUnpark() const {
  const int off = 0;
  host::IniSettings* settings = session_->loaded().settings();
  return settings && settings->readInt(x2::settings::kSection, x2::settings::kHomeOnUnpark, off) != 0;
}

ShownSettings shownSettingsOf(const host::DialogReading& reading) {
  ShownSettings settings;
  auto read = [&reading](const char* control, auto value) -> std::optional<int> {
    const host::TextControl* shown = reading.find(control);
    if (!shown || !reading.wasRead(control)) return std::nullopt;
    return value(*shown);
  };
  settings.ticksPerRev =
      read(dialog::kTicksPerRev, [](const host::TextControl& c) { return c.intValue; });
  settings.rainAction =
      read(dialog::kRainAction, [](const host::TextControl& c) { return c.index; });
  return settings;
}

int PluginDome::readStatus(DomeStatus& status, ShownSettings* settings) {
  // The counts are the session's, also changed by the main loop's calls: read them whole.
  const host::ScopedLock held = session_->lock();
  const host::SerialCounts before = session_->serial().counts();
  const std::uint64_t heldBefore = givingWay_->heldBack();
  const auto started = std::chrono::steady_clock::now();
  const host::DialogReading reading = host::readDialog(*session_);
  int code = reading.result.code;
  const DomeStatus& read = reading.status;
  const host::SerialCounts during = session_->serial().counts().since(before);
  Cost cost;
  cost.requests = during.requests;
  cost.bytesRead = during.bytesRead;
  cost.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A dialog whose requests were held back filled itself with gaps: it is no reading.
  const bool gaveWay = givingWay_->heldBack() != heldBefore;
  if (gaveWay) {
    code = kStatusGaveWay;
  } else {
    status = read;
    if (code == 0) {
      lastValues_ = reading.values;
      if (settings) *settings = shownSettingsOf(reading);
    }
    statusCost_ = cost;
  }
  if (operations_) {
    char outcome[256];
    if (gaveWay) {
      std::snprintf(outcome, sizeof outcome,
                    "gave way to a command after %llu requests, %.0f ms; thrown away",
                    static_cast<unsigned long long>(cost.requests), cost.milliseconds);
    } else {
      std::snprintf(outcome, sizeof outcome,
                    "shutter unit %s, dome %s, shutter %s, rain %s, home %.2f, park %.2f "
                    "(%llu requests, %.0f ms)",
                    read.shutterPresent ? "present" : "absent",
                    voltsText(read.domeVolts).c_str(), voltsText(read.shutterVolts).c_str(),
                    read.rain == Rain::Raining ? "raining"
                    : read.rain == Rain::Dry   ? "dry"
                                               : "unknown",
                    read.homeAz, read.parkAz, static_cast<unsigned long long>(cost.requests),
                    cost.milliseconds);
    }
    if (gaveWay) {
      operations_(std::string("settings dialog (status) -> ") + outcome);
    } else {
      session_->logOperation("settings dialog (status)", host::Operation::Settings, code,
                             code == 0 ? outcome : "");
    }
  }
  return code;
}

host::Result PluginDome::haveReading() {
  const host::Operation op = host::Operation::Settings;
  if (!session_->linked()) return {x2::kNotLinked, host::describeResult(op, x2::kNotLinked)};
  if (lastValues_) return {};
  DomeStatus ignored;
  if (const int code = readStatus(ignored); code != 0) return {code, session_->describe(op, code)};
  return {};
}

host::Result PluginDome::setAzimuths(std::optional<double> home, std::optional<double> park) {
  if (host::Result reading = haveReading(); !reading.ok()) return reading;
  std::vector<host::DialogChange> changes;
  if (home) changes.push_back({dialog::kHomePosition, host::exactText(*home)});
  if (park) changes.push_back({dialog::kParkPosition, host::exactText(*park)});
  return applyChanges(changes);
}

host::Result PluginDome::setHomeOptions(bool onPark, bool onUnpark) {
  if (host::Result reading = haveReading(); !reading.ok()) return reading;
  return applyChanges(
      {{dialog::kHomeOnPark, onPark ? "1" : "0"}, {dialog::kHomeOnUnpark, onUnpark ? "1" : "0"}});
}

host::Result PluginDome::setRainAction(int index) {
  if (host::Result reading = haveReading(); !reading.ok()) return reading;
  return applyChanges({{dialog::kRainAction, std::to_string(index)}});
}

ListEntries PluginDome::listEntries(const std::string& control) const {
  ListEntries list;
  const std::string path = host::dialogDescriptionBeside(session_->loaded().pluginPath());
  const auto [description, loaded] = host::loadUiDescription(path);
  if (!loaded.ok()) {
    list.result = {x2::kNoDialog, loaded.words};
    return list;
  }
  const host::UiControl* found = description.find(control);
  if (!found || found->kind != host::UiKind::ComboBox || found->entries.empty()) {
    list.result = {x2::kNoDialog, path + " has no list " + control};
    return list;
  }
  list.entries = found->entries;
  list.result = {0, "read"};
  return list;
}

PluginDome::Calibration PluginDome::calibrate(const host::ButtonPacing& pacing) {
  Calibration calibration;
  calibration.run = host::pressButton(*session_, dialog::kCalibrate, {}, pacing);
  if (calibration.run.result.ok())
    calibration.readCode = readStatus(calibration.status, &calibration.settings);
  return calibration;
}

host::Result PluginDome::applyChanges(const std::vector<host::DialogChange>& changes) {
  const host::Operation op = host::Operation::Settings;
  host::ScriptedRun run;
  run.events.clear();  // OK sends what the dialog filled in: nothing may change it first
  run.changes = changes;
  std::vector<std::string> changed;
  for (const host::DialogChange& change : changes) changed.push_back(change.control);
  if (changed.empty()) return {};

  // Only the writes are named, so the requests of a fill read again may count in too.
  const std::uint64_t requestsBefore = session_->serial().counts().requests;
  const host::GuardedOk ok = host::applyGuarded(
      *session_, run.script(), changed, *lastValues_, [&](DialogValues& shown) {
        DomeStatus ignored;
        const int code = readStatus(ignored);
        if (code == 0 && lastValues_) shown = *lastValues_;
        return code;
      });
  if (ok.code != 0) return {ok.code, session_->describe(op, ok.code)};
  if (ok.differed) return host::failure(host::kReadDifferentlyWords);
  if (!run.error.empty()) return host::failure(run.error);
  if (!run.pressedOK) return host::failure("the settings dialog was not confirmed");
  lastValues_.reset();  // OK changed what the next dialog will show
  std::string unanswered =
      host::unansweredSettingsWrites(session_->serial().requestsSince(requestsBefore));
  if (!unanswered.empty()) return host::failure(std::move(unanswered));
  return {};
}

}  // namespace orv::indi
