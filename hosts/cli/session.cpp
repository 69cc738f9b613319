#include "session.h"

#include "exit_codes.h"
#include "ini_settings.h"
#include "settings_keys.h"

namespace orv::cli {

std::unique_ptr<Session> Session::open(const HostOptions& options, std::ostream& err,
                                       int& exitCode) {
  host::SessionOptions sessionOptions;
  static_cast<host::SessionChoices&>(sessionOptions) = options;
  // The stored port and options come from this file: an unusable one is told here, once,
  // rather than as a failed link to a default port.
  const std::string settingsPath =
      options.settingsPath.empty() ? host::defaultSettingsPath() : options.settingsPath;
  if (const std::string problem = host::settingsFileProblem(settingsPath, options.storesSettings);
      !settingsPath.empty() && !problem.empty()) {
    err << "orvdome: the settings file " << settingsPath << " cannot be used: " << problem
        << "\n";
    exitCode = kExitSetup;
    return nullptr;
  }
  std::unique_ptr<Session> session(new Session());
  session->options_ = options;
  auto [opened, result] = host::DomeSession::open(std::move(sessionOptions));
  if (!result.ok()) {
    err << "orvdome: " << result.words << "\n";
    exitCode = kExitSetup;
    return nullptr;
  }
  session->session_ = std::move(opened);
  exitCode = kExitOk;
  return session;
}

int Session::link(std::ostream& err) {
  const host::Result link = session_->link();
  if (link.ok()) return kExitOk;
  if (link.code == host::kRefusedInUse) {
    err << "orvdome: cannot link: " << link.words << "\n";
    return kExitLinkFailed;
  }
  err << "orvdome: cannot link to the dome on " << portName() << ": " << link.words << "\n";
  // The default port is a name no Linux machine has: say how to choose one.
  if (!session_->portStored() && portName() == storedPortName())
    err << "orvdome: no port is stored yet: choose one with 'orvdome port /dev/ttyUSB0' (kept), "
           "or give --port NAME for one run (a serial device, or TCP:HOST:PORT)\n";
  return kExitLinkFailed;
}

}  // namespace orv::cli
