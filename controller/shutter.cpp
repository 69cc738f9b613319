// The shutter: opening and closing, their completion checks, and the elevation reported to
// the host, which follows the shutter (90 open, 0 otherwise) and is never read from it.
#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {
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
  BatteryLevels levels;
  getBatteryLevels(levels);

  std::string payload;
  const int result = query(std::string(1, letter) + "#", payload);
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
  const bool opening = doneState == kShutterOpen;
  complete = shutterState == doneState;
  shutterOpened = complete == opening;
  currentEl = shutterOpened ? kElevationOpen : kElevationClosed;
  return orv::kOk;
}

int COrvDome::isOpenComplete(bool& complete) { return isShutterMoveComplete(complete, kShutterOpen); }

int COrvDome::isCloseComplete(bool& complete) {
  return isShutterMoveComplete(complete, kShutterClosed);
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

// --- The shutter unit's queries: its firmware, the hello, its presence and its state ---

int COrvDome::getShutterFirmwareVersion(std::string& version, float& number) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  std::string payload;
  const int result = query("V#", payload);
  if (result != 0) return result;
  std::vector<std::string> fields;
  if (parseFields(payload, fields, 'V') != 0) {
    version = "N/A";
    number = 0.0f;
    return orv::kOk;
  }
  version = fields[0];
  float value = 0.0f;
  number = orv::wire::readDecimal(fields[0], value) ? value : 0.0f;
  return orv::kOk;
}

int COrvDome::sendShutterHello() {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  return domeCommand("H#", payload, 0, kReplyTimeoutMs);
}

int COrvDome::getShutterPresent(bool& present) {
  std::string payload;
  const int result = query("o#", payload);
  if (result != 0) return result;
  // A garbled flag is no answer: read as "no shutter unit", it would let an open report done
  // at once while the shutter stays closed. An empty payload still means none.
  if (!payload.empty() && payload[0] != '0' && payload[0] != '1') return orv::kBadReply;
  shutterPresent = !payload.empty() && payload[0] == '1';
  present = shutterPresent;
  if (shutterPresent && shutterFirmwareVersion.empty())
    getShutterFirmwareVersion(shutterFirmwareVersion, shutterFirmwareVersionNumber);
  return orv::kOk;
}

int COrvDome::getShutterState(int& state) {
  if (!connected) return orv::kNotConnected;
  if (!shutterPresent) {
    state = kShutterUnknown;
    return orv::kOk;
  }
  if (calibrating) return orv::kOk;
  std::string payload;
  const int result = query("M#", payload);
  if (result != 0) {
    state = kShutterUnknown;
    return result;
  }
  // A garbled state is no reading: taken as 0 it would report a moving shutter as open. The
  // state is one digit, so "0x" or "-0" is garbled too.
  std::int32_t value = 0;
  if (!orv::wire::readDigit(payload, value)) {
    state = kShutterUnknown;
    return orv::kBadReply;
  }
  state = value;
  return orv::kOk;
}
