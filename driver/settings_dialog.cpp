// The settings dialog: load the description, fill the controls from the controller and the
// driver's settings, run it modally, and on OK apply the values and store three settings.
#include <string>

#include "dialog_controls.h"
#include "host_texts.h"
#include "result_codes.h"
#include "settings_keys.h"
#include "wire.h"
#include "x2_modal_ui_util.h"
#include "x2dome.h"

using namespace orv::x2::dialog;

namespace {

// What the user leaves in the dialog when pressing OK.
struct DialogValues {
  // Each field starts at zero, so a control whose call writes nothing gives a defined value
  // instead of an indeterminate one.
  int ticksPerRev = 0;
  double homeAz = 0.0;
  double parkAz = 0.0;
  int rotationSpeed = 0;
  int rotationAcceleration = 0;
  int shutterSpeed = 0;
  int shutterAcceleration = 0;
  int shutterWatchdog = 0;
  double domeCutOff = 0.0;
  double shutterCutOff = 0.0;
  int rainAction = 0;
};

// Takes the numeric controls and the rain list in one pass, before applyDialog sends anything. The
// check boxes are not included; applyDialog reads them itself.
DialogValues readDialogValues(X2GUIExchangeInterface* ui) {
  DialogValues v;
  ui->propertyInt(kTicksPerRev, kValue, v.ticksPerRev);
  ui->propertyDouble(kHomePosition, kValue, v.homeAz);
  ui->propertyDouble(kParkPosition, kValue, v.parkAz);
  ui->propertyInt(kRotationSpeed, kValue, v.rotationSpeed);
  ui->propertyInt(kRotationAcceleration, kValue, v.rotationAcceleration);
  ui->propertyInt(kShutterSpeed, kValue, v.shutterSpeed);
  ui->propertyInt(kShutterAcceleration, kValue, v.shutterAcceleration);
  ui->propertyInt(kShutterWatchdog, kValue, v.shutterWatchdog);
  ui->propertyDouble(kLowDomeCutOff, kValue, v.domeCutOff);
  ui->propertyDouble(kLowShutterCutOff, kValue, v.shutterCutOff);
  v.rainAction = ui->currentIndex(kRainAction);
  return v;
}

void setEnabled(X2GUIExchangeInterface* ui, std::initializer_list<const char*> controls,
                bool enabled) {
  for (const char* control : controls) ui->setEnabled(control, enabled);
}

}  // namespace

// Keeps unreadShown limited to controls whose displayed number did not come from the controller,
// stored with that number. A later successful read erases the entry, so the value is sent on OK
// again.
void X2Dome::noteShown(const char* control, bool read, double shown) {
  if (read)
    unreadShown.erase(control);
  else
    unreadShown[control] = shown;
}

// The comparison is exact, so any change counts as an edit. If a failed read showed 0, finding 0
// on OK means nothing is sent, while 5 is sent. Typing the same 0 on purpose looks the same as
// leaving it alone.
bool X2Dome::leftUnread(const char* control, double now) const {
  const auto found = unreadShown.find(control);
  return found != unreadShown.end() && found->second == now;
}

// The value is shown even when the getter fails, and the same number goes to noteShown, so
// leftUnread later compares against what the user actually saw.
void X2Dome::showIntSetting(X2GUIExchangeInterface* ui, const char* control,
                            int (COrvDome::*get)(int&)) {
  int value = 0;
  const bool read = (dome.*get)(value) == 0;
  ui->setPropertyInt(control, kValue, value);
  noteShown(control, read, value);
}

// Also runs after a finished calibration and after the motor defaults are restored; a good read
// there lifts an unread mark left by an earlier failure.
void X2Dome::showTicksPerRev(X2GUIExchangeInterface* ui) {
  int steps = 0;
  const bool read = dome.getNbTicksPerRev(steps) == 0;
  ui->setPropertyInt(kTicksPerRev, kValue, steps);
  noteShown(kTicksPerRev, read, steps);
}

