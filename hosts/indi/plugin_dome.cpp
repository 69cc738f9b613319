#include "plugin_dome.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ostream>
#include <sstream>

#include "basic_services.h"
#include "dialog_controls.h"
#include "ini_settings.h"
#include "result_codes.h"
#include "serial_errors.h"
#include "serial_port.h"
#include "serial_trace.h"
#include "settings_keys.h"

namespace orv::indi {

namespace dialog = x2::dialog;
namespace {

// The controls the dialog reads back and sends to the controller when OK is pressed.
constexpr const char* kSentOnOk[] = {
    dialog::kTicksPerRev,         dialog::kHomePosition,         dialog::kParkPosition,
    dialog::kRotationSpeed,       dialog::kRotationAcceleration, dialog::kShutterSpeed,
    dialog::kShutterAcceleration, dialog::kShutterWatchdog,      dialog::kLowDomeCutOff,
    dialog::kLowShutterCutOff,    dialog::kRainAction,           dialog::kHomeOnPark,
    dialog::kHomeOnUnpark,        dialog::kNeedReverse,          dialog::kRainFileCheck,
};

// The shortest text that reads back as the same double.
std::string exactText(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

const host::TextControl& controlOf(const host::TextExchange& exchange, const char* name) {
  static const host::TextControl kAbsent;
  const host::TextControl* control = exchange.find(name);
  return control ? *control : kAbsent;
}

DomeStatus statusOf(const host::TextExchange& exchange) {
  DomeStatus status;
  status.shutterPresent =
      controlOf(exchange, dialog::kShutterPresentLabel).text == dialog::kShutterPresentText;
  status.domeVolts = parseVoltageText(controlOf(exchange, dialog::kDomeBatteryLevel).text);
  status.shutterVolts = parseVoltageText(controlOf(exchange, dialog::kShutterBatteryLevel).text);
  status.domeCutOff = controlOf(exchange, dialog::kLowDomeCutOff).doubleValue;
  status.shutterCutOff = controlOf(exchange, dialog::kLowShutterCutOff).doubleValue;
  const std::string& rain = controlOf(exchange, dialog::kRainStatus).text;
  if (rain == dialog::kRainingText) {
    status.rain = Rain::Raining;
  } else if (rain == dialog::kNotRainingText) {
    status.rain = Rain::Dry;
  }
  status.homeAz = controlOf(exchange, dialog::kHomePosition).doubleValue;
  status.parkAz = controlOf(exchange, dialog::kParkPosition).doubleValue;
  return status;
}

std::string voltsText(const std::optional<double>& volts) {
  if (!volts) return "--";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f V", *volts);
  return text;
}

// Hands each complete line written to it to a sink; the tracer flushes after every line.
class LineBuffer : public std::stringbuf {
 public:
  explicit LineBuffer(LineSink sink) : sink_(std::move(sink)) {}

 protected:
  int sync() override {
    const std::string text = str();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      sink_(text.substr(start, end - start));
    str(std::string());
    if (start < text.size()) sputn(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    return 0;
  }

 private:
  LineSink sink_;
};

class LineStream : public std::ostream {
 public:
  explicit LineStream(LineSink sink) : std::ostream(nullptr), buffer_(std::move(sink)) {
    rdbuf(&buffer_);
  }

 private:
  LineBuffer buffer_;
};

}  // namespace

WatchedSerial::WatchedSerial(std::unique_ptr<SerXInterface> inner) : inner_(std::move(inner)) {}

int WatchedSerial::note(int code) {
  if (code == host::kSerialDisconnected) disconnected_ = true;
  return code;
}

int WatchedSerial::open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
                        const char* options) {
  const int code = inner_->open(portName, baudRate, parity, options);
  if (code == 0) disconnected_ = false;
  return note(code);
}
int WatchedSerial::close() { return inner_->close(); }
int WatchedSerial::flushTx() { return note(inner_->flushTx()); }
int WatchedSerial::purgeTxRx() { return note(inner_->purgeTxRx()); }
int WatchedSerial::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                            const std::uint64_t& timeoutMs) {
  const int code = inner_->readFile(buffer, count, bytesRead, timeoutMs);
  if (code == 0) bytesRead_ += bytesRead;
  return note(code);
}
int WatchedSerial::writeFile(const void* buffer, const std::uint64_t& count,
                             std::uint64_t& bytesWritten) {
  ++writes_;
  return note(inner_->writeFile(buffer, count, bytesWritten));
}
int WatchedSerial::bytesWaitingRx(int& count) { return note(inner_->bytesWaitingRx(count)); }

std::string motionTitle(Motion motion, double azimuth) {
  switch (motion) {
    case Motion::Goto: {
      char text[32];
      auto [end, ec] =
          std::to_chars(text, text + sizeof text, azimuth, std::chars_format::fixed, 1);
      return "goto " + (ec == std::errc() ? std::string(text, end) : std::string("?"));
    }
    case Motion::FindHome:
      return "find home";
    case Motion::Park:
      return "park";
    case Motion::Unpark:
      return "unpark";
    case Motion::Open:
      return "open";
    case Motion::Close:
      return "close";
  }
  return "motion";
}

host::Operation startOperation(Motion motion) {
  switch (motion) {
    case Motion::Goto:
      return host::Operation::Goto;
    case Motion::FindHome:
      return host::Operation::FindHome;
    case Motion::Park:
      return host::Operation::Park;
    case Motion::Unpark:
      return host::Operation::Unpark;
    case Motion::Open:
      return host::Operation::Open;
    case Motion::Close:
      break;
  }
  return host::Operation::Close;
}

host::Operation pollOperation(Motion motion, bool parkViaHome) {
  switch (motion) {
    case Motion::Goto:
      return host::Operation::GotoPoll;
    case Motion::FindHome:
      return host::Operation::FindHomePoll;
    case Motion::Park:
      return parkViaHome ? host::Operation::ParkViaHomePoll : host::Operation::ParkPoll;
    case Motion::Unpark:
      return host::Operation::UnparkPoll;
    case Motion::Open:
      return host::Operation::OpenPoll;
    case Motion::Close:
      break;
  }
  return host::Operation::ClosePoll;
}

std::string tcpPortName(const std::string& host, const std::string& port, std::string& error) {
  if (host.empty()) {
    error = "give the controller's host name or address";
    return {};
  }
  unsigned number = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || number < 1 ||
      number > 65535) {
    error = "the network port must be a number from 1 to 65535, not '" + port + "'";
    return {};
  }
  const bool bareIpv6 = host.find(':') != std::string::npos && host.front() != '[';
  return "TCP:" + (bareIpv6 ? "[" + host + "]" : host) + ":" + std::to_string(number);
}

