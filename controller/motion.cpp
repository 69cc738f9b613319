// Rotation, homing, parking and calibration. Each motion is started by one command; the
// completion checks, polled by the host, decide whether it ended where it should, re-issue a
// goto or a homing once, and chain the stages of a park or unpark.
#include <cmath>

#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {
constexpr double kFullTurn = 360.0;
constexpr double kWindowHalfWidth = 2.0;
constexpr std::int32_t kAtHomeState = 2;
}  // namespace

int COrvDome::sendAzimuthCommand(char letter, double az) {
  // NaN and the infinities have no wire form: refused before anything is sent.
  if (!std::isfinite(az)) return orv::kCommandFailed;
  return command(letter + orv::wire::formatAzimuth(az) + "#");
}

bool COrvDome::checkBoundaries(double targetAz, double domeAz) {
  if (std::isnan(targetAz) || std::isnan(domeAz)) return false;
  const double p = std::ceil(domeAz);
  const double lo = p - kWindowHalfWidth;
  const double hi = p + kWindowHalfWidth;
  double t = std::ceil(targetAz);
  if (lo < 0 && hi > 0) {
    // The window reaches below 0: targets just under 360 are folded onto its low end.
    if (t + kWindowHalfWidth >= kFullTurn) t = t + kWindowHalfWidth - kFullTurn;
    return lo < t && t <= hi;
  }
  // The window reaches past 360: a target just past 0 counts a full turn up, so a dome at
  // 359.5 stops "at" 1.0. Only this upper wrap adds a turn; the lower one above shifts by 2.
  if (lo > 0 && hi > kFullTurn && lo < t + kFullTurn && t + kFullTurn <= hi) return true;
  return lo < t && t <= hi;
}

bool COrvDome::isDomeMoving() {
  if (!connected) return true;
  std::string payload;
  // A calibration run must not look finished because one query failed.
  if (query("m#", payload) != 0) return calibrating;
  std::int32_t value = 0;
  return orv::wire::readInt(payload, value) && value != 0;
}

bool COrvDome::isDomeAtHome() {
  if (!connected) return true;
  std::string payload;
  if (query("z#", payload) != 0) return false;
  // A garbled reply is not home: counted as home, a find-home poll would sync the dome to the
  // home azimuth wherever it stands. The state is one digit, so "2x" is garbled too.
  std::int32_t value = 0;
  return orv::wire::readDigit(payload, value) && value == kAtHomeState;
}

int COrvDome::gotoAzimuth(double az) {
  if (!connected) return orv::kNotConnected;
  if (!std::isfinite(az)) return orv::kCommandFailed;

  bool present = false;
  getShutterPresent(present);
  if (shutterPresent) {
    // Values the query does not write stay at 0, which lets the goto go on.
    BatteryLevels levels;
    getBatteryLevels(levels);
    if (levels.shutterCutOff > levels.shutterVolts) return orv::kShutterBatteryLow;
  }

  // One step for any finite value; subtracting 360 in a loop would never end for huge ones.
  if (az >= kFullTurn) az = std::fmod(az, kFullTurn);
  const int result = sendAzimuthCommand('g', az);
  if (result == 0) gotoTargetAz = az;
  return result;
}

int COrvDome::isGoToComplete(bool& complete) {
  if (!connected) return orv::kNotConnected;
  complete = false;
  if (isDomeMoving()) return orv::kOk;

  double az = 0.0;
  getDomeAz(az);
  if (checkBoundaries(gotoTargetAz, az)) {
    complete = true;
    gotoRetried = 0;
    return orv::kOk;
  }
  if (gotoRetried) {
    gotoRetried = 0;
    return orv::kGotoMissed;
  }
  gotoRetried = 1;
  gotoAzimuth(gotoTargetAz);
  return orv::kOk;
}

int COrvDome::syncDome(double az, double /*el*/) {
  if (!connected) return orv::kNotConnected;
  if (!std::isfinite(az)) return orv::kCommandFailed;
  currentAz = az;
  return sendAzimuthCommand('s', az);
}

int COrvDome::goHome() {
  if (!connected) return orv::kNotConnected;
  if (calibrating || isDomeAtHome()) return orv::kOk;
  homingRetried = 0;
  return command("h#");
}

int COrvDome::isFindHomeComplete(bool& complete) {
  if (!connected) return orv::kNotConnected;
  if (isDomeMoving()) {
    complete = false;
    return orv::kOk;
  }
  if (isDomeAtHome()) {
    complete = true;
    if (unparkingViaHome) parked = false;
    syncDome(homeAz, 0.0);
    homingRetried = 0;
    return orv::kOk;
  }

  complete = false;
  parked = false;
  if (homingRetried) {
    homingRetried = 0;
    return orv::kCommandFailed;
  }
  // Marked after the call: goHome clears the mark when it sends the homing.
  goHome();
  homingRetried = 1;
  return orv::kOk;
}

