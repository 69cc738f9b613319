// Reaches into COrvDome's state so tests can set up and check what lies between calls.
#pragma once

#include <string>

#include "orv_dome.h"

// Gives tests direct read and write access to the state of one dome object. Each accessor returns
// a reference to the dome's own field, not a copy, so assigning through it changes the dome at
// once, and a later read sees what the dome has since stored. Setting a field this way runs no
// other dome code, so related fields have to be set one by one.
struct OrvDomeProbe {
  explicit OrvDomeProbe(COrvDome& dome) : d(dome) {}
  // Held by reference, so the dome must outlive the probe and all references taken from it.
  COrvDome& d;
  // A reference to the pointer itself, so a test can swap the port as well as look at it.
  SerXInterface*& serialPort() { return d.serialPort; }
  std::string& portName() { return d.portName; }
  bool& networkLink() { return d.networkLink; }
  bool& connected() { return d.connected; }
  bool& parked() { return d.parked; }
  bool& shutterOpened() { return d.shutterOpened; }
  bool& calibrating() { return d.calibrating; }
  std::int32_t& stepsPerRev() { return d.stepsPerRev; }
  double& homeAz() { return d.homeAz; }
  double& parkAz() { return d.parkAz; }
  double& currentAz() { return d.currentAz; }
  double& currentEl() { return d.currentEl; }
  double& gotoTargetAz() { return d.gotoTargetAz; }
  std::string& firmwareVersion() { return d.firmwareVersion; }
  float& firmwareVersionNumber() { return d.firmwareVersionNumber; }
  std::string& shutterFirmwareVersion() { return d.shutterFirmwareVersion; }
  float& shutterFirmwareVersionNumber() { return d.shutterFirmwareVersionNumber; }
  std::int32_t& shutterState() { return d.shutterState; }
  std::int32_t& homingRetried() { return d.homingRetried; }
  std::int32_t& gotoRetried() { return d.gotoRetried; }
  bool& parkingViaHome() { return d.parkingViaHome; }
  bool& unparkingViaHome() { return d.unparkingViaHome; }
  std::int32_t& rainStatus() { return d.rainStatus; }
  bool& homeOnPark() { return d.homeOnPark; }
  bool& homeOnUnpark() { return d.homeOnUnpark; }
  bool& shutterPresent() { return d.shutterPresent; }
  std::string& rainStatusFileName() { return d.rainStatusFileName; }
  bool& rainStatusFileEnabled() { return d.rainStatusFileEnabled; }
  std::int32_t& lastRainStatusWritten() { return d.lastRainStatusWritten; }
  orv::TimeStamp& lastRainStatusCheck() { return d.lastRainStatusCheck; }
  std::string& ipAddress() { return d.ipAddress; }
  std::string& subnetMask() { return d.subnetMask; }
  std::string& ipGateway() { return d.ipGateway; }
  bool& useDHCP() { return d.useDHCP; }

  // A linked controller without the connect sequence: the port is lent and marked open.
  void attach(SerXInterface* port) {
    // Only the pointer is replaced: a port set earlier is neither closed nor deleted here.
    d.serialPort = port;
    // Set whatever the port is, even null; networkLink and the firmware fields keep their values.
    d.connected = true;
  }
  int readResponse(std::string& reply, int timeoutMs) { return d.readResponse(reply, timeoutMs); }
};