std::optional<double> parseVoltageText(const std::string& text) {
  constexpr const char* kUnit = " V";
  const std::size_t unit = text.size() >= 2 ? text.size() - 2 : 0;
  if (text.size() < 3 || text.compare(unit, 2, kUnit) != 0) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + unit, value);
  if (ec != std::errc() || end != text.data() + unit || !std::isfinite(value)) return std::nullopt;
  return value;
}

DialogValues DialogValues::of(const host::TextExchange& exchange) {
  DialogValues values;
  for (const char* name : kSentOnOk) {
    const host::TextControl& c = controlOf(exchange, name);
    values.values_.push_back({name, c.filled, c.checked, c.index, c.intValue, c.doubleValue});
  }
  return values;
}

bool DialogValues::sameAs(const DialogValues& other, const std::vector<std::string>& except) const {
  if (values_.size() != other.values_.size()) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Value& a = values_[i];
    const Value& b = other.values_[i];
    bool skipped = false;
    for (const std::string& name : except) skipped = skipped || name == a.control;
    if (skipped) continue;
    if (a.control != b.control || a.filled != b.filled || a.checked != b.checked ||
        a.index != b.index || a.intValue != b.intValue || a.doubleValue != b.doubleValue)
      return false;
  }
  return true;
}

std::unique_ptr<PluginDome> PluginDome::load(Options options, std::string& error) {
  const std::string path = host::locatePlugin(options.pluginPath, error);
  if (path.empty()) return nullptr;
  host::DriverOptions driverOptions;
  driverOptions.settingsPath =
      options.settingsPath.empty() ? host::defaultSettingsPath() : options.settingsPath;
  if (driverOptions.settingsPath.empty()) {
    error = "no home folder for the plug-in's settings file";
    return nullptr;
  }
  std::unique_ptr<SerXInterface> serial = std::move(options.serial);
  host::SerialPort* port = nullptr;
  if (!serial) {
    auto own = std::make_unique<host::SerialPort>();
    port = own.get();
    serial = std::move(own);
  }
  if (options.wireTrace)
    serial = std::make_unique<host::TracingSerial>(
        std::move(serial), std::make_unique<LineStream>(std::move(options.wireTrace)));
  auto watched = std::make_unique<WatchedSerial>(std::move(serial));
  WatchedSerial* watchedView = watched.get();
  std::unique_ptr<PluginDome> dome(new PluginDome());
  // Outermost, so that a held-back request is neither traced nor counted: it never left.
  auto givingWay = std::make_unique<GivingWaySerial>(std::move(watched), dome->gate_);
  dome->givingWay_ = givingWay.get();
  driverOptions.serial = std::move(givingWay);
  auto facade = std::make_unique<host::TextDialogFacade>();
  host::TextDialogFacade* facadeView = facade.get();
  driverOptions.facade = std::move(facade);

  dome->loaded_ = host::LoadedDriver::load(path, std::move(driverOptions), error);
  if (!dome->loaded_) return nullptr;
  dome->facade_ = facadeView;
  dome->watched_ = watchedView;
  dome->port_ = port;
  dome->operations_ = std::move(options.operations);
  return dome;
}

