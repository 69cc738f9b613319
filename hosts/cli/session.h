// One run of orvdome against the plug-in: the plug-in loaded through its two entry points
// with the host services (the serial service observed, and traced with --trace), the link,
// and the result words with the serial service's own account of a failure.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "observed_serial.h"
#include "plugin_loader.h"
#include "result_words.h"
#include "shutter_state.h"
#include "text_dialog.h"

namespace orv::cli {

using host::codeText;
using host::ObservedSerial;
using host::SerialCounts;
using host::describeResult;
using host::Operation;
using host::resultWords;

struct HostOptions {
  std::string plugin;    // empty: found beside the executable or through ORVDOME_PLUGIN
  std::string settings;  // empty: the user's settings file
  std::string port;      // used for this run instead of the stored port; not stored
  std::string trace;     // every serial call recorded to this file
  double timeoutSeconds = 180;
  int pollMs = 500;
  bool quiet = false;
};

using ShutterSeen = host::ShutterState;
const char* shutterWords(ShutterSeen state);

class Session {
 public:
  // Null, with the reason written to `err` and `exitCode` set, when the plug-in, the
  // settings file or the trace file cannot be used.
  static std::unique_ptr<Session> open(const HostOptions& options, std::ostream& err,
                                       int& exitCode);
  ~Session();

  DomeDriverInterface& dome() { return *loaded_->driver(); }
  host::LoadedDriver& loaded() { return *loaded_; }
  ObservedSerial& serial() { return *serial_; }
  host::TextDialogFacade& dialogs() { return *facade_; }
  const HostOptions& options() const { return options_; }

  // The port this run uses: the override, else the stored one.
  std::string portName() const;
  std::string storedPortName() const;
  bool homeOnPark() const;

  // 0 when linked, else kExitLinkFailed with the reason written to `err`.
  int link(std::ostream& err);
  // Unlinks when linked (the plug-in stops the dome and closes the port).
  void unlink();
  bool linked() const { return linked_; }

  // Asks the plug-in where the shutter is, through its two shutter completion polls.
  ShutterSeen shutter();

  // Words and code for a result, with the port's own reason when the serial service
  // failed during the call (`before` is the serial counts taken before it).
  std::string describe(Operation op, int code, const SerialCounts& before) const;

 private:
  Session() = default;
  std::string serialText(int code) const;

  HostOptions options_;
  std::unique_ptr<host::LoadedDriver> loaded_;
  ObservedSerial* serial_ = nullptr;
  host::SerialPort* port_ = nullptr;
  host::TextDialogFacade* facade_ = nullptr;
  bool linked_ = false;
};

}  // namespace orv::cli
