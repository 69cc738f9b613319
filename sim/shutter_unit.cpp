/*
 * Steps the shutter axis through simulated time, then runs the two timers that depend on the
 * radio: reception clears the silence count and counts down a pending PAN ID, while silence adds
 * up towards the watchdog's close. open() and close() only set a target for later advance() calls
 * to reach, and state() is derived from the axis, not stored.
 */
#include "shutter_unit.h"

namespace orv::sim {

ShutterUnit::ShutterUnit(const Config& config)
    : present_(config.present),
      battery_(config.battery),
      cutoff_(config.cutoff),
      speed_(config.speed),
      accel_(config.accel),
      watchdogMs_(config.watchdogMs),
      firmware_(config.firmware),
      panId_(config.panId) {
  place(config.open);
}

void ShutterUnit::advance(double seconds, bool radioUp) {
  if (!(seconds > 0)) return;
  axis_.advance(seconds, speed_, accel_);
  if (radioUp) {
    radioSilence_ = 0;
    if (panCountdown_ >= 0) {
      panCountdown_ -= seconds;
      if (panCountdown_ <= 0) {
        panId_ = pendingPanId_;
        panCountdown_ = -1;
      }
    }
    return;
  }
  radioSilence_ += seconds;
  // With watchdogMs_ at 60000 the close starts once the silence reaches 60 s; 0 or less disables
  // it. A close refused on a low battery is tried again at the next step, because the silence
  // keeps its value.
  if (present_ && watchdogMs_ > 0 && radioSilence_ * 1000.0 >= watchdogMs_ &&
      state() != ShutterState::Closed && state() != ShutterState::Closing) {
    close();
  }
}

Refusal ShutterUnit::open(bool raining) {
  if (batteryLow()) return Refusal::LowBattery;
  if (raining) return Refusal::Raining;
  axis_.moveTo(kTravelSteps);
  return Refusal::None;
}

Refusal ShutterUnit::close() {
  if (batteryLow()) return Refusal::LowBattery;
  axis_.moveTo(0);
  return Refusal::None;
}

void ShutterUnit::halt() { axis_.halt(); }

void ShutterUnit::place(bool open) { axis_.place(open ? kTravelSteps : 0); }

ShutterState ShutterUnit::state() const {
  if (axis_.busy()) {
    return axis_.target() > axis_.position() ? ShutterState::Opening : ShutterState::Closing;
  }
  if (axis_.position() >= kTravelSteps) return ShutterState::Open;
  if (axis_.position() <= 0) return ShutterState::Closed;
  return ShutterState::Stopped;
}

void ShutterUnit::restoreDefaults() {
  speed_ = kDefaultSpeed;
  accel_ = kDefaultAccel;
}

void ShutterUnit::followPanId(std::uint32_t panId) {
  pendingPanId_ = panId;
  panCountdown_ = kPanFollowSeconds;
}

}  // namespace orv::sim