int PluginDome::link(const std::string& port, std::string& words) {
  unlink();
  SerialPortParams2Interface* params = loaded_->serialPortParams();
  if (!params) {
    words = "the plug-in offers no port settings";
    return x2::kNotLinked;
  }
  params->setPortName(port.c_str());
  host::StringSink stored;
  params->portName(stored);
  if (stored.text() != port) {
    host::IniSettings* settings = loaded_->settings();
    words = "the port name could not be stored in " +
            (settings
                 ? settings->path() + (settings->lastError().empty() ? std::string()
                                                                     : ": " + settings->lastError())
                 : std::string("the settings file"));
    return x2::kNotLinked;
  }
  const int code = dome().establishLink();
  linked_ = code == 0 && dome().isLinked();
  if (!linked_) words = describe(host::Operation::Link, code);
  lastValues_.reset();
  return linked_ ? 0 : (code != 0 ? code : x2::kNotLinked);
}

void PluginDome::unlink() {
  if (!linked_) return;
  noted("terminateLink", host::Operation::Link, dome().terminateLink());
  linked_ = false;
}

bool PluginDome::linked() const { return linked_ && dome().isLinked(); }

std::string PluginDome::firmware() {
  host::StringSink sink;
  dome().deviceInfoFirmwareVersion(sink);
  return sink.text();
}

void PluginDome::position(double& az, double& el) {
  const int code = dome().dapiGetAzEl(&az, &el);
  if (operations_) {
    char outcome[64];
    std::snprintf(outcome, sizeof outcome, "az %.2f, el %.0f", az, el);
    noted("dapiGetAzEl", host::Operation::Link, code, outcome);
  }
}

int PluginDome::start(Motion motion, double azimuth) {
  switch (motion) {
    case Motion::Goto: {
      char call[64];
      std::snprintf(call, sizeof call, "dapiGotoAzEl %.2f", azimuth);
      return noted(call, host::Operation::Goto, dome().dapiGotoAzEl(azimuth, 0.0));
    }
    case Motion::FindHome:
      return noted("dapiFindHome", host::Operation::FindHome, dome().dapiFindHome());
    case Motion::Park:
      return noted("dapiPark", host::Operation::Park, dome().dapiPark());
    case Motion::Unpark:
      return noted("dapiUnpark", host::Operation::Unpark, dome().dapiUnpark());
    case Motion::Open:
      return noted("dapiOpen", host::Operation::Open, dome().dapiOpen());
    case Motion::Close:
      break;
  }
  return noted("dapiClose", host::Operation::Close, dome().dapiClose());
}