// A failed query shows the missing text. After a good one, every status other than kNotRaining is
// shown as rain.
void X2Dome::showRainStatus(X2GUIExchangeInterface* ui) {
  int status = COrvDome::kNotRaining;
  const char* text = kMissing;
  if (dome.getRainSensorStatus(status) == 0)
    text = status == COrvDome::kNotRaining ? kNotRainingText : kRainingText;
  ui->setPropertyString(kRainStatus, kText, text);
}

// The label says where the file is, or will be once switched on, so it is never blank.
void X2Dome::showRainStatusFilePath(X2GUIExchangeInterface* ui, bool written) {
  // The getter's result is not looked at; an empty path alone selects the text for no file.
  std::string path;
  dome.getRainStatusFileName(path);
  std::string text = path;
  if (path.empty())
    text = kNoRainFileText;
  else if (!written)
    text = kRainFileWhenOnText + path;
  ui->setPropertyString(kFilePath, kText, text.c_str());
}

// The address fields can be edited only while DHCP is off, so callers pass the negated DHCP state.
void X2Dome::enableAddressFields(X2GUIExchangeInterface* ui, bool enabled) {
  setEnabled(ui, {kIpAddress, kSubnetMask, kGatewayIp}, enabled);
}

// A failed shutter battery query reads as a negative voltage.
std::string X2Dome::shutterVoltageText(double volts) {
  // Zero still counts as a reading: 0.0 gives "0.00 V", -1 gives the missing text. NaN fails the
  // comparison too and also ends up as missing.
  return volts >= 0.0 ? orv::wire::voltageText(volts) : std::string(kMissing);
}

// Used by the timer when a shutter turns up while the dialog is open. Each good read replaces the
// zero shown until then and clears its unread mark.
void X2Dome::showShutterMotorFields(X2GUIExchangeInterface* ui) {
  ui->setEnabled(kShutterSpeed, true);
  showIntSetting(ui, kShutterSpeed, &COrvDome::getShutterSpeed);
  ui->setEnabled(kShutterAcceleration, true);
  showIntSetting(ui, kShutterAcceleration, &COrvDome::getShutterAcceleration);
  ui->setEnabled(kShutterWatchdog, true);
  showIntSetting(ui, kShutterWatchdog, &COrvDome::getSutterWatchdogTimerValue);
}

// The zeros are placeholders, so they are noted as unread. Otherwise, a shutter appearing before
// OK could be sent a speed or watchdog of 0 that nobody entered.
void X2Dome::clearShutterMotorFields(X2GUIExchangeInterface* ui) {
  for (const char* control : {kShutterSpeed, kShutterAcceleration, kShutterWatchdog}) {
    ui->setEnabled(control, false);
    ui->setPropertyInt(control, kValue, 0);
    noteShown(control, false, 0);
  }
}

