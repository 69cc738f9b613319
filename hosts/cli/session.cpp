#include "session.h"

#include "exit_codes.h"

namespace orv::cli {

std::unique_ptr<Session> Session::open(const HostOptions& options, std::ostream& err,
                                       int& exitCode) {
  host::SessionOptions sessionOptions;
  sessionOptions.pluginPath = options.plugin;
  sessionOptions.settingsPath = options.settings;
  sessionOptions.tracePath = options.trace;
  sessionOptions.portOverride = options.port;
  std::string error;
  std::unique_ptr<Session> session(new Session());
  session->options_ = options;
  session->session_ = host::DomeSession::open(std::move(sessionOptions), error);
  if (!session->session_) {
    err << "orvdome: " << error << "\n";
    exitCode = kExitSetup;
    return nullptr;
  }
  exitCode = kExitOk;
  return session;
}

int Session::link(std::ostream& err) {
  const host::Result link = session_->link();
  if (link.ok()) return kExitOk;
  err << "orvdome: cannot link to the dome on " << portName() << ": " << link.words << "\n";
  return kExitLinkFailed;
}

}  // namespace orv::cli
