#include "session.h"

#include "basic_services.h"
#include "exit_codes.h"
#include "ini_settings.h"
#include "result_codes.h"
#include "serial_errors.h"
#include "serial_port.h"
#include "settings_keys.h"
#include "serial_trace.h"

namespace orv::cli {

const char* shutterWords(ShutterSeen state) {
  switch (state) {
    case ShutterSeen::Open:
      return "open";
    case ShutterSeen::Closed:
      return "closed";
    case ShutterSeen::Between:
      return "neither open nor closed (moving or stopped between)";
    case ShutterSeen::None:
      return "none (the controller reports no shutter)";
    case ShutterSeen::Unknown:
      break;
  }
  return "unknown (its state could not be read)";
}

std::unique_ptr<Session> Session::open(const HostOptions& options, std::ostream& err,
                                       int& exitCode) {
  exitCode = kExitSetup;
  std::string error;
  const std::string plugin = host::locatePlugin(options.plugin, error);
  if (plugin.empty()) {
    err << "orvdome: " << error << "\n";
    return nullptr;
  }
  host::DriverOptions driverOptions;
  driverOptions.settingsPath =
      options.settings.empty() ? host::defaultSettingsPath() : options.settings;
  if (driverOptions.settingsPath.empty()) {
    err << "orvdome: no home folder for the settings file: give --settings FILE\n";
    return nullptr;
  }

  std::unique_ptr<Session> session(new Session());
  session->options_ = options;
  auto port = std::make_unique<host::SerialPort>();
  session->port_ = port.get();
  std::unique_ptr<SerXInterface> chain = std::move(port);
  if (!options.trace.empty()) {
    auto tracer = host::TracingSerial::toFile(std::move(chain), options.trace, error);
    if (!tracer) {
      err << "orvdome: " << error << "\n";
      return nullptr;
    }
    chain = std::move(tracer);
  }
  auto observed = std::make_unique<ObservedSerial>(std::move(chain), options.port);
  session->serial_ = observed.get();
  driverOptions.serial = std::move(observed);
  auto facade = std::make_unique<host::TextDialogFacade>();
  session->facade_ = facade.get();
  driverOptions.facade = std::move(facade);

  session->loaded_ = host::LoadedDriver::load(plugin, std::move(driverOptions), error);
  if (!session->loaded_) {
    err << "orvdome: " << error << "\n";
    return nullptr;
  }
  exitCode = kExitOk;
  return session;
}

Session::~Session() { unlink(); }

std::string Session::storedPortName() const {
  host::StringSink sink;
  if (SerialPortParams2Interface* params = loaded_->serialPortParams()) params->portName(sink);
  return sink.text();
}

std::string Session::portName() const {
  return options_.port.empty() ? storedPortName() : options_.port;
}

bool Session::homeOnPark() const {
  const int off = 0;
  host::IniSettings* settings = loaded_->settings();
  return settings && settings->readInt(x2::settings::kSection, x2::settings::kHomeOnPark, off) != 0;
}

int Session::link(std::ostream& err) {
  const SerialCounts before = serial_->counts();
  const int code = dome().establishLink();
  linked_ = code == 0 && dome().isLinked();
  if (linked_) return kExitOk;
  const SerialCounts during = serial_->counts().since(before);
  std::string words = describe(Operation::Link, code, before);
  // A controller that never sends a byte fails the firmware check too; say what happened.
  if (code == x2::kFirmwareRejected && during.bytesRead == 0)
    words = "the controller did not answer: its firmware version could not be read [" +
            codeText(code) + "]";
  err << "orvdome: cannot link to the dome on " << portName() << ": " << words << "\n";
  return kExitLinkFailed;
}

void Session::unlink() {
  if (!linked_) return;
  dome().terminateLink();
  linked_ = false;
}

ShutterSeen Session::shutter() { return host::readShutterState(dome()); }

std::string Session::serialText(int code) const {
  const int plain = static_cast<int>(static_cast<unsigned>(code) & 0xFFFFu);
  if (port_->lastError() == plain) return port_->lastErrorText();
  return host::describeSerialError(code, serial_->openedName());
}

std::string Session::describe(Operation op, int code, const SerialCounts& before) const {
  const SerialCounts during = serial_->counts().since(before);
  if (host::isSerialError(code)) return describeResult(op, code, serialText(code));
  const std::string words = describeResult(op, code);
  // The plug-in may turn a lost port into a time-out or a missed window: lead with the cause.
  if (code != 0 && host::isSerialError(during.lastFailure))
    return serialText(during.lastFailure) + "; the plug-in reported: " + words;
  return words;
}

}  // namespace orv::cli
