// The settings dialog's events: calibration with abort, the PAN ID change with its time-out,
// the motor defaults, the network change with its read-back, the rain file check box, and
// the periodic refresh of the shutter, battery and rain status.
#include <cstring>
#include <string>

#include "dialog_controls.h"
#include "wire.h"
#include "x2dome.h"

using namespace orv::x2::dialog;

namespace {

constexpr float kPanIdWaitSeconds = 15.0f;
constexpr float kNetworkWaitSeconds = 5.0f;
constexpr int kTextBufferSize = 256;

// The host may fill the whole buffer without a terminator: the text ends at the buffer's end.
std::string readText(X2GUIExchangeInterface* ui, const char* control) {
  char buffer[kTextBufferSize] = {};
  int size = kTextBufferSize;
  ui->propertyString(control, kText, buffer, size);
  buffer[kTextBufferSize - 1] = '\0';
  return std::string(buffer);
}

std::string errorText(const char* text, int code) { return text + orv::wire::formatInt(code); }

bool waitIsOver(const orv::TimeStamp& start, float limitSeconds) {
  return orv::elapsedSeconds(start, orv::clock().now()) > limitSeconds;
}

}  // namespace

void X2Dome::routeEvent(X2GUIExchangeInterface* ui, const char* event) {
  if (!ui || !event) return;
  struct Route {
    const char* event;
    void (X2Dome::*handler)(X2GUIExchangeInterface*);
  };
  // Cancel comes first; the first matching name runs.
  static constexpr Route kRoutes[] = {
      {kEventCancel, &X2Dome::onCancel},
      {kEventTimer, &X2Dome::onTimer},
      {kEventCalibrate, &X2Dome::onCalibrate},
      {kEventSetPanId, &X2Dome::onSetPanId},
      {kEventRestoreDomeMotor, &X2Dome::onRestoreDomeMotor},
      {kEventRestoreShutterMotor, &X2Dome::onRestoreShutterMotor},
      {kEventRainFileChanged, &X2Dome::onRainFileChanged},
      {kEventApplyNetwork, &X2Dome::onApplyNetwork},
      {kEventDhcpChanged, &X2Dome::onDhcpChanged},
  };
  for (const Route& route : kRoutes) {
    if (std::strcmp(event, route.event) == 0) {
      (this->*route.handler)(ui);
      return;
    }
  }
}

// Cancel is disabled while a dialog calibration runs; should it arrive all the same, it ends
// the calibration as the abort button does, so the next dialog does not poll an aborted one.
void X2Dome::onCancel(X2GUIExchangeInterface* ui) {
  if (dialogCalibrating) abortDialogCalibration(ui);
}

void X2Dome::onCalibrate(X2GUIExchangeInterface* ui) {
  if (!linked) return;
  if (dialogCalibrating) {
    abortDialogCalibration(ui);
    return;
  }
  for (const char* control : {kOk, kCancel, kSetPanId}) ui->setEnabled(control, false);
  ui->setText(kCalibrate, kCaptionAbort);
  savedTicksPerRev = dome.getNbTicksPerRev();
  dome.calibrate();
  dialogCalibrating = true;
}

void X2Dome::abortDialogCalibration(X2GUIExchangeInterface* ui) {
  for (const char* control : {kOk, kCancel, kSetPanId}) ui->setEnabled(control, true);
  dome.abortCurrentCommand();
  dialogCalibrating = false;
  ui->setText(kCalibrate, kCaptionCalibrate);
  ui->setPropertyInt(kTicksPerRev, kValue, savedTicksPerRev);
  dome.setNbTicksPerRev(savedTicksPerRev);
}

void X2Dome::endDialogCalibration(X2GUIExchangeInterface* ui) {
  for (const char* control : {kOk, kCancel}) ui->setEnabled(control, true);
  dialogCalibrating = false;
  ui->setText(kCalibrate, kCaptionCalibrate);
  ui->setEnabled(kSetPanId, true);
}

void X2Dome::onSetPanId(X2GUIExchangeInterface* ui) {
  int value = 0;
  ui->propertyInt(kPanId, kValue, value);
  const int result = dome.setPanId(value);
  if (result != 0) {
    ui->messageBox(kTitleSetPanId, errorText(kTextSetPanIdError, result).c_str());
    return;
  }
  panId = value;
  ui->setEnabled(kSetPanId, false);
  settingPanId = true;
  panIdSetStart = orv::clock().now();
}

void X2Dome::onRestoreDomeMotor(X2GUIExchangeInterface* ui) {
  dome.restoreDomeMotorSettings();
  showTicksPerRev(ui);
  showIntSetting(ui, kRotationSpeed, &COrvDome::getRotationSpeed);
  showIntSetting(ui, kRotationAcceleration, &COrvDome::getRotationAcceleration);
}

void X2Dome::onRestoreShutterMotor(X2GUIExchangeInterface* ui) {
  dome.restoreShutterMotorSettings();
  showIntSetting(ui, kShutterSpeed, &COrvDome::getShutterSpeed);
  showIntSetting(ui, kShutterAcceleration, &COrvDome::getShutterAcceleration);
}

// Only the label follows the box: the controller's file logging and the stored setting change
// on OK, so that Cancel leaves them, and the next dialog's box, as they were.
void X2Dome::onRainFileChanged(X2GUIExchangeInterface* ui) {
  showRainStatusFilePath(ui, ui->isChecked(kRainFileCheck) != 0);
}

