// One run of orvdome-settings: load the plug-in through its entry points with a Qt dialog
// facade, link it to the controller (or, asked for, to a simulated one started here), let the plug-in
// show its settings dialog, unlink and report.
#pragma once

#include <ostream>
#include <string>

#include "qt_dialog.h"

namespace orv::qthost {

struct SessionOptions {
  std::string port;            // empty: the stored port (or the simulator's)
  std::string settingsPath;    // empty: a temporary file with a simulator, else the default
  std::string pluginPath;      // empty: found as the other hosts find it
  std::string uiPath;          // a folder or a description file; empty: the plug-in's folder
  std::string screenshotPath;  // when set: fill, wait two ticks, save the dialog, Cancel
  DialogOptions dialog;        // message boxes, timer and scripting hooks (folder and file
                               // are set from uiPath)
  bool simulator = false;      // start a simulated controller and use its port
  bool exactTiming = false;    // the port answers at once instead of waiting for each reply
};

// Exit codes of the program, the same table as orvdome's.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;       // bad arguments
inline constexpr int kExitLinkFailed = 2;  // the link to the controller could not be made
inline constexpr int kExitFailed = 3;      // the dialog or the screenshot failed
inline constexpr int kExitSetup = 5;       // the plug-in or the settings file cannot be used
inline constexpr int kExitInterrupted = 130;  // SIGTERM, SIGHUP or Ctrl-C: the dome was stopped

// Needs a QApplication on the calling thread. Progress goes to `out`, failures and warnings
// to `err`. Returns kExitOk when the dialog was shown and closed (by OK or Cancel) and,
// with a screenshot, the picture was written; kExitFailed otherwise.
int runSettingsSession(const SessionOptions& options, std::ostream& out, std::ostream& err);

}  // namespace orv::qthost
