// The exit codes of orvdome, for scripts to test.
#pragma once

namespace orv::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,          // bad arguments
  kExitLinkFailed = 2,     // the link to the controller could not be established
  kExitFailed = 3,         // an operation failed
  kExitTimedOut = 4,       // a motion did not end within --timeout (the dome was stopped)
  kExitSetup = 5,          // the plug-in, the settings or the trace file cannot be used
  kExitInterrupted = 130,  // Ctrl-C (a motion under way was aborted)
};

inline constexpr const char* kExitCodesHelp =
    "Exit codes: 0 success, 1 usage error, 2 link failed, 3 operation failed, 4 motion timed "
    "out (the dome was stopped), 5 plug-in, settings or trace file unusable, 130 interrupted "
    "(a motion under way was aborted).";

}  // namespace orv::cli
