// The controller's tuning values: motor speeds and accelerations, the shutter watchdog, the
// default direction, the battery cut-offs and the radios' PAN ID.
#include <cstdint>
#include <limits>
#include <vector>

#include "orv_dome.h"
#include "result_codes.h"
#include "wire.h"

namespace {

// The value is 0 when the payload holds no hexadecimal number.
int queryPanId(COrvDome& dome, const char* request, int& panId) {
  std::string payload;
  const int result = dome.query(request, payload);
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
      query(std::string(1, setting.letter) + "#", payload);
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
  return command(
      setting.letter + orv::wire::formatInt(static_cast<std::int32_t>(wireValue)) + "#");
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
  const int result = query("y#", payload);
  if (result != 0) return result;
  std::int32_t value = 0;
  if (orv::wire::readInt(payload, value)) normal = value == 0;
  return orv::kOk;
}

int COrvDome::setDefaultDir(bool normal) {
  if (!connected) return orv::kNotConnected;
  return command(normal ? "y0#" : "y1#");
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
  const int result = command("k" + orv::wire::formatInt(domeHundredths) + "#");
  if (result != 0 || !shutterPresent) return result;
  return command("K" + orv::wire::formatInt(shutterHundredths) + "#");
}

int COrvDome::getPanId(int& panId) {
  if (!connected) return orv::kNotConnected;
  return queryPanId(*this, "q#", panId);
}

int COrvDome::setPanId(int panId) {
  if (!connected) return orv::kNotConnected;
  return command("q" + orv::wire::formatPanId(panId) + "#");
}

int COrvDome::getShutterPanId(int& panId) {
  if (!connected) return orv::kNotConnected;
  return queryPanId(*this, "Q#", panId);
}

int COrvDome::isPanIdSet(int expected, bool& set) {
  int shutterPanId = 0;
  const int result = getShutterPanId(shutterPanId);
  set = result == 0 && shutterPanId == expected;
  return result;
}

int COrvDome::restoreDomeMotorSettings() {
  if (!connected) return orv::kNotConnected;
  return command("d#");
}

int COrvDome::restoreShutterMotorSettings() {
  if (!connected) return orv::kNotConnected;
  command("D#");
  // The result tells whether the shutter unit answers with its restored values.
  int scratch = 0;
  const int accelerationResult = getShutterAcceleration(scratch);
  return accelerationResult | getShutterSpeed(scratch);
}

namespace {
// The two battery fields, voltage and cut-off, in volts; both 0 when either cannot be read.
void batteryPair(const std::vector<std::string>& fields, double& volts, double& cutOff) {
  float v = 0.0f, c = 0.0f;
  if (orv::wire::readDecimal(fields[0], v) && orv::wire::readDecimal(fields[1], c)) {
    volts = static_cast<double>(v) / 100.0;
    cutOff = static_cast<double>(c) / 100.0;
  } else {
    volts = 0.0;
    cutOff = 0.0;
  }
}
}  // namespace

int COrvDome::getBatteryLevels(BatteryLevels& levels) {
  if (!connected) return orv::kNotConnected;
  if (calibrating) return orv::kOk;
  std::string payload;
  int result = query("k#", payload);
  if (result != 0) return result;
  std::vector<std::string> fields;
  if (parseFields(payload, fields, ',') != 0) return orv::kOk;
  if (fields.size() < 2) {
    levels.domeVolts = 0.0;
    levels.domeCutOff = 0.0;
    return orv::kCommandFailed;
  }
  batteryPair(fields, levels.domeVolts, levels.domeCutOff);

  levels.shutterVolts = 0.0;
  levels.shutterCutOff = 0.0;
  if (!shutterPresent) return orv::kOk;
  payload.clear();
  result = query("K#", payload);
  if (result != 0) {
    levels.shutterVolts = -1.0;
    levels.shutterCutOff = -1.0;
    return result;
  }
  // An empty reply, or one with a single field, gives no usable shutter values.
  if (parseFields(payload, fields, ',') != 0 || fields.size() < 2) {
    levels.shutterVolts = -1.0;
    levels.shutterCutOff = -1.0;
    return orv::kCommandFailed;
  }
  batteryPair(fields, levels.shutterVolts, levels.shutterCutOff);
  return orv::kOk;
}