int PluginDome::poll(Motion motion, bool& complete) {
  complete = false;
  const char* call = "dapiIsCloseComplete";
  int code = 0;
  switch (motion) {
    case Motion::Goto:
      call = "dapiIsGotoComplete";
      code = dome().dapiIsGotoComplete(&complete);
      break;
    case Motion::FindHome:
      call = "dapiIsFindHomeComplete";
      code = dome().dapiIsFindHomeComplete(&complete);
      break;
    case Motion::Park:
      call = "dapiIsParkComplete";
      code = dome().dapiIsParkComplete(&complete);
      break;
    case Motion::Unpark:
      call = "dapiIsUnparkComplete";
      code = dome().dapiIsUnparkComplete(&complete);
      break;
    case Motion::Open:
      call = "dapiIsOpenComplete";
      code = dome().dapiIsOpenComplete(&complete);
      break;
    case Motion::Close:
      code = dome().dapiIsCloseComplete(&complete);
      break;
  }
  return noted(call, pollOperation(motion, false), code,
               code == 0 ? (complete ? "complete" : "not complete yet") : "");
}

int PluginDome::sync(double azimuth) {
  char call[64];
  std::snprintf(call, sizeof call, "dapiSync %.2f", azimuth);
  return noted(call, host::Operation::Sync, dome().dapiSync(azimuth, 0.0));
}

int PluginDome::abort() { return noted("dapiAbort", host::Operation::Abort, dome().dapiAbort()); }

ShutterPosition PluginDome::shutter() { return host::readShutterState(dome()); }

bool PluginDome::homeOnUnpark() const {
  const int off = 0;
  host::IniSettings* settings = loaded_->settings();
  return settings && settings->readInt(x2::settings::kSection, x2::settings::kHomeOnUnpark, off) != 0;
}

bool PluginDome::controllerGone() {
  if (!linked_) return false;
  if (watched_->disconnected()) return true;
  const std::uint64_t before = watched_->bytesRead();
  double az = 0;
  double el = 0;
  position(az, el);
  return watched_->bytesRead() == before || watched_->disconnected();
}

bool PluginDome::homeOnPark() const {
  const int off = 0;
  host::IniSettings* settings = loaded_->settings();
  return settings && settings->readInt(x2::settings::kSection, x2::settings::kHomeOnPark, off) != 0;
}

int PluginDome::runDialog(host::DialogScript script) {
  ModalSettingsDialogInterface* dialog = loaded_->settingsDialog();
  if (!dialog) return x2::kNoDialog;
  facade_->setScript(std::move(script));
  const int code = dialog->execModalSettingsDialog();
  facade_->setScript({});
  return code;
}

int PluginDome::readStatus(DomeStatus& status) {
  const std::uint64_t writesBefore = watched_->writes();
  const std::uint64_t readBefore = watched_->bytesRead();
  const std::uint64_t heldBefore = givingWay_->heldBack();
  const auto started = std::chrono::steady_clock::now();
  DomeStatus read;
  std::optional<DialogValues> values;
  int code = readStatusOnce(read, values);
  Cost cost;
  cost.requests = watched_->writes() - writesBefore;
  cost.bytesRead = watched_->bytesRead() - readBefore;
  cost.milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  // A dialog whose requests were held back filled itself with gaps: it is no reading.
  const bool gaveWay = givingWay_->heldBack() != heldBefore;
  if (gaveWay) {
    code = kStatusGaveWay;
  } else {
    status = read;
    if (values) lastValues_ = std::move(values);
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
      noted("settings dialog (status)", host::Operation::Settings, code, code == 0 ? outcome : "");
    }
  }
  return code;
}

