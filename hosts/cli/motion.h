// The command-line front end of a dome motion: the session's motion polled every pollMs
// with the position shown on the progress line, until it completes or fails, bounded by
// the time-out; Ctrl-C or the time-out stops the dome. Each step ends in an exit code.
#pragma once

#include <string>

#include "progress.h"
#include "session.h"

namespace orv::cli {

struct StepOutcome {
  int exitCode = 0;  // kExitOk, kExitFailed, kExitTimedOut or kExitInterrupted
  int code = 0;      // the plug-in's result (0 for a time-out or an interruption)
  std::string words;
  double seconds = 0;
};

StepOutcome runMotion(Session& session, host::MotionKind kind, double azimuth,
                      ProgressView& view);

// The single calls with no completion to poll, reported the same way.
StepOutcome runSync(Session& session, double azimuth, ProgressView& view);
StepOutcome runAbort(Session& session, ProgressView& view);

}  // namespace orv::cli
