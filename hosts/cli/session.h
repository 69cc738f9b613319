// One run of orvdome: the hosts' dome session opened with this run's options (the port for
// this run only, the trace file), its failures reported on the error stream as exit codes.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "dome_session.h"

namespace orv::cli {

using host::codeText;
using host::describeResult;
using host::Operation;
using host::SerialCounts;

// The session's choices (plug-in, settings, port for this run, trace, exact timing) and the
// run's own.
struct HostOptions : host::SessionChoices {
  double timeoutSeconds = 180;
  bool storesSettings = false;  // the command writes the settings file
  int pollMs = 500;
  bool quiet = false;
};

class Session {
 public:
  // Null, with the reason written to `err` and `exitCode` set, when the plug-in, the
  // settings file or the trace file cannot be used.
  static std::unique_ptr<Session> open(const HostOptions& options, std::ostream& err,
                                       int& exitCode);

  host::DomeSession& session() { return *session_; }
  DomeDriverInterface& dome() { return session_->dome(); }
  host::LoadedDriver& loaded() { return session_->loaded(); }
  host::TextDialogFacade& dialogs() { return *session_->dialogs(); }
  const HostOptions& options() const { return options_; }

  std::string portName() const { return session_->portName(); }
  std::string storedPortName() const { return session_->storedPortName(); }
  bool portStored() const { return session_->portStored(); }
  std::string storedPortWords() const { return session_->storedPortWords(); }

  // 0 when linked, else kExitLinkFailed with the reason written to `err`. While linked the
  // port is claimed for this process (see link_claim.h): a port another program holds is
  // refused at once with the holder named.
  int link(std::ostream& err);
  void unlink() { session_->unlink(); }
  const host::ObservedSerial& serial() const { return session_->serial(); }

 private:
  Session() = default;

  HostOptions options_;
  std::unique_ptr<host::DomeSession> session_;
};

}  // namespace orv::cli