// Returns kNoDialog without a loader or exchange object, otherwise the code of a failed load or
// run. Cancel after a good run returns 0; OK returns what applyDialog gives.
int X2Dome::runSettingsDialog() {
  // The pointer travels through void*, so queryAbstraction must store exactly an
  // X2GUIEventInterface pointer for the cast back to be valid.
  void* events = nullptr;
  queryAbstraction(kX2GUIEventInterfaceId, &events);
  X2ModalUIUtil uiUtil(hostFacade, static_cast<X2GUIEventInterface*>(events));
  X2GUIInterface* loader = uiUtil.X2UI();
  if (!loader) return orv::kNoDialog;

  const int type = deviceType();
  const int index = instanceIndex;
  int result = loader->loadUserInterface(kDialogFile, type, index);
  if (result != 0) return result;
  X2GUIExchangeInterface* ui = loader->exchange();
  if (!ui) return orv::kNoDialog;

  // Held across the whole modal run: the host delivers the dialog's events inside it, so no
  // dome operation interleaves with the dialog's exchanges. Released before the utility
  // releases the loader.
  MutexGuard guard(hostMutex);
  // Must come before the fill, which decides from hasShutter which controls are enabled and
  // queried.
  refreshHasShutter();
  // The marks outlive a dialog run. An old one could match a value in this dialog and keep it from
  // being sent.
  unreadShown.clear();

  ui->setChecked(kHomeOnPark, homeOnPark ? 1 : 0);
  ui->setChecked(kHomeOnUnpark, homeOnUnpark ? 1 : 0);
  setEnabled(ui, {kCloseShutterBeforePark, kShutterLink}, false);
  ui->setChecked(kRainFileCheck, logRainStatus ? 1 : 0);
  showRainStatusFilePath(ui, logRainStatus);

  if (linked)
    fillLinkedControls(ui);
  else
    fillUnlinkedControls(ui);
  ui->setPropertyDouble(kHomePosition, kValue, dome.getHomeAz());
  ui->setPropertyDouble(kParkPosition, kValue, dome.getParkAz());

  // Cancel skips only applyDialog. A PAN ID, network change or motor restore made by its button
  // has already gone to the controller from the event handler.
  bool pressedOK = false;
  result = loader->exec(pressedOK);
  if (result != 0 || !pressedOK) return result;
  return applyDialog(ui);
}

void X2Dome::fillLinkedControls(X2GUIExchangeInterface* ui) {
  // One copy of the flag serves the whole fill, so all shutter controls follow the same choice.
  const bool shutter = hasShutter;
  if (shutter) dome.sendShutterHello();
  setEnabled(ui, {kHomePosition, kParkPosition, kNeedReverse}, true);
  // The box means reversed while the controller reports normal, so the value is inverted here and
  // again in applyDialog. Normal direction true shows an unchecked box, noted as 0.
  bool normalDirection = true;
  const bool directionRead = dome.getDefaultDir(normalDirection) == 0;
  ui->setChecked(kNeedReverse, normalDirection ? 0 : 1);
  noteShown(kNeedReverse, directionRead, normalDirection ? 0 : 1);

  ui->setEnabled(kTicksPerRev, true);
  showTicksPerRev(ui);
  ui->setEnabled(kRotationSpeed, true);
  showIntSetting(ui, kRotationSpeed, &COrvDome::getRotationSpeed);
  ui->setEnabled(kRotationAcceleration, true);
  showIntSetting(ui, kRotationAcceleration, &COrvDome::getRotationAcceleration);
  ui->setEnabled(kRestoreDomeMotor, true);

  if (shutter) {
    // The fill enables in the dialog's order: the restore button between the motor values.
    ui->setEnabled(kShutterSpeed, true);
    showIntSetting(ui, kShutterSpeed, &COrvDome::getShutterSpeed);
    ui->setEnabled(kShutterAcceleration, true);
    showIntSetting(ui, kShutterAcceleration, &COrvDome::getShutterAcceleration);
    ui->setEnabled(kRestoreShutterMotor, true);
    ui->setEnabled(kShutterWatchdog, true);
    showIntSetting(ui, kShutterWatchdog, &COrvDome::getSutterWatchdogTimerValue);
    ui->setEnabled(kLowShutterCutOff, true);
    ui->setText(kShutterPresentLabel, kShutterPresentText);
  } else {
    clearShutterMotorFields(ui);
    setEnabled(ui, {kRestoreShutterMotor, kLowShutterCutOff}, false);
    ui->setText(kShutterPresentLabel, kNoShutterText);
  }

  setEnabled(ui, {kPanId, kSetPanId}, true);
  int id = 0;
  // On failure 0 is shown, whatever the getter left. The ID needs no unread mark because OK never
  // sends it; only its own button does.
  if (dome.getPanId(id) != 0) id = 0;
  panId = id;
  ui->setPropertyInt(kPanId, kValue, panId);

  BatteryLevels battery;
  // One call reads both units. If the rotator answers and the shutter fails, the result is
  // non-zero with a shutter cut-off of -1: the dome's cut-off counts as read, the shutter's as
  // unread.
  const int batteryResult = dome.getBatteryLevels(battery);
  // A shutter reply that fails after the rotator's was read leaves the shutter cut-off at -1;
  // without a shutter its cut-off is never sent.
  noteShown(kLowDomeCutOff, batteryResult == 0 || (shutter && battery.shutterCutOff < 0.0),
            battery.domeCutOff);
  noteShown(kLowShutterCutOff, batteryResult == 0 || !shutter,
            shutter ? battery.shutterCutOff : 0.0);
  ui->setPropertyDouble(kLowDomeCutOff, kValue, battery.domeCutOff);
  ui->setPropertyString(kDomeBatteryLevel, kText,
                        orv::wire::voltageText(battery.domeVolts).c_str());
  ui->setPropertyDouble(kLowShutterCutOff, kValue, shutter ? battery.shutterCutOff : 0.0);
  // The temporary string lives until the end of the full statement, so its c_str() stays valid
  // during the call. Storing that pointer for later use would leave it dangling.
  ui->setPropertyString(kShutterBatteryLevel, kText,
                        shutter ? shutterVoltageText(battery.shutterVolts).c_str() : kMissing);

  // The action number serves directly as the list index, and applyDialog sends the index back as
  // the action, so the list's order must match the controller's numbers.
  int rainAction = 0;
  const bool rainActionRead = dome.getRainAction(rainAction) == 0;
  ui->setCurrentIndex(kRainAction, rainAction);
  noteShown(kRainAction, rainActionRead, rainAction);
  showRainStatus(ui);

  std::string mac;
  if (dome.getMACAddress(mac) != 0) mac.clear();
  ui->setPropertyString(kMacAddress, kText, mac.c_str());

  bool dhcp = false;
  // The network controls get no unread marks, since OK does not send them; only onApplyNetwork
  // does.
  dome.getUseDHCP(dhcp);
  ui->setChecked(kUseDhcp, dhcp ? 1 : 0);
  enableAddressFields(ui, !dhcp);
  showAddress(ui, kIpAddress, &COrvDome::getIpAddress, true);
  showAddress(ui, kSubnetMask, &COrvDome::getSubnetMask, true);
  showAddress(ui, kGatewayIp, &COrvDome::getIPGateway, true);

  ui->setEnabled(kCalibrate, true);
}

