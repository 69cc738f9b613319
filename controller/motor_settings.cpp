// The controller's tuning values: motor speeds and accelerations, the shutter watchdog, the
// default direction, the battery cut-offs and the radios' PAN ID.
#include <cstdint>
#include <limits>

#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {
constexpr int kTimeoutMs = 500;

// The value is 0 when the payload holds no hexadecimal number.
int queryPanId(COrvDome& dome, const char* request, char replyCode, int& panId) {
  std::string payload;
  const int result = dome.domeCommand(request, payload, replyCode, kTimeoutMs);
  if (result != 0) return result;
  std::int32_t value = 0;
  panId = orv::wire::readHex(payload, value) ? value : 0;
  return orv::kOk;
}
}  // namespace

// The integer settings: one letter each, some only for the shutter unit, and a scale between
// the operation's unit and the wire's (the watchdog is seconds here, milliseconds there).
struct COrvDome::IntSetting {
  char letter;
  bool shutterOnly;
  std::int32_t wirePerUnit;

  static const IntSetting rotationSpeed, rotationAcceleration, shutterSpeed, shutterAcceleration,
      shutterWatchdog;
};

const COrvDome::IntSetting COrvDome::IntSetting::rotationSpeed{'r', false, 1};
const COrvDome::IntSetting COrvDome::IntSetting::rotationAcceleration{'e', false, 1};
const COrvDome::IntSetting COrvDome::IntSetting::shutterSpeed{'R', true, 1};
const COrvDome::IntSetting COrvDome::IntSetting::shutterAcceleration{'E', true, 1};
const COrvDome::IntSetting COrvDome::IntSetting::shutterWatchdog{'I', true, 1000};

int COrvDome::getIntSetting(const IntSetting& setting, int& value) {
  if (!connected) return orv::kNotConnected;
  if (setting.shutterOnly && !shutterPresent) {
    value = 0;
    return orv::kOk;
  }
  std::string payload;
  const int result =
      domeCommand(std::string(1, setting.letter) + "#", payload, setting.letter, kTimeoutMs);
  if (result != 0) return result;
  std::int32_t wireValue = 0;
  // Integer division truncates toward zero: 999 ms reads as 0 s.
  value = orv::wire::readInt(payload, wireValue) ? wireValue / setting.wirePerUnit : 0;
  return orv::kOk;
}

int COrvDome::setIntSetting(const IntSetting& setting, int value) {
  if (!connected) return orv::kNotConnected;
  const std::int64_t wireValue = static_cast<std::int64_t>(value) * setting.wirePerUnit;
  if (wireValue < std::numeric_limits<std::int32_t>::min() ||
      wireValue > std::numeric_limits<std::int32_t>::max())
    return orv::kCommandFailed;
  if (setting.shutterOnly && !shutterPresent) return orv::kOk;
  std::string payload;
  return domeCommand(
      setting.letter + orv::wire::formatInt(static_cast<std::int32_t>(wireValue)) + "#", payload,
      setting.letter, kTimeoutMs);
}

int COrvDome::getRotationSpeed(int& speed) {
  return getIntSetting(IntSetting::rotationSpeed, speed);
}
int COrvDome::setRotationSpeed(int speed) {
  return setIntSetting(IntSetting::rotationSpeed, speed);
}
int COrvDome::getRotationAcceleration(int& acceleration) {
  return getIntSetting(IntSetting::rotationAcceleration, acceleration);
}
int COrvDome::setRotationAcceleration(int acceleration) {
  return setIntSetting(IntSetting::rotationAcceleration, acceleration);
}
int COrvDome::getShutterSpeed(int& speed) { return getIntSetting(IntSetting::shutterSpeed, speed); }
int COrvDome::setShutterSpeed(int speed) { return setIntSetting(IntSetting::shutterSpeed, speed); }
int COrvDome::getShutterAcceleration(int& acceleration) {
  return getIntSetting(IntSetting::shutterAcceleration, acceleration);
}
int COrvDome::setShutterAcceleration(int acceleration) {
  return setIntSetting(IntSetting::shutterAcceleration, acceleration);
}
int COrvDome::getSutterWatchdogTimerValue(int& seconds) {
  return getIntSetting(IntSetting::shutterWatchdog, seconds);
}
int COrvDome::setSutterWatchdogTimerValue(const int& seconds) {
  return setIntSetting(IntSetting::shutterWatchdog, seconds);
}

// No link test of its own: without a link the transport's code comes back, the flag true.
int COrvDome::getDefaultDir(bool& normal) {
  normal = true;
  std::string payload;
  const int result = domeCommand("y#", payload, 'y', kTimeoutMs);
  if (result != 0) return result;
  std::int32_t value = 0;
  if (orv::wire::readInt(payload, value)) normal = value == 0;
  return orv::kOk;
}

int COrvDome::setDefaultDir(bool normal) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  return domeCommand(normal ? "y0#" : "y1#", payload, 'y', kTimeoutMs);
}

int COrvDome::setBatteryCutOff(double domeCutOff, double shutterCutOff) {
  if (!connected) return orv::kNotConnected;
  // Both are checked before anything goes out, so a bad shutter value leaves the rotator's
  // cut-off unchanged too.
  std::int32_t domeHundredths = 0, shutterHundredths = 0;
  if (!orv::wire::cutOffHundredths(domeCutOff, domeHundredths) ||
      !orv::wire::cutOffHundredths(shutterCutOff, shutterHundredths))
    return orv::kCommandFailed;
  if (calibrating) return orv::kOk;
  std::string payload;
  const int result =
      domeCommand("k" + orv::wire::formatInt(domeHundredths) + "#", payload, 'k', kTimeoutMs);
  if (result != 0 || !shutterPresent) return result;
  return domeCommand("K" + orv::wire::formatInt(shutterHundredths) + "#", payload, 'K', kTimeoutMs);
}

int COrvDome::getPanId(int& panId) {
  if (!connected) return orv::kNotConnected;
  return queryPanId(*this, "q#", 'q', panId);
}

int COrvDome::setPanId(int panId) {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  return domeCommand("q" + orv::wire::formatPanId(panId) + "#", payload, 'q', kTimeoutMs);
}

int COrvDome::getShutterPanId(int& panId) {
  if (!connected) return orv::kNotConnected;
  return queryPanId(*this, "Q#", 'Q', panId);
}

int COrvDome::isPanIdSet(int expected, bool& set) {
  int shutterPanId = 0;
  const int result = getShutterPanId(shutterPanId);
  set = result == 0 && shutterPanId == expected;
  return result;
}

int COrvDome::restoreDomeMotorSettings() {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  return domeCommand("d#", payload, 'd', kTimeoutMs);
}

int COrvDome::restoreShutterMotorSettings() {
  if (!connected) return orv::kNotConnected;
  std::string payload;
  domeCommand("D#", payload, 'D', kTimeoutMs);
  // The result tells whether the shutter unit answers with its restored values.
  int scratch = 0;
  const int accelerationResult = getShutterAcceleration(scratch);
  return accelerationResult | getShutterSpeed(scratch);
}
