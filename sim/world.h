// Everything the simulated controller knows and senses: the rotator, the shutter unit behind
// its radio link, the rotator's battery, the rain sensor, the firmware and network settings.
// Time moves only through advance(), so tests step it explicitly.
#pragma once

#include <cstdint>
#include <string>

#include "rotator.h"
#include "shutter_unit.h"

namespace orv::sim {

struct NetworkSettings {
  std::string mac = "02:00:4F:52:56:01";
  bool dhcp = false;
  std::string ip = "192.0.2.20";
  std::string mask = "255.255.255.0";
  std::string gateway = "192.0.2.1";
};

struct WorldConfig {
  Rotator::Config rotator;
  ShutterUnit::Config shutter;
  double domeBattery = 12.5;
  double domeCutoff = 11.0;
  bool raining = false;
  // 0: nothing; 1: close the shutter when rain starts; 2: also turn to the park azimuth.
  int rainAction = 0;
  bool reversed = false;
  std::string firmware = "2.645";
  std::uint32_t panId = 0x4F52;
  NetworkSettings network;
};

// A snapshot for tests and for the "state" line.
struct WorldState {
  double time = 0;
  double az = 0;
  double targetAz = 0;
  bool moving = false;
  const char* mode = "idle";
  bool atHome = false;
  int stepsPerRev = 0;
  int speed = 0;
  int accel = 0;
  double homeAz = 0;
  double parkAz = 0;
  bool reversed = false;
  bool shutterPresent = false;
  int shutter = 0;
  int shutterOpenPercent = 0;
  int shutterSpeed = 0;
  int shutterAccel = 0;
  int watchdogMs = 0;
  double domeBattery = 0;
  double domeCutoff = 0;
  double shutterBattery = 0;
  double shutterCutoff = 0;
  bool raining = false;
  int rainAction = 0;
  bool radioUp = true;
  std::uint32_t panId = 0;
  std::uint32_t shutterPanId = 0;
  bool dhcp = false;
  std::string ip;
  std::string mask;
  std::string gateway;
};

// One line of key=value pairs in a fixed order.
std::string stateLine(const WorldState& state);

class World {
 public:
  explicit World(const WorldConfig& config = {});

  void advance(double seconds);
  double now() const { return time_; }

  Rotator& rotator() { return rotator_; }
  const Rotator& rotator() const { return rotator_; }
  ShutterUnit& shutter() { return shutter_; }
  const ShutterUnit& shutter() const { return shutter_; }

  // The controller can talk to its shutter unit: the unit is there and the radio carries.
  bool shutterReachable() const { return shutter_.present() && radioUp_; }
  bool radioUp() const { return radioUp_; }
  void setRadioUp(bool up) { radioUp_ = up; }

  double domeBattery() const { return domeBattery_; }
  void setDomeBattery(double volts) { domeBattery_ = volts; }
  double domeCutoff() const { return domeCutoff_; }
  void setDomeCutoff(double volts) { domeCutoff_ = volts; }

  bool raining() const { return raining_; }
  void setRaining(bool raining);
  int rainAction() const { return rainAction_; }
  void setRainAction(int action) { rainAction_ = action; }

  bool reversed() const { return reversed_; }
  void setReversed(bool reversed) { reversed_ = reversed; }
  const std::string& firmware() const { return firmware_; }

  std::uint32_t panId() const { return panId_; }
  void setPanId(std::uint32_t panId);

  NetworkSettings& network() { return network_; }
  const NetworkSettings& network() const { return network_; }

  // A controller restart: both motors stop where they stand; settings survive.
  void reboot();

  WorldState state() const;

 private:
  double time_ = 0;
  Rotator rotator_;
  ShutterUnit shutter_;
  bool radioUp_ = true;
  double domeBattery_;
  double domeCutoff_;
  bool raining_;
  int rainAction_;
  bool reversed_;
  std::string firmware_;
  std::uint32_t panId_;
  NetworkSettings network_;
};

}  // namespace orv::sim
