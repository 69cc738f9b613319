// Reaches into X2Dome's state so tests can set up and check what lies between calls.
#pragma once

#include "x2dome.h"

// Holds a reference to a live X2Dome and hands out its fields. The accessors that return a
// reference let a test change the driver's own state as well as read it, while the host service
// pointers and the instance index come back by value and can only be looked at. Nothing is copied
// or owned, so the driver must outlive the probe and what it returned.
struct X2DomeProbe {
  explicit X2DomeProbe(X2Dome& driver) : x(driver) {}
  X2Dome& x;
  SerXInterface* hostSerial() const { return x.hostSerial; }
  TheSkyXFacadeForDriversInterface* hostFacade() const { return x.hostFacade; }
  BasicIniUtilInterface* hostIni() const { return x.hostIni; }
  LoggerInterface* hostLogger() const { return x.hostLogger; }
  MutexInterface* hostMutex() const { return x.hostMutex; }
  std::int32_t instanceIndex() const { return x.instanceIndex; }
  std::atomic<bool>& linked() { return x.linked; }
  COrvDome& dome() { return x.dome; }
  std::atomic<bool>& hasShutter() { return x.hasShutter; }
  bool& homeOnPark() { return x.homeOnPark; }
  bool& homeOnUnpark() { return x.homeOnUnpark; }
  bool& logRainStatus() { return x.logRainStatus; }
  bool& dialogCalibrating() { return x.dialogCalibrating; }
  std::int32_t& savedTicksPerRev() { return x.savedTicksPerRev; }
  std::int32_t& panId() { return x.panId; }
  bool& settingPanId() { return x.settingPanId; }
  orv::TimeStamp& panIdSetStart() { return x.panIdSetStart; }
  bool& reconfiguringNetwork() { return x.reconfiguringNetwork; }
  orv::TimeStamp& networkReconfigureStart() { return x.networkReconfigureStart; }
};
