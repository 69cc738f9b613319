// The battery-powered shutter unit on the rotating dome. The controller reaches it over radio;
// it moves its shutter with a stepper axis, refuses to move on a low battery or to open in the
// rain, closes by itself when its watchdog sees the radio gone for too long, and follows the
// rotator's radio PAN ID some time after it changed.
#pragma once

#include <cstdint>
#include <string>

#include "axis.h"

namespace orv::sim {

// The values that "M#" reports.
enum class ShutterState : int { Open = 0, Closed = 1, Opening = 2, Closing = 3, Stopped = 4 };

enum class Refusal { None, LowBattery, Raining };

class ShutterUnit {
 public:
  static constexpr int kDefaultSpeed = 800;         // steps/s
  static constexpr int kDefaultAccel = 600;         // steps/s²
  static constexpr int kTravelSteps = 10000;        // closed to fully open
  static constexpr double kPanFollowSeconds = 3.0;  // until the unit confirms a new PAN ID

  struct Config {
    bool present = true;
    bool open = false;
    double battery = 12.4;
    double cutoff = 11.0;
    int speed = kDefaultSpeed;
    int accel = kDefaultAccel;
    int watchdogMs = 60000;
    std::string firmware = "2.645";
    std::uint32_t panId = 0x4F52;
  };

  explicit ShutterUnit(const Config& config);

  // radioUp: whether the unit hears the rotator during this time.
  void advance(double seconds, bool radioUp);

  Refusal open(bool raining);
  Refusal close();
  void halt();
  // Sets the shutter fully open or closed without motion (a test's hand on the world).
  void place(bool open);

  ShutterState state() const;
  double openFraction() const { return axis_.position() / kTravelSteps; }

  bool present() const { return present_; }
  void setPresent(bool present) { present_ = present; }

  double battery() const { return battery_; }
  void setBattery(double volts) { battery_ = volts; }
  double cutoff() const { return cutoff_; }
  void setCutoff(double volts) { cutoff_ = volts; }
  bool batteryLow() const { return battery_ < cutoff_; }

  int speed() const { return speed_; }
  void setSpeed(int speed) { speed_ = speed; }
  int accel() const { return accel_; }
  void setAccel(int accel) { accel_ = accel; }
  int watchdogMs() const { return watchdogMs_; }
  void setWatchdogMs(int ms) { watchdogMs_ = ms; }
  void restoreDefaults();

  const std::string& firmware() const { return firmware_; }

  std::uint32_t panId() const { return panId_; }
  // The rotator's PAN ID changed: the unit takes it over after kPanFollowSeconds of radio.
  void followPanId(std::uint32_t panId);

 private:
  bool present_;
  Axis axis_;
  double battery_;
  double cutoff_;
  int speed_;
  int accel_;
  int watchdogMs_;
  double radioSilence_ = 0;  // seconds since the unit last heard the rotator
  std::string firmware_;
  std::uint32_t panId_;
  std::uint32_t pendingPanId_ = 0;
  double panCountdown_ = -1;  // negative: nothing pending
};

}  // namespace orv::sim
