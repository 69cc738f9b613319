/*
 * Integrates one motor's motion in slices of at most a millisecond. moveTo only sets the goal and
 * the busy flag; advance then calls substep until the time is spent or the axis arrives, and hands
 * back the unspent time.
 */
#include "axis.h"

#include <algorithm>
#include <cmath>

namespace orv::sim {

namespace {
// Fine enough that a goto arrives on its step at any realistic speed.
constexpr double kSubstep = 0.001;
}  // namespace

void Axis::moveTo(double target) {
  target_ = target;
  busy_ = target != position_ || velocity_ != 0;
}

void Axis::halt() {
  velocity_ = 0;
  target_ = position_;
  busy_ = false;
}

void Axis::place(double position) {
  position_ = position;
  halt();
}

void Axis::shift(double delta) {
  position_ += delta;
  target_ += delta;
}

double Axis::advance(double seconds, double maxSpeed, double acceleration) {
  // The negated test also turns away NaN.
  if (!(seconds > 0)) return 0;
  double speed = std::max(maxSpeed, 1.0);
  double accel = std::max(acceleration, 1.0);
  while (seconds > 0 && busy_) {
    double dt = std::min(seconds, kSubstep);
    substep(dt, speed, accel);
    seconds -= dt;
  }
  return std::max(seconds, 0.0);
}

void Axis::substep(double dt, double maxSpeed, double acceleration) {
  double remaining = target_ - position_;
  double direction = remaining >= 0 ? 1.0 : -1.0;
  double distance = std::fabs(remaining);
  double towards = velocity_ * direction;
  // The fastest speed from which the axis still stops on the target.
  double cap = std::min(maxSpeed, std::sqrt(2.0 * acceleration * distance));
  // With acceleration 100 and 50 steps to go the cap is 100 steps/s. In a reversal towards is
  // negative, so the axis slows through zero before it gains speed.
  double next = towards <= cap ? std::min(towards + acceleration * dt, cap)
                               : std::max(towards - acceleration * dt, cap);
  double travel = next * dt;
  // An axis still above the cap runs past the target and turns back.
  if (next <= cap && travel >= distance) {
    position_ = target_;
    velocity_ = 0;
    busy_ = false;
    return;
  }
  position_ += direction * travel;
  velocity_ = direction * next;
}

}  // namespace orv::sim