int COrvDome::parkDome() {
  if (!connected) return orv::kNotConnected;
  if (homeOnPark) {
    parkingViaHome = true;
    return goHome();
  }
  return gotoAzimuth(parkAz);
}

int COrvDome::isParkComplete(bool& complete) {
  if (!connected) return orv::kNotConnected;
  if (isDomeMoving()) {
    double az = 0.0;
    getDomeAz(az);
    complete = false;
    return orv::kOk;
  }

  if (parkingViaHome) {
    complete = false;
    bool homeFound = false;
    const int result = isFindHomeComplete(homeFound);
    if (!homeFound) return result;
    // Home found: the second stage is the goto to the park azimuth, finished by later polls.
    parkingViaHome = false;
    return gotoAzimuth(parkAz);
  }

  double az = 0.0;
  getDomeAz(az);
  if (checkBoundaries(parkAz, az)) {
    parked = true;
    complete = true;
    return orv::kOk;
  }
  complete = false;
  parked = false;
  return orv::kCommandFailed;
}

int COrvDome::unparkDome() {
  if (homeOnUnpark) {
    unparkingViaHome = true;
    goHome();
  } else {
    // Without homing the dome is declared to stand at its park azimuth.
    syncDome(parkAz, 0.0);
    parked = false;
    unparkingViaHome = false;
  }
  return orv::kOk;
}

int COrvDome::isUnparkComplete(bool& complete) {
  complete = false;
  if (!connected) return orv::kNotConnected;
  if (!parked) {
    complete = true;
    return orv::kOk;
  }
  if (unparkingViaHome) {
    const int result = isFindHomeComplete(complete);
    if (result != 0) return result;
    parked = !complete;
  }
  return orv::kOk;
}

int COrvDome::calibrate() {
  if (!connected) return orv::kNotConnected;
  const int result = command("c#");
  if (result == 0) calibrating = true;
  return result;
}

int COrvDome::isCalibratingComplete(bool& complete) {
  if (!connected) return orv::kNotConnected;
  if (isDomeMoving()) {
    complete = false;
    return orv::kOk;
  }

  // Skipped while calibrating, so the value stays 0.
  double az = 0.0;
  getDomeAz(az);
  // The calibration leaves the controller's azimuth wherever it ended: declare home.
  if (!(std::ceil(homeAz) == std::ceil(az))) {
    currentAz = homeAz;
    syncDome(homeAz, 0.0);
  }
  int steps = 0;
  const int result = getDomeStepPerRev(steps);
  complete = true;
  calibrating = false;
  return result;
}

int COrvDome::getDomeStepPerRev(int& steps) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  const int result = query("t#", payload);
  if (result != 0) return result;
  std::int32_t value = 0;
  if (!orv::wire::readInt(payload, value)) value = 0;
  steps = value;
  stepsPerRev = value;
  return orv::kOk;
}

int COrvDome::setDomeStepPerRev(int steps) {
  stepsPerRev = steps;
  if (!connected) return orv::kNotConnected;
  return command("t" + orv::wire::formatInt(steps) + "#");
}

int COrvDome::getNbTicksPerRev() {
  int steps = 0;
  getNbTicksPerRev(steps);
  return steps;
}

int COrvDome::getNbTicksPerRev(int& steps) {
  int result = orv::kNotConnected;
  if (connected) {
    int read = 0;
    result = getDomeStepPerRev(read);
  }
  steps = stepsPerRev;
  return result;
}

int COrvDome::setNbTicksPerRev(int steps) {
  if (!connected) return orv::kOk;
  return setDomeStepPerRev(steps);
}

double COrvDome::getCurrentAz() {
  if (connected) {
    double az = 0.0;
    getDomeAz(az);
  }
  return currentAz;
}

double COrvDome::getHomeAz() {
  if (connected) {
    double az = 0.0;
    getDomeHomeAz(az);
  }
  return homeAz;
}

double COrvDome::getParkAz() {
  if (connected) {
    double az = 0.0;
    getDomeParkAz(az);
  }
  return parkAz;
}

int COrvDome::setHomeAz(double az) {
  if (std::isfinite(az)) homeAz = az;
  if (!connected) return orv::kNotConnected;
  return sendAzimuthCommand('i', az);
}

int COrvDome::setParkAz(double az) {
  if (std::isfinite(az)) parkAz = az;
  if (!connected) return orv::kNotConnected;
  return sendAzimuthCommand('l', az);
}

void COrvDome::setHomeOnPark(bool enabled) { homeOnPark = enabled; }

void COrvDome::setHomeOnUnpark(bool enabled) { homeOnUnpark = enabled; }