void X2Dome::showAddress(X2GUIExchangeInterface* ui, const char* control,
                         int (COrvDome::*get)(std::string&), bool emptyOnFailure) {
  std::string text;
  // The getter stands first in the condition so that it runs in either mode. With emptyOnFailure
  // false, whatever it left in the text is shown.
  if ((dome.*get)(text) != 0 && emptyOnFailure) text.clear();
  ui->setPropertyString(control, kText, text.c_str());
}

// Without a link nothing is asked of the controller.
void X2Dome::fillUnlinkedControls(X2GUIExchangeInterface* ui) {
  // No unread marks are needed for these controls, because applyDialog sends their values only
  // when linked.
  setEnabled(ui,
             {kHomePosition, kParkPosition, kNeedReverse, kTicksPerRev, kRotationSpeed,
              kRotationAcceleration, kShutterSpeed, kShutterAcceleration, kShutterWatchdog,
              kLowDomeCutOff, kLowShutterCutOff, kRainAction},
             false);
  ui->setPropertyString(kDomeBatteryLevel, kText, kMissing);
  ui->setPropertyString(kShutterBatteryLevel, kText, kMissing);
  ui->setEnabled(kPanId, false);
  ui->setPropertyInt(kPanId, kValue, 0);
  setEnabled(ui, {kSetPanId, kCalibrate, kRestoreDomeMotor, kRestoreShutterMotor}, false);
  ui->setPropertyString(kDomePointingError, kText, kMissing);
  ui->setPropertyString(kRainStatus, kText, kMissing);
  ui->setEnabled(kUseDhcp, false);
  ui->setPropertyString(kMacAddress, kText, "");
  for (const char* control : {kIpAddress, kSubnetMask, kGatewayIp}) {
    ui->setEnabled(control, false);
    ui->setPropertyString(control, kText, "");
  }
  ui->setEnabled(kApplyNetwork, false);
}

