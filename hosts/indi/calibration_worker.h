// Runs the controller's calibration on a thread of the driver's own: the dialog's Calibrate
// button is pressed through the dome front and its wait lasts as long as the dome needs to
// measure a full turn, while INDI's main loop keeps answering clients. abort() ends the wait
// at once, from any thread; the calibration is then aborted with its own button, which
// stops the dome. The plug-in holds its mutex for the dialog's whole run, so no other thread
// can watch the link meanwhile: the worker ends the wait itself when nothing comes back.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "background_run.h"
#include "plugin_dome.h"

namespace orv::indi {

struct CalibrationOutcome {
  PluginDome::Calibration calibration;
  bool abortAsked = false;  // abort() came before the calibration ended
  // Why the wait was ended when the controller fell silent or the port reported the link
  // gone: the dialog's poll counts a silent controller as still calibrating.
  std::string lostWords;
};

class CalibrationWorker {
 public:
  // Aborts a calibration under way and waits for it.
  ~CalibrationWorker();

  // Starts a calibration unless one runs or was not yet taken; false then. `pacing.pause`
  // is the worker's own; `pacing.progress` is called on the worker's thread.
  bool start(PluginDome& dome, host::ButtonPacing pacing);
  // A calibration was started and has not been taken yet.
  bool running() const { return run_.running(); }
  // Asks the calibration under way to end; it does at once, or after the exchange in flight.
  void abort();
  // The outcome once it has ended; empty while it runs or when none was started.
  std::optional<CalibrationOutcome> take() { return run_.take(); }
  // Waits for the calibration under way, if any, and hands its outcome over.
  std::optional<CalibrationOutcome> wait() { return run_.wait(); }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool abortAsked_ = false;  // under mutex_
  std::string lostWords_;    // the run's own
  BackgroundRun<CalibrationOutcome> run_;
};

}  // namespace orv::indi