// The setters' results are not looked at: the read-back after the wait shows what the
// controller took.
void X2Dome::onApplyNetwork(X2GUIExchangeInterface* ui) {
  if (ui->isChecked(kUseDhcp) != 0) {
    dome.setUseDHCP(true);
  } else {
    dome.setUseDHCP(false);
    dome.setIpAddress(readText(ui, kIpAddress));
    dome.setSubnetMask(readText(ui, kSubnetMask));
    dome.setIPGateway(readText(ui, kGatewayIp));
  }
  dome.reconfigureNetwork();
  reconfiguringNetwork = true;
  networkReconfigureStart = orv::clock().now();
}

void X2Dome::onDhcpChanged(X2GUIExchangeInterface* ui) {
  enableAddressFields(ui, ui->isChecked(kUseDhcp) == 0);
}

// Each tick: the shutter's presence; then, when linked, the first of a running calibration,
// the PAN ID wait, the network wait and the live refresh.
void X2Dome::onTimer(X2GUIExchangeInterface* ui) {
  bool present = false;
  if (dome.getShutterPresent(present) == 0 && present != hasShutter) {
    hasShutter = present;
    if (present && linked) {
      ui->setText(kShutterPresentLabel, kShutterPresentText);
      showShutterMotorFields(ui);
    } else {
      ui->setText(kShutterPresentLabel, kNoShutterText);
      // Values first, then the fields disabled: the host shows no stale value meanwhile.
      for (const char* control : {kShutterSpeed, kShutterAcceleration, kShutterWatchdog}) {
        ui->setPropertyInt(control, kValue, 0);
        noteShown(control, false, 0);
      }
      for (const char* control : {kShutterSpeed, kShutterAcceleration, kShutterWatchdog})
        ui->setEnabled(control, false);
      ui->setPropertyString(kShutterBatteryLevel, kText, kMissing);
    }
  }
  if (!linked) return;

  if (dialogCalibrating) {
    bool complete = false;
    const int result = dome.isCalibratingComplete(complete);
    if (result != 0) {
      endDialogCalibration(ui);
      ui->messageBox(kTitleCalibrate, errorText(kTextCalibrateError, result).c_str());
      return;
    }
    if (!complete) return;
    endDialogCalibration(ui);
    showTicksPerRev(ui);
  }

  if (settingPanId)
    waitForPanId(ui);
  else if (reconfiguringNetwork)
    waitForNetwork(ui);
  else if (hasShutter)
    refreshLiveStatus(ui);
}

void X2Dome::waitForPanId(X2GUIExchangeInterface* ui) {
  bool set = false;
  dome.isPanIdSet(panId, set);
  if (set) {
    ui->setEnabled(kSetPanId, true);
    settingPanId = false;
    showIntSetting(ui, kShutterSpeed, &COrvDome::getShutterSpeed);
    showIntSetting(ui, kShutterAcceleration, &COrvDome::getShutterAcceleration);
    BatteryLevels levels;
    const bool read = readBatteryLevelsForTimer(levels) == 0;
    ui->setPropertyString(kShutterBatteryLevel, kText,
                          shutterVoltageText(levels.shutterVolts).c_str());
    ui->setEnabled(kLowShutterCutOff, true);
    ui->setPropertyDouble(kLowShutterCutOff, kValue, levels.shutterCutOff);
    noteShown(kLowShutterCutOff, read, levels.shutterCutOff);
    return;
  }
  if (!waitIsOver(panIdSetStart, kPanIdWaitSeconds)) return;
  ui->messageBox(kTitleSetPanId, kTextSetPanIdTimeout);
  ui->setEnabled(kSetPanId, true);
  settingPanId = false;
  dome.getPanId(panId);  // on failure the ID being set stays shown
  ui->setPropertyInt(kPanId, kValue, panId);
}

// Shows whatever the getters leave, also after a failure.
void X2Dome::waitForNetwork(X2GUIExchangeInterface* ui) {
  if (!waitIsOver(networkReconfigureStart, kNetworkWaitSeconds)) return;
  reconfiguringNetwork = false;
  bool dhcp = false;
  dome.getUseDHCP(dhcp);
  enableAddressFields(ui, !dhcp);
  showAddress(ui, kIpAddress, &COrvDome::getIpAddress, false);
  showAddress(ui, kSubnetMask, &COrvDome::getSubnetMask, false);
  showAddress(ui, kGatewayIp, &COrvDome::getIPGateway, false);
}

// The cut-off fields are left as the user may be editing them.
void X2Dome::refreshLiveStatus(X2GUIExchangeInterface* ui) {
  BatteryLevels levels;
  readBatteryLevelsForTimer(levels);
  ui->setPropertyString(kDomeBatteryLevel, kText, orv::wire::voltageText(levels.domeVolts).c_str());
  ui->setPropertyString(kShutterBatteryLevel, kText,
                        shutterVoltageText(levels.shutterVolts).c_str());
  showRainStatus(ui);
}

int X2Dome::readBatteryLevelsForTimer(BatteryLevels& levels) {
  int result = dome.getBatteryLevels(levels);
  if (levels.shutterCutOff < 1.0) result = dome.getBatteryLevels(levels);
  return result;
}
