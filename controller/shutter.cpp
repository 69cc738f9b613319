// The shutter: opening and closing, their completion checks, and the elevation reported to
// the host, which follows the shutter (90 open, 0 otherwise) and is never read from it.
#include "orv_dome.h"
#include "result_codes.h"

namespace {
constexpr int kTimeoutMs = 500;
constexpr std::int32_t kStateOpen = 0;
constexpr std::int32_t kStateClosed = 1;
constexpr double kElevationOpen = 90.0;
constexpr double kElevationClosed = 0.0;
}  // namespace

int COrvDome::sendShutterMove(char letter, bool rainRefuses) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  bool present = false;
  getShutterPresent(present);
  if (!shutterPresent) return orv::kOk;

  // The battery levels are queried before every move; the controller's refusal, not these
  // values, decides whether the shutter moves.
  double domeVolts = 0.0, domeCutOff = 0.0, shutterVolts = 0.0, shutterCutOff = 0.0;
  getBatteryLevels(domeVolts, domeCutOff, shutterVolts, shutterCutOff);

  std::string payload;
  const int result = domeCommand(std::string(1, letter) + "#", payload, letter, kTimeoutMs);
  // A refusal is told by the payload, also when the reply code did not match.
  if (!payload.empty() && payload[0] == 'L') return orv::kRefusedLowBattery;
  if (rainRefuses && !payload.empty() && payload[0] == 'R') return orv::kRefusedRain;
  return result;
}

int COrvDome::openShutter() { return sendShutterMove('O', true); }

int COrvDome::closeShutter() { return sendShutterMove('C', false); }

int COrvDome::isShutterMoveComplete(bool& complete, std::int32_t doneState) {
  if (!connected) return orv::kNotConnected;
  bool present = false;
  getShutterPresent(present);
  if (!shutterPresent) {
    complete = true;
    return orv::kOk;
  }
  if (getShutterState(shutterState) != 0) return orv::kCommandFailed;

  // Until the move is done the shutter counts as still where it started.
  const bool opening = doneState == kStateOpen;
  complete = shutterState == doneState;
  shutterOpened = complete == opening;
  currentEl = shutterOpened ? kElevationOpen : kElevationClosed;
  return orv::kOk;
}

int COrvDome::isOpenComplete(bool& complete) { return isShutterMoveComplete(complete, kStateOpen); }

int COrvDome::isCloseComplete(bool& complete) {
  return isShutterMoveComplete(complete, kStateClosed);
}

double COrvDome::getCurrentEl() {
  if (connected && !calibrating) currentEl = shutterOpened ? kElevationOpen : kElevationClosed;
  return currentEl;
}

int COrvDome::getDomeEl(double& el) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  el = shutterOpened ? kElevationOpen : kElevationClosed;
  return orv::kOk;
}
