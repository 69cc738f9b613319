// X2Dome: the driver object the host talks to. It implements the host's dome driver,
// serial-port, settings-dialog and dialog-event interfaces, owns the seven host services
// the factory received, and owns the controller model.
//
// x2dome.cpp: construction, interface query, link, names, port and serial parameters.
// dome_operations.cpp: the dapi operations. settings_dialog.cpp: the settings dialog.
// dialog_events.cpp: the dialog's events.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "clock.h"
#include "driver_interfaces.h"
#include "gui_interfaces.h"
#include "host_services.h"
#include "interface_ids.h"
#include "orv_dome.h"

class X2Dome final : public DomeDriverInterface,
                     public SerialPortParams2Interface,
                     public ModalSettingsDialogInterface,
                     public X2GUIEventInterface {
 public:
  X2Dome(const char* selection, const int& instanceIndex, SerXInterface* serial,
         TheSkyXFacadeForDriversInterface* facade, SleeperInterface* sleeper,
         BasicIniUtilInterface* ini, LoggerInterface* logger, MutexInterface* mutex,
         TickCountInterface* tickCount);
  // Virtual through the interfaces' destructor slot (destructor_slot.h).
  ~X2Dome();
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(X2Dome)
  X2Dome(const X2Dome&) = delete;
  X2Dome& operator=(const X2Dome&) = delete;

  // DriverRootInterface
  int deviceType() override;
  int queryAbstraction(const char* name, void** out) override;
  // LinkInterface
  int establishLink() override;
  int terminateLink() override;
  bool isLinked() const override;
  // HardwareInfoInterface
  void deviceInfoNameShort(BasicStringInterface& s) const override;
  void deviceInfoNameLong(BasicStringInterface& s) const override;
  void deviceInfoDetailedDescription(BasicStringInterface& s) const override;
  void deviceInfoFirmwareVersion(BasicStringInterface& s) override;
  void deviceInfoModel(BasicStringInterface& s) override;
  // DriverInfoInterface
  void driverInfoDetailedInfo(BasicStringInterface& s) const override;
  double driverInfoVersion() const override;
  // DomeDriverInterface
  int dapiGetAzEl(double* az, double* el) override;
  int dapiGotoAzEl(double az, double el) override;
  int dapiAbort() override;
  int dapiOpen() override;
  int dapiClose() override;
  int dapiPark() override;
  int dapiUnpark() override;
  int dapiFindHome() override;
  int dapiIsGotoComplete(bool* complete) override;
  int dapiIsOpenComplete(bool* complete) override;
  int dapiIsCloseComplete(bool* complete) override;
  int dapiIsParkComplete(bool* complete) override;
  int dapiIsUnparkComplete(bool* complete) override;
  int dapiIsFindHomeComplete(bool* complete) override;
  int dapiSync(double az, double el) override;
  // ModalSettingsDialogInterface
  int initModalSettingsDialog() override;
  int execModalSettingsDialog() override;
  // SerialPortParams2Interface
  void portName(BasicStringInterface& s) const override;
  void setPortName(const char* name) override;
  unsigned int baudRate() const override;
  void setBaudRate(unsigned int rate) override;
  bool isBaudRateFixed() const override;
  SerXInterface::Parity parity() const override;
  void setParity(const SerXInterface::Parity& parity) override;
  bool isParityFixed() const override;
  // X2GUIEventInterface
  void uiEvent(X2GUIExchangeInterface* ui, const char* event) override;

  // The stored port name, or the default, into buffer (cut to size, NUL-terminated).
  void portNameOnToCharPtr(char* buffer, const int& size) const;

 private:
  friend struct X2DomeProbe;  // tests look at the state between calls

  // Holds the host mutex (when there is one) for a scope; released on every exit.
  class MutexGuard {
   public:
    explicit MutexGuard(MutexInterface* m) : mutex(m) {
      if (mutex) mutex->lock();
    }
    ~MutexGuard() {
      if (mutex) mutex->unlock();
    }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

   private:
    MutexInterface* mutex;
  };

  // The frame every dome operation shares: 215 when unlinked, else lock, call, translate.
  template <typename Operation>
  int domeOperation(Operation&& operation);
  // Asks the controller whether a shutter unit is present; a failed query keeps the last answer.
  void refreshHasShutter();

  // The bodies of execModalSettingsDialog and uiEvent, which catch what they throw.
  int runSettingsDialog();
  void routeEvent(X2GUIExchangeInterface* ui, const char* event);

  // Dialog event handlers (dialog_events.cpp).
  void onCancel(X2GUIExchangeInterface* ui);
  void onTimer(X2GUIExchangeInterface* ui);
  void onCalibrate(X2GUIExchangeInterface* ui);
  void onSetPanId(X2GUIExchangeInterface* ui);
  void onRestoreDomeMotor(X2GUIExchangeInterface* ui);
  void onRestoreShutterMotor(X2GUIExchangeInterface* ui);
  void onRainFileChanged(X2GUIExchangeInterface* ui);
  void onApplyNetwork(X2GUIExchangeInterface* ui);
  void onDhcpChanged(X2GUIExchangeInterface* ui);
  // The abort steps shared by the abort button and Cancel during a dialog calibration.
  void abortDialogCalibration(X2GUIExchangeInterface* ui);
  // Battery levels as the timer reads them: once more when the shutter cut-off reads below 1.
  int readBatteryLevelsForTimer(BatteryLevels& levels);
  // Closes a dialog calibration: OK, Cancel and the PAN ID button usable, caption "Calibrate".
  void endDialogCalibration(X2GUIExchangeInterface* ui);
  void waitForPanId(X2GUIExchangeInterface* ui);
  void waitForNetwork(X2GUIExchangeInterface* ui);
  void refreshLiveStatus(X2GUIExchangeInterface* ui);

  // The settings dialog's steps (settings_dialog.cpp).
  void fillLinkedControls(X2GUIExchangeInterface* ui);
  void fillUnlinkedControls(X2GUIExchangeInterface* ui);
  int applyDialog(X2GUIExchangeInterface* ui);
  // Pieces the dialog's opening and its events share.
  void showIntSetting(X2GUIExchangeInterface* ui, const char* control, int (COrvDome::*get)(int&));
  void showTicksPerRev(X2GUIExchangeInterface* ui);
  // Keeps what a control was given and whether the controller gave it.
  void noteShown(const char* control, bool read, double shown);
  // True when the control shows a value the controller did not give, as it was shown.
  bool leftUnread(const char* control, double now) const;
  void showAddress(X2GUIExchangeInterface* ui, const char* control,
                   int (COrvDome::*get)(std::string&), bool emptyOnFailure);
  void showShutterMotorFields(X2GUIExchangeInterface* ui);
  void clearShutterMotorFields(X2GUIExchangeInterface* ui);
  void showRainStatus(X2GUIExchangeInterface* ui);
  // The path, or "when on" before it while the file is not (to be) written.
  void showRainStatusFilePath(X2GUIExchangeInterface* ui, bool written);
  static void enableAddressFields(X2GUIExchangeInterface* ui, bool enabled);
  static std::string shutterVoltageText(double volts);

  SerXInterface* hostSerial;
  TheSkyXFacadeForDriversInterface* hostFacade;
  SleeperInterface* hostSleeper;
  BasicIniUtilInterface* hostIni;
  LoggerInterface* hostLogger;
  MutexInterface* hostMutex;
  TickCountInterface* hostTickCount;
  std::int32_t instanceIndex;
  // Read without the lock by isLinked and the shutter polls while another thread may write.
  std::atomic<bool> linked{false};
  COrvDome dome;
  std::atomic<bool> hasShutter{false};
  bool homeOnPark = false;
  bool homeOnUnpark = false;
  bool dialogCalibrating = false;
  std::int32_t savedTicksPerRev = 0;
  std::int32_t panId = 0;
  bool settingPanId = false;
  bool logRainStatus = false;
  orv::TimeStamp panIdSetStart;
  bool reconfiguringNetwork = false;
  orv::TimeStamp networkReconfigureStart;
  // For the dialog being shown: the controls whose query failed, with the value they were
  // given instead. OK sends none of these that the user left as shown, so a lost reply never
  // overwrites the controller's value with a start value.
  std::map<std::string, double> unreadShown;
};
