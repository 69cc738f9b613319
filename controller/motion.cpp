// Rotation, homing, parking and calibration.
#include "orv_dome.h"
#include "result_codes.h"

int COrvDome::gotoAzimuth(double) { return orv::kCommandFailed; }
int COrvDome::syncDome(double, double) { return orv::kCommandFailed; }
int COrvDome::goHome() { return orv::kCommandFailed; }
int COrvDome::parkDome() { return orv::kCommandFailed; }
int COrvDome::unparkDome() { return orv::kCommandFailed; }
int COrvDome::calibrate() { return orv::kCommandFailed; }
int COrvDome::isGoToComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
int COrvDome::isFindHomeComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
int COrvDome::isParkComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
int COrvDome::isUnparkComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
int COrvDome::isCalibratingComplete(bool& complete) {
  complete = false;
  return orv::kCommandFailed;
}
bool COrvDome::isDomeMoving() { return false; }
bool COrvDome::isDomeAtHome() { return false; }
bool COrvDome::checkBoundaries(double, double) { return false; }
double COrvDome::getCurrentAz() { return 0.0; }
double COrvDome::getHomeAz() { return 0.0; }
int COrvDome::setHomeAz(double) { return orv::kCommandFailed; }
double COrvDome::getParkAz() { return 0.0; }
int COrvDome::setParkAz(double) { return orv::kCommandFailed; }
int COrvDome::getNbTicksPerRev() { return 0; }
int COrvDome::setNbTicksPerRev(int) { return orv::kCommandFailed; }
int COrvDome::getDomeStepPerRev(int&) { return orv::kCommandFailed; }
int COrvDome::setDomeStepPerRev(int) { return orv::kCommandFailed; }
void COrvDome::setHomeOnPark(bool) {}
void COrvDome::setHomeOnUnpark(bool) {}
int COrvDome::sendAzimuthCommand(char, double) { return orv::kCommandFailed; }
