/*
 * Moves the simulated dome and keeps the controller's idea of its azimuth apart from where it
 * physically stands. The axis counts real steps, physicalSteps_ to a turn; offset_ turns its
 * position into the controller's count, which is read with stepsPerRev_. Goto, homing and
 * calibration set off through start, advance runs the axis, and arrived ends the motion or begins
 * the next phase. Once a motion is over, rebase brings the position back into one turn.
 */
#include "rotator.h"

#include <cmath>

#include "text.h"

namespace orv::sim {

namespace {

double wrapSteps(double steps, double period) {
  // fmod keeps the sign of its first operand, so -10 in a period of 55080 comes back as -10 and is
  // lifted to 55070.
  double wrapped = std::fmod(steps, period);
  return wrapped < 0 ? wrapped + period : wrapped;
}

}  // namespace

const char* modeName(RotatorMode mode) {
  switch (mode) {
    case RotatorMode::Idle:
      return "idle";
    case RotatorMode::Goto:
      return "goto";
    case RotatorMode::Homing:
      return "homing";
    case RotatorMode::CalibrationSeek:
      return "calibrating";
    case RotatorMode::CalibrationTurn:
      return "calibrating";
  }
  return "idle";
}

Rotator::Rotator(const Config& config)
    : physicalSteps_(config.measuredStepsPerRev > 0 ? config.measuredStepsPerRev
                                                    : config.stepsPerRev),
      stepsPerRev_(config.stepsPerRev > 0 ? config.stepsPerRev : kDefaultSteps),
      speed_(config.speed),
      accel_(config.accel),
      homeAz_(wrapDegrees(config.homeAz)),
      parkAz_(wrapDegrees(config.parkAz)) {
  // physicalSteps_ is initialised before stepsPerRev_, so it can take over the default only here.
  if (physicalSteps_ <= 0) physicalSteps_ = stepsPerRev_;
  sensor_ = homeAz_ / 360.0 * physicalSteps_;
  // Registered at start: the count reads the home azimuth on the sensor.
  axis_.place(sensor_);
  registerAtHome();
  place(config.azimuth);
}

double Rotator::countFor(double degrees) const {
  return wrapDegrees(degrees) / 360.0 * stepsPerRev_;
}

double Rotator::physicalAngle() const { return wrapSteps(axis_.position(), physicalSteps_); }

double Rotator::azimuth() const { return wrapSteps(count(), stepsPerRev_) / stepsPerRev_ * 360.0; }

double Rotator::targetAzimuth() const {
  return wrapSteps(axis_.target() + offset_, stepsPerRev_) / stepsPerRev_ * 360.0;
}

bool Rotator::atHome() const {
  // The sensor answers within half a degree either side of its mark.
  double distance = std::fabs(physicalAngle() - sensor_);
  // The short way round: with the mark at 0, position 55070 of 55080 is 10 steps off, inside the
  // reach of 76.5.
  distance = std::fmin(distance, physicalSteps_ - distance);
  return distance <= physicalSteps_ / 720.0;
}

void Rotator::advance(double seconds) {
  while (seconds > 0 && axis_.busy()) {
    // Time left over goes into the next phase, so calibration can begin its full turn in the same
    // call.
    seconds = axis_.advance(seconds, speed_, accel_);
    if (!axis_.busy()) arrived();
  }
}

void Rotator::arrived() {
  switch (mode_) {
    case RotatorMode::CalibrationSeek:
      start(RotatorMode::CalibrationTurn, axis_.position() + physicalSteps_);
      return;
    case RotatorMode::CalibrationTurn:
      stepsPerRev_ = physicalSteps_;
      registerAtHome();
      break;
    case RotatorMode::Homing:
      registerAtHome();
      break;
    case RotatorMode::Goto:
    case RotatorMode::Idle:
      break;
  }
  mode_ = RotatorMode::Idle;
  rebase();
}

void Rotator::start(RotatorMode mode, double target) {
  mode_ = mode;
  axis_.moveTo(target);
  // advance calls arrived only after moving a busy axis, so a motion of no length must be finished
  // here.
  if (!axis_.busy()) arrived();
}

void Rotator::registerAtHome() { offset_ = countFor(homeAz_) - axis_.position(); }

void Rotator::rebase() {
  double wrapped = physicalAngle();
  double delta = wrapped - axis_.position();
  axis_.shift(delta);
  // The opposite change to the axis shift keeps the count, and with it the azimuth, as it was.
  offset_ -= delta;
}

void Rotator::gotoAzimuth(double degrees) {
  double delta = wrapSteps(countFor(degrees) - count(), stepsPerRev_);
  // From 10 to 350 degrees the forward way is 52020 of 55080 steps, so it becomes -3060.
  if (delta > stepsPerRev_ / 2.0) delta -= stepsPerRev_;
  start(RotatorMode::Goto, axis_.position() + delta);
}

void Rotator::sync(double degrees) { offset_ = countFor(degrees) - axis_.position(); }

double Rotator::wayToSensor() const {
  double forward = wrapSteps(sensor_ - physicalAngle(), physicalSteps_);
  // Standing on the sensor already: settle onto its mark rather than turning a full circle.
  if (atHome() && forward > physicalSteps_ / 2.0) forward -= physicalSteps_;
  return forward;
}

void Rotator::findHome() { start(RotatorMode::Homing, axis_.position() + wayToSensor()); }

void Rotator::calibrate() { start(RotatorMode::CalibrationSeek, axis_.position() + wayToSensor()); }

void Rotator::halt() {
  axis_.halt();
  mode_ = RotatorMode::Idle;
  rebase();
}

void Rotator::place(double degrees) {
  double delta = wrapSteps(countFor(degrees) - count(), stepsPerRev_);
  axis_.place(axis_.position() + delta);
  mode_ = RotatorMode::Idle;
  rebase();
}

void Rotator::setStepsPerRev(int steps) {
  if (steps > 0) stepsPerRev_ = steps;
}

void Rotator::restoreDefaults() {
  speed_ = kDefaultSpeed;
  accel_ = kDefaultAccel;
}

// The sensor stays where it is; the new azimuth reaches the count at the next homing or
// calibration.
void Rotator::setHomeAz(double degrees) { homeAz_ = wrapDegrees(degrees); }
void Rotator::setParkAz(double degrees) { parkAz_ = wrapDegrees(degrees); }

}  // namespace orv::sim
