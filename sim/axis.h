// One stepper motor axis with a trapezoidal speed profile: it accelerates to its top speed,
// cruises and brakes so that it comes to rest exactly on its target. Positions are in steps,
// unwrapped; the rotator and the shutter unit give them their meaning.
#pragma once

namespace orv::sim {

class Axis {
 public:
  double position() const { return position_; }
  double velocity() const { return velocity_; }
  double target() const { return target_; }
  bool busy() const { return busy_; }

  // Heads for the target from the current speed: a reversal brakes first.
  void moveTo(double target);
  // Stops dead where it stands.
  void halt();
  void place(double position);
  // Moves the position and the target by the same amount (re-basing an unwrapped count).
  void shift(double delta);

  // Runs the motor for the given time; returns the part of it left over after arriving.
  double advance(double seconds, double maxSpeed, double acceleration);

 private:
  void substep(double dt, double maxSpeed, double acceleration);

  double position_ = 0;
  double velocity_ = 0;
  double target_ = 0;
  bool busy_ = false;
};

}  // namespace orv::sim