int PluginDome::readStatusOnce(DomeStatus& status, std::optional<DialogValues>& values) {
  host::ScriptedRun run;  // the first timer tick, then Cancel
  host::DialogScript cancel = run.script();
  bool ran = false;
  const int code =
      runDialog([&](host::TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK) {
        values = DialogValues::of(exchange);
        const int result = cancel(exchange, events, pressedOK);
        status = statusOf(exchange);
        ran = true;
        return result;
      });
  if (code == 0 && !ran) return x2::kNoDialog;
  return code;
}

bool PluginDome::setAzimuths(std::optional<double> home, std::optional<double> park,
                             std::string& words) {
  const host::Operation op = host::Operation::Settings;
  if (!linked()) {
    words = host::describeResult(op, x2::kNotLinked);
    return false;
  }
  if (!lastValues_) {
    DomeStatus ignored;
    if (const int code = readStatus(ignored); code != 0) {
      words = describe(op, code);
      return false;
    }
  }
  std::vector<host::DialogChange> changes;
  if (home) changes.push_back({dialog::kHomePosition, exactText(*home)});
  if (park) changes.push_back({dialog::kParkPosition, exactText(*park)});
  return applyChanges(changes, words);
}

bool PluginDome::setHomeOptions(bool onPark, bool onUnpark, std::string& words) {
  if (!linked()) {
    words = host::describeResult(host::Operation::Settings, x2::kNotLinked);
    return false;
  }
  if (!lastValues_) {
    DomeStatus ignored;
    if (const int code = readStatus(ignored); code != 0) {
      words = describe(host::Operation::Settings, code);
      return false;
    }
  }
  return applyChanges({{dialog::kHomeOnPark, onPark ? "1" : "0"},
                       {dialog::kHomeOnUnpark, onUnpark ? "1" : "0"}},
                      words);
}

bool PluginDome::applyChanges(const std::vector<host::DialogChange>& changes, std::string& words) {
  const host::Operation op = host::Operation::Settings;
  host::ScriptedRun run;
  run.events.clear();  // OK sends what the dialog filled in: nothing may change it first
  run.changes = changes;
  std::vector<std::string> changed;
  for (const host::DialogChange& change : changes) changed.push_back(change.control);
  if (changed.empty()) return true;

  // A reading that differs from the last one is read once more before giving up: the lost
  // reply may have been in either of them.
  host::DialogScript pressOk = run.script();
  bool differed = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    differed = false;
    const int code =
        runDialog([&](host::TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK) {
          if (!DialogValues::of(exchange).sameAs(*lastValues_, changed)) {
            differed = true;
            pressedOK = false;
            return 0;
          }
          return pressOk(exchange, events, pressedOK);
        });
    if (code != 0) {
      words = describe(op, code);
      return false;
    }
    if (!differed) break;
    DomeStatus ignored;
    if (const int reread = readStatus(ignored); reread != 0) {
      words = describe(op, reread);
      return false;
    }
  }
  if (differed) {
    words =
        "the controller's settings read differently each time (replies may have been lost), "
        "so nothing was sent";
    return false;
  }
  if (!run.error.empty()) {
    words = run.error;
    return false;
  }
  if (!run.pressedOK) {
    words = "the settings dialog was not confirmed";
    return false;
  }
  lastValues_.reset();  // OK changed what the next dialog will show
  return true;
}

int PluginDome::noted(const std::string& call, host::Operation op, int code,
                      const std::string& outcome) const {
  if (!operations_) return code;
  std::string line = call + " -> " + host::codeText(code) + ": ";
  if (!outcome.empty()) {
    line += outcome;
  } else {
    line += code == 0 ? std::string("done") : describe(op, code);
  }
  operations_(line);
  return code;
}

std::string PluginDome::describe(host::Operation op, int code) const {
  std::string detail;
  const host::SerialPort* port = port_;
  const int plain = static_cast<int>(static_cast<unsigned>(code) & 0xFFFFu);
  if (port && host::isSerialError(code) && port->lastError() == plain)
    detail = port->lastErrorText();
  return host::describeResult(op, code, detail);
}

}  // namespace orv::indi
