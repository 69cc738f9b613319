// The settings dialog's control names, captions, message texts and rich texts, in one place.
// The names are the object names in ui/Orv-Dome.ui; the texts are shown to the user as they are.
#pragma once

namespace orv::x2::dialog {

// The description file the host loads.
inline constexpr const char* kDialogFile = "Orv-Dome.ui";

// Controls, by object name.
inline constexpr const char* kHomeOnPark = "homeOnPark";
inline constexpr const char* kHomeOnUnpark = "homeOnUnpark";
// Placeholders for what this controller does not offer; they stay disabled.
inline constexpr const char* kCloseShutterBeforePark = "checkBox_3";
inline constexpr const char* kShutterLink = "comboBox_2";
inline constexpr const char* kRainFileCheck = "checkBox";
inline constexpr const char* kFilePath = "filePath";
inline constexpr const char* kHomePosition = "homePosition";
inline constexpr const char* kParkPosition = "parkPosition";
inline constexpr const char* kNeedReverse = "needReverse";
inline constexpr const char* kTicksPerRev = "ticksPerRev";
inline constexpr const char* kRotationSpeed = "rotationSpeed";
inline constexpr const char* kRotationAcceleration = "rotationAcceletation";
inline constexpr const char* kRestoreDomeMotor = "pushButton_3";
inline constexpr const char* kShutterSpeed = "shutterSpeed";
inline constexpr const char* kShutterAcceleration = "shutterAcceleration";
inline constexpr const char* kRestoreShutterMotor = "pushButton_4";
inline constexpr const char* kShutterWatchdog = "shutterWatchdog";
inline constexpr const char* kLowShutterCutOff = "lowShutBatCutOff";
inline constexpr const char* kShutterPresentLabel = "shutterPresent";
inline constexpr const char* kPanId = "panID";
inline constexpr const char* kSetPanId = "pushButton_2";
inline constexpr const char* kLowDomeCutOff = "lowRotBatCutOff";
inline constexpr const char* kDomeBatteryLevel = "domeBatteryLevel";
inline constexpr const char* kShutterBatteryLevel = "shutterBatteryLevel";
inline constexpr const char* kRainAction = "comboBox";
inline constexpr const char* kRainStatus = "rainStatus";
inline constexpr const char* kMacAddress = "MACAddress";
inline constexpr const char* kUseDhcp = "checkBox_2";
inline constexpr const char* kIpAddress = "IPAddress";
inline constexpr const char* kSubnetMask = "SubnetMask";
inline constexpr const char* kGatewayIp = "GatewayIP";
inline constexpr const char* kCalibrate = "pushButton";
inline constexpr const char* kDomePointingError = "domePointingError";
inline constexpr const char* kApplyNetwork = "pushButton_5";
inline constexpr const char* kOk = "pushButtonOK";
inline constexpr const char* kCancel = "pushButtonCancel";

// Named properties.
inline constexpr const char* kValue = "value";
inline constexpr const char* kText = "text";

// What the plug-in does with a control, so a dialog description can be checked against it.
enum class ControlKind {
  CheckBox,     // checked state set and read
  IntValue,     // integer "value" property
  DoubleValue,  // double "value" property
  TextProperty, // "text" property
  Label,        // text set (rich text)
  ListControl,  // current index set and read
  PushButton,   // caption set, enabled, clicked
  Any,          // only enabled or disabled
};

// A control of the dialog, the use the plug-in makes of it, and the button whose press sends
// its value to the controller: OK, a button of its own (the PAN ID's, the network
// settings'), or none (null) for a control whose value is not sent.
struct ControlUse {
  const char* name;
  ControlKind kind;
  const char* appliedBy = nullptr;
};

inline constexpr ControlUse kControls[] = {
    {kHomeOnPark, ControlKind::CheckBox, kOk},
    {kHomeOnUnpark, ControlKind::CheckBox, kOk},
    {kCloseShutterBeforePark, ControlKind::Any},
    {kShutterLink, ControlKind::Any},
    {kRainFileCheck, ControlKind::CheckBox, kOk},
    {kFilePath, ControlKind::TextProperty},
    {kHomePosition, ControlKind::DoubleValue, kOk},
    {kParkPosition, ControlKind::DoubleValue, kOk},
    {kNeedReverse, ControlKind::CheckBox, kOk},
    {kTicksPerRev, ControlKind::IntValue, kOk},
    {kRotationSpeed, ControlKind::IntValue, kOk},
    {kRotationAcceleration, ControlKind::IntValue, kOk},
    {kRestoreDomeMotor, ControlKind::PushButton},
    {kShutterSpeed, ControlKind::IntValue, kOk},
    {kShutterAcceleration, ControlKind::IntValue, kOk},
    {kRestoreShutterMotor, ControlKind::PushButton},
    {kShutterWatchdog, ControlKind::IntValue, kOk},
    {kLowShutterCutOff, ControlKind::DoubleValue, kOk},
    {kShutterPresentLabel, ControlKind::Label},
    {kPanId, ControlKind::IntValue, kSetPanId},
    {kSetPanId, ControlKind::PushButton},
    {kLowDomeCutOff, ControlKind::DoubleValue, kOk},
    {kDomeBatteryLevel, ControlKind::TextProperty},
    {kShutterBatteryLevel, ControlKind::TextProperty},
    {kRainAction, ControlKind::ListControl, kOk},
    {kRainStatus, ControlKind::TextProperty},
    {kMacAddress, ControlKind::TextProperty},
    {kUseDhcp, ControlKind::CheckBox, kApplyNetwork},
    {kIpAddress, ControlKind::TextProperty, kApplyNetwork},
    {kSubnetMask, ControlKind::TextProperty, kApplyNetwork},
    {kGatewayIp, ControlKind::TextProperty, kApplyNetwork},
    {kCalibrate, ControlKind::PushButton},
    {kDomePointingError, ControlKind::TextProperty},
    {kApplyNetwork, ControlKind::PushButton},
    {kOk, ControlKind::PushButton},
    {kCancel, ControlKind::PushButton},
};

// Captions of the calibrate button.
inline constexpr const char* kCaptionCalibrate = "Calibrate";
inline constexpr const char* kCaptionAbort = "Abort";

// Shown for a value that cannot be had.
inline constexpr const char* kMissing = "--";

// Rich texts of the two status labels.
inline constexpr const char* kShutterPresentText =
    "<html><head/><body><p><span style=\" color:#00FF00;\">Shutter present</span></p></body></html>";
inline constexpr const char* kNoShutterText =
    "<html><head/><body><p><span style=\" color:#FF0000;\">No Shutter detected</span></p></body></html>";
inline constexpr const char* kNotRainingText =
    "<html><head/><body><p><span style=\" color:#00FF00;\">Not raining</span></p></body></html>";
inline constexpr const char* kRainingText =
    "<html><head/><body><p><span style=\" color:#FF0000;\">Raining</span></p></body></html>";

// The rain status file's label while the file is off (the path follows), and without a path.
inline constexpr const char* kRainFileWhenOnText = "When on, written to ";
inline constexpr const char* kNoRainFileText = "No home folder: the rain status file cannot be written";

// Message boxes: titles and texts (a code follows the texts that end in "Error ").
inline constexpr const char* kTitleCalibrate = "Orv-Dome Calibrate";
inline constexpr const char* kTextCalibrateError = "Error calibrating dome : Error ";
inline constexpr const char* kTitleSetPanId = "Orv-Dome Set PanID";
inline constexpr const char* kTextSetPanIdError = "Error setting Xbee PAN ID : Error ";
inline constexpr const char* kTextSetPanIdTimeout = "Timeout setting Xbee PAN ID";

// Events delivered to uiEvent.
inline constexpr const char* kEventCancel = "on_pushButtonCancel_clicked";
inline constexpr const char* kEventTimer = "on_timer";
inline constexpr const char* kEventCalibrate = "on_pushButton_clicked";
inline constexpr const char* kEventSetPanId = "on_pushButton_2_clicked";
inline constexpr const char* kEventRestoreDomeMotor = "on_pushButton_3_clicked";
inline constexpr const char* kEventRestoreShutterMotor = "on_pushButton_4_clicked";
inline constexpr const char* kEventRainFileChanged = "on_checkBox_stateChanged";
inline constexpr const char* kEventApplyNetwork = "on_pushButton_5_clicked";
inline constexpr const char* kEventDhcpChanged = "on_checkBox_2_stateChanged";

// The dynamic property on the dialog's top widget that gives the "on_timer" interval in ms.
inline constexpr const char* kTimerIntervalProperty = "orvdomeTimerIntervalMs";

}  // namespace orv::x2::dialog
