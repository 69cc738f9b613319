// A dome motion as the application drives it: the start operation once, then its completion
// poll every pollMs (with the position read between polls for the progress line) until it
// reports completion or fails, bounded by the time-out. Ctrl-C or the time-out stops the
// dome with dapiAbort.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "progress.h"
#include "result_words.h"
#include "session.h"

namespace orv::cli {

struct Motion {
  std::string title;
  Operation startOp;
  Operation pollOp;
  std::function<int(DomeDriverInterface&)> start;
  std::function<int(DomeDriverInterface&, bool*)> poll;
  std::optional<double> target;
  const char* shutterActivity = nullptr;
};

Motion gotoMotion(double azimuth);
Motion findHomeMotion();
Motion parkMotion(bool viaHome);
Motion unparkMotion();
Motion openMotion();
Motion closeMotion();

struct StepOutcome {
  int exitCode = 0;  // kExitOk, kExitFailed, kExitTimedOut or kExitInterrupted
  int code = 0;      // the plug-in's result (0 for a time-out or an interruption)
  std::string words;
  double seconds = 0;
};

StepOutcome runMotion(Session& session, const Motion& motion, ProgressView& view);

// A single call with no completion to poll (sync, abort), reported the same way.
StepOutcome runCall(Session& session, const std::string& title, Operation op,
                    const std::function<int(DomeDriverInterface&)>& call, ProgressView& view);

}  // namespace orv::cli