// Every value is sent, changed or not, except one the controller did not give that the user
// left as shown; controller failures are not reported, only the results of the three store
// writes.
int X2Dome::applyDialog(X2GUIExchangeInterface* ui) {
  const DialogValues v = readDialogValues(ui);
  // These two flags and the rain file switch go to the dome object with or without a link, and are
  // the three settings stored below.
  homeOnPark = ui->isChecked(kHomeOnPark) != 0;
  dome.setHomeOnPark(homeOnPark);
  homeOnUnpark = ui->isChecked(kHomeOnUnpark) != 0;
  dome.setHomeOnUnpark(homeOnUnpark);
  const bool reverseDirection = ui->isChecked(kNeedReverse) != 0;
  logRainStatus = ui->isChecked(kRainFileCheck) != 0;
  dome.enableRainStatusFile(logRainStatus);

  if (linked) {
    // After a failed read that showed 0, an unchecked box matches and nothing is sent; a checked
    // one gives 1, which differs, so setDefaultDir(false) goes out.
    if (!leftUnread(kNeedReverse, reverseDirection ? 1 : 0)) dome.setDefaultDir(!reverseDirection);
    dome.setHomeAz(v.homeAz);
    dome.setParkAz(v.parkAz);
    if (!leftUnread(kTicksPerRev, v.ticksPerRev)) dome.setNbTicksPerRev(v.ticksPerRev);
    if (!leftUnread(kRotationSpeed, v.rotationSpeed)) dome.setRotationSpeed(v.rotationSpeed);
    if (!leftUnread(kRotationAcceleration, v.rotationAcceleration))
      dome.setRotationAcceleration(v.rotationAcceleration);
    // Both cut-offs travel in one call, so one untouched unread value holds back the pair. With
    // the shutter's still at -1, an edited dome cut-off is not sent either.
    if (!leftUnread(kLowDomeCutOff, v.domeCutOff) &&
        !leftUnread(kLowShutterCutOff, v.shutterCutOff))
      dome.setBatteryCutOff(v.domeCutOff, v.shutterCutOff);
    if (!leftUnread(kRainAction, v.rainAction)) dome.setRainAction(v.rainAction);
    // Tests the current flag, not the one used for the fill, since the timer may have changed it
    // while the dialog was open.
    if (hasShutter) {
      if (!leftUnread(kShutterSpeed, v.shutterSpeed)) dome.setShutterSpeed(v.shutterSpeed);
      if (!leftUnread(kShutterAcceleration, v.shutterAcceleration))
        dome.setShutterAcceleration(v.shutterAcceleration);
      if (!leftUnread(kShutterWatchdog, v.shutterWatchdog))
        dome.setSutterWatchdogTimerValue(v.shutterWatchdog);
      dome.sendShutterHello();
    }
  }

  // Without the host's settings store the choices still hold in this object, and the result is 0.
  if (!hostIni) return 0;
  namespace settings = orv::x2::settings;
  // Joining the results with OR lets all three writes run even if one fails. Zero means all
  // succeeded; a non-zero result may mix several codes, as 1 and 2 give 3.
  int result = hostIni->writeInt(settings::kSection, settings::kHomeOnPark, homeOnPark ? 1 : 0);
  result |= hostIni->writeInt(settings::kSection, settings::kHomeOnUnpark, homeOnUnpark ? 1 : 0);
  result |= hostIni->writeInt(settings::kSection, settings::kLogRainStatus, logRainStatus ? 1 : 0);
  return result;
}
