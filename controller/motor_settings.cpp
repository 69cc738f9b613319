#include "orv_dome.h"
#include "result_codes.h"

struct COrvDome::IntSetting {
  char letter;
};

int COrvDome::getIntSetting(const IntSetting&, int&) { return orv::kNotConnected; }
int COrvDome::setIntSetting(const IntSetting&, int) { return orv::kNotConnected; }
int COrvDome::getRotationSpeed(int&) { return orv::kNotConnected; }
int COrvDome::setRotationSpeed(int) { return orv::kNotConnected; }
int COrvDome::getRotationAcceleration(int&) { return orv::kNotConnected; }
int COrvDome::setRotationAcceleration(int) { return orv::kNotConnected; }
int COrvDome::getShutterSpeed(int&) { return orv::kNotConnected; }
int COrvDome::setShutterSpeed(int) { return orv::kNotConnected; }
int COrvDome::getShutterAcceleration(int&) { return orv::kNotConnected; }
int COrvDome::setShutterAcceleration(int) { return orv::kNotConnected; }
int COrvDome::getSutterWatchdogTimerValue(int&) { return orv::kNotConnected; }
int COrvDome::setSutterWatchdogTimerValue(const int&) { return orv::kNotConnected; }
int COrvDome::getDefaultDir(bool&) { return orv::kNotConnected; }
int COrvDome::setDefaultDir(bool) { return orv::kNotConnected; }
int COrvDome::setBatteryCutOff(double, double) { return orv::kNotConnected; }
int COrvDome::getPanId(int&) { return orv::kNotConnected; }
int COrvDome::setPanId(int) { return orv::kNotConnected; }
int COrvDome::getShutterPanId(int&) { return orv::kNotConnected; }
int COrvDome::isPanIdSet(int, bool&) { return orv::kNotConnected; }
int COrvDome::restoreDomeMotorSettings() { return orv::kNotConnected; }
int COrvDome::restoreShutterMotorSettings() { return orv::kNotConnected; }
