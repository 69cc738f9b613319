/*
 * Runs a calibration on a background thread, paced by a pause hook that start() installs. The hook
 * returns false to end the wait, on a lost link, a silent controller or an abort. abortAsked_
 * crosses threads and is kept under mutex_; lostWords_ is set before the thread starts and then
 * used by that thread alone.
 */
#include "calibration_worker.h"

#include <chrono>
#include <utility>

#include "link_watch.h"
#include "result_words.h"
#include "serial_errors.h"

namespace orv::indi {

CalibrationWorker::~CalibrationWorker() {
  abort();
  wait();
}

bool CalibrationWorker::start(PluginDome& dome, host::ButtonPacing pacing) {
  // Tested before the flag is reset, or a second start would wipe out an abort meant for the
  // running calibration.
  if (running()) return false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    abortAsked_ = false;
  }
  lostWords_.clear();
  // Before each tick: a lost link ends the wait; then the wait ends early when an abort is
  // asked. Inside the dialog's run this thread holds the host mutex the counts change under.
  pacing.pause = [this, &dome, bytesRead = dome.session().serial().counts().bytesRead,
                  lastAnswer = std::chrono::steady_clock::now()](int milliseconds) mutable {
    const host::ObservedSerial& serial = dome.session().serial();
    const auto now = std::chrono::steady_clock::now();
    // Any new byte restarts the silence clock, not just a complete reply.
    if (serial.counts().bytesRead != bytesRead) {
      bytesRead = serial.counts().bytesRead;
      lastAnswer = now;
    }
    const double silent = std::chrono::duration<double>(now - lastAnswer).count();
    if (serial.linkLost()) {
      lostWords_ = host::describeSerialError(serial.counts().lastFailure, serial.openedName());
      return false;
    }
    if (silent >= host::LinkWatch::kLostAfterSeconds) {
      lostWords_ = "the controller does not answer: no reply for " + host::fixed(silent, 1) + " s";
      return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for returns the predicate: a full wait gives false, so the pause returns true and the
    // calibration goes on. An abort asked before the wait ends it at once.
    return !woken_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return abortAsked_; });
  };
  // `dome` is captured by reference and must outlive the run.
  return run_.start([this, &dome, pacing = std::move(pacing)] {
    CalibrationOutcome outcome;
    outcome.calibration = dome.calibrate(pacing);
    outcome.lostWords = lostWords_;
    const std::lock_guard<std::mutex> lock(mutex_);
    outcome.abortAsked = abortAsked_;
    return outcome;
  });
}

void CalibrationWorker::abort() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    abortAsked_ = true;
  }
  woken_.notify_all();
}

}  // namespace orv::indi
