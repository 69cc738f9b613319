// The dome's rotation: a stepper axis, the controller's step count and azimuth, and the home
// sensor. The sensor is fixed to the building; the count is the controller's belief and moves
// with a sync. A homing re-registers the count so that the sensor reads the home azimuth.
#pragma once

#include "axis.h"

namespace orv::sim {

enum class RotatorMode { Idle, Goto, Homing, CalibrationSeek, CalibrationTurn };

const char* modeName(RotatorMode mode);

class Rotator {
 public:
  static constexpr int kDefaultSpeed = 800;    // steps/s
  static constexpr int kDefaultAccel = 1000;   // steps/s²
  static constexpr int kDefaultSteps = 55080;  // steps per revolution

  struct Config {
    int stepsPerRev = kDefaultSteps;  // what the controller believes at start
    int measuredStepsPerRev = 0;      // what one turn really takes; 0: the same
    double azimuth = 180.0;
    double homeAz = 0.0;
    double parkAz = 180.0;
    int speed = kDefaultSpeed;
    int accel = kDefaultAccel;
  };

  explicit Rotator(const Config& config);

  void advance(double seconds);

  // Shortest way to the azimuth, then stop.
  void gotoAzimuth(double degrees);
  // Declares that the dome stands at the azimuth.
  void sync(double degrees);
  // Turns forward (increasing azimuth) until the home sensor, stops on it and re-registers.
  void findHome();
  // Finds home, then turns one full revolution from sensor to sensor counting the steps.
  void calibrate();
  // Stops at once.
  void halt();
  // Puts the dome at the azimuth without motion (a test's hand on the world).
  void place(double degrees);

  double azimuth() const;
  bool moving() const { return axis_.busy(); }
  bool atHome() const;
  RotatorMode mode() const { return mode_; }
  double targetAzimuth() const;

  int stepsPerRev() const { return stepsPerRev_; }
  void setStepsPerRev(int steps);
  int measuredStepsPerRev() const { return physicalSteps_; }
  int speed() const { return speed_; }
  void setSpeed(int speed) { speed_ = speed; }
  int accel() const { return accel_; }
  void setAccel(int accel) { accel_ = accel; }
  void restoreDefaults();

  double homeAz() const { return homeAz_; }
  void setHomeAz(double degrees);
  double parkAz() const { return parkAz_; }
  void setParkAz(double degrees);

 private:
  double count() const { return axis_.position() + offset_; }
  double countFor(double degrees) const;
  double physicalAngle() const;  // steps from the building's zero, in [0, physicalSteps_)
  // Sets off in the mode; a target already reached ends the motion at once.
  void start(RotatorMode mode, double target);
  void arrived();
  // Steps to the home sensor: forward, or the short way when already within its reach.
  double wayToSensor() const;
  void registerAtHome();
  void rebase();

  int physicalSteps_;
  int stepsPerRev_;
  double offset_ = 0;  // controller count = axis position + offset
  double sensor_;      // the home sensor's physical angle, in steps
  Axis axis_;
  RotatorMode mode_ = RotatorMode::Idle;
  int speed_;
  int accel_;
  double homeAz_;
  double parkAz_;
};

}  // namespace orv::sim
