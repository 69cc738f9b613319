// indi_orvdome: an INDI dome whose every operation goes through the Orv-Dome plug-in.
//
// INDI's dome base owns the standard properties and their state machine; this class maps
// them onto the hosts' dome session. Each motion is the session's Motion, started once,
// polled from the driver's timer (which also shows the azimuth as the plug-in reports it)
// and stopped on a client's abort. The controller's status (shutter unit, batteries, rain),
// its home and park azimuths and its rain action are read and written through the dome
// front's dialog channel; the status reading runs on a worker thread and gives way to a
// client's command, and a calibration (the dialog's button) runs on a thread of its own.
#pragma once

#include <indidome.h>
#include <indilogger.h>
#include <indiweatherinterface.h>
#include <indipropertylight.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>
#include <indipropertytext.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calibration_worker.h"
#include "motion_slots.h"
#include "plugin_dome.h"
#include "status_worker.h"

namespace orv::indi {

// The rain sensor is also offered through INDI's weather interface, where Ekos and other
// clients look for weather safety.
class OrvDomeDriver : public INDI::Dome, public INDI::WeatherInterface {
 public:
  OrvDomeDriver();

  const char* getDefaultName() override;
  bool initProperties() override;
  void ISGetProperties(const char* dev) override;
  bool updateProperties() override;
  bool ISNewNumber(const char* dev, const char* name, double values[], char* names[],
                   int n) override;
  bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[],
                   int n) override;
  void TimerHit() override;
  void debugTriggered(bool enable) override;
  // For the thread that takes SIGTERM and SIGHUP: stops the dome and lets go of the port,
  // each call under the plug-in's lock, touching no INDI property.
  void stopForExit();

 protected:
  IPState MoveAbs(double az) override;
  IPState MoveRel(double azDiff) override;
  IPState Move(DomeDirection dir, DomeMotionCommand operation) override;
  IPState Park() override;
  IPState UnPark() override;
  IPState ControlShutter(ShutterOperation operation) override;
  bool Abort() override;
  bool Sync(double az) override;
  bool SetCurrentPark() override;
  bool SetDefaultPark() override;
  bool saveConfigItems(FILE* fp) override;
  // The weather interface's reading, asked at WEATHER_UPDATE's period or by WEATHER_REFRESH:
  // the rain sensor as last read, never a new exchange. It shows the weather itself (see
  // publishWeather) and answers Busy, so that the base's own check logs nothing.
  IPState updateWeather() override;

 private:
  using Clock = std::chrono::steady_clock;

  using MotionKind = host::MotionKind;

  // How a motion under way in the front's slots is shown.
  struct Running {
    MotionKind kind = MotionKind::Goto;
    std::string title;
    // A goto started as a relative move (REL_DOME_POSITION shows it too).
    bool relative = false;
  };

  // Called by the connection tabs.
  bool link(const std::string& port);
  void unlink();
  // After a failure: when the controller is gone, shows the link lost and relinks later.
  bool checkLink();
  // The front's watch has lost the link and tries it again.
  bool linkLost() const;
  void loseLink();
  void relink();
  // Refuses numbers outside the property's range, NaN included, before anything is sent.
  bool refusedOutOfRange(const char* name, const double values[], char* names[], int n);

  // Whether a motion may be asked now; else why not is logged.
  bool canMove(const std::string& title);
  // Starts a goto, homing or shutter motion through the front; false (with the reason
  // logged) when it failed.
  bool startMotion(MotionKind kind, double azimuth, std::optional<Running>& slot);
  // A start the front refused: logged, the link looked at, the status read again soon.
  void showRefusal(const std::string& title, const host::MotionSlots::Started& started);
  // Shows the motions the front started by itself: a park's turn after its close, an
  // unpark's open.
  void adoptSteps();
  // One poll of the motions under way in the front's slots; what ended is shown.
  void pollMotions();
  // `az`: read after the poll that found it complete.
  void finishMotion(const Running& running, double az);
  void failMotion(const Running& running, const std::string& words);
  void showGotoEnded(const Running& running, IPState state);
  // A park or unpark has ended: ParkSP, DomeShutterSP and the log say how.
  void showSequenceEnd(const host::MotionSlots::SequenceEnd& end);
  // The property that showed the motion stops showing it as busy.
  void idleShown(MotionKind kind);
  static Running runningOf(MotionKind kind, double azimuth = 0);
  // Stops every motion under way with one stop (with none, the dome all the same); the
  // motions end shown idle. Empty, or why the dome may not have stopped.
  std::string stopMotions();
  void findHome();
  void showHomeEnded(IPState state);

  void refreshPosition();
  void showPosition(double az);
  // Every handler that calls the plug-in holds this first: a status reading under way gives
  // way (its requests are held back), is waited for and shown, and nothing starts another
  // until the handler is done.
  CommandGate::Waiting commandFirst();
  // Whether a status reading is due, and when the next one will be.
  bool statusDueNow() const;
  Clock::time_point statusDueAt() const;
  // Starts a status reading on the worker; TimerHit shows it when it is done.
  void startStatusReading();
  // Reads the status on the main loop, where the result is needed at once (when linking,
  // after writing the azimuths).
  void readStatusHere();
  void showReading(const StatusReading& reading);
  // The next TimerHit comes at once, or after `ms`, instead of when it was due.
  void tickSoon();
  void scheduleTick(std::uint32_t ms);
  // The plug-in's operations and wire trace may come from the worker: they are queued and
  // logged from the main loop, where INDI's logger runs.
  void logLine(unsigned level, std::string line);
  void flushLog();
  void showShutter(host::ShutterState position);
  // Writes the azimuths through the settings dialog; the status read back shows the result.
  bool writeAzimuths(std::optional<double> home, std::optional<double> park);

  std::unique_ptr<PluginDome> plugin_;
  // The plug-in as the thread that takes the ending signals sees it: published once it is
  // loaded (it is never unloaded before the program ends).
  std::atomic<PluginDome*> loadedPlugin_{nullptr};
  // After plugin_: the reading under way is waited for before the plug-in goes.
  StatusWorker statusWorker_;
  // The motions under way, in the front's two slots; rotation_ and shutterMotion_ say how
  // each is shown.
  std::unique_ptr<host::MotionSlots> motions_;
  std::optional<Running> rotation_;
  std::optional<Running> shutterMotion_;
  DomeStatus status_;
  // The weather as last shown: a warning goes to the log when it turns to rain, not at every
  // showing. Empty until the first showing of a link.
  std::optional<IPState> weatherShown_;
  bool radioSilentShown_ = false;
  // The shutter's battery and cut-off as last heard over its radio.
  std::pair<std::optional<double>, double> lastShutterBattery_{std::nullopt, 0.0};
  void publishWeather();
  // Due once the last reading is a second old (after a motion); due now (after a refusal,
  // or a reading that gave way).
  bool statusDue_ = false;
  bool statusNow_ = false;
  Clock::time_point lastStatus_;  // when the last complete reading started
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::mutex logMutex_;
  std::vector<std::pair<unsigned, std::string>> pendingLog_;
  int timerId_ = -1;
  // The azimuth a motion's poll read in this timer tick, shown instead of reading it again.
  std::optional<double> polledAz_;
  std::string port_;
  unsigned wireLevel_ = INDI::Logger::DBG_DEBUG;
  bool optionsLoaded_ = false;

  INDI::PropertySwitch HomeSP{1};
  INDI::PropertyNumber HomePositionNP{1};
  INDI::PropertyLight ShutterUnitLP{1};
  INDI::PropertyNumber BatteryNP{4};
  INDI::PropertyLight RainLP{1};
  INDI::PropertyText FirmwareTP{1};
  INDI::PropertyNumber MotionTimeoutNP{1};
  // The plug-in's stored options, kept in INDI's configuration and handed to the plug-in.
  INDI::PropertySwitch HomeOptionsSP{2};
  void applyHomeOptions();
  // How the port answers the plug-in's look for a reply: it waits for the reply (the
  // default), or answers at once as the application's own serial service does.
  INDI::PropertySwitch SerialTimingSP{2};
  void applySerialTiming();

  // The controller's calibration and rain action, through the dialog channel.
  void initControllerProperties();
  void defineControllerProperties();
  void deleteControllerProperties();
  // The ticks per turn and the rain action as a complete reading read them.
  void showSettings(const ShownSettings& settings);
  bool setCalibrate(ISState* states, char* names[], int n);
  void startCalibration();
  // Why a calibration may not start now; empty when it may.
  std::string calibrationRefusal();
  // Shows a calibration that has ended, if one has; true while one runs. The plug-in holds
  // its mutex for the dialog's whole run, so the main loop then leaves the plug-in alone.
  bool pollCalibration();
  // Aborts the calibration under way, if any, waits for it and shows it aborted (`why`).
  void endCalibration(const std::string& why);
  void showCalibration(const CalibrationOutcome& outcome, const std::string& why);
  // A client's change to a property that moves the dome or changes its settings, refused
  // with words while a calibration runs.
  bool refusedWhileCalibrating(const char* name);
  // A park or a close of the shutter is never refused for a calibration: it ends it first.
  void endCalibrationForParkOrClose(const char* name, ISState* states, char* names[], int n);
  // A motion from within the driver (slaving, a preset) was refused during this calibration.
  bool motionRefusedWhileCalibrating_ = false;
  bool setRainAction(ISState* states, char* names[], int n);
  INDI::PropertySwitch CalibrateSP{2};
  INDI::PropertyNumber TicksPerRevNP{1};
  // One switch per entry of the dialog's rain-action list, made once the plug-in is loaded;
  // none when its description cannot be read.
  INDI::PropertySwitch RainActionSP{0};
  void makeRainActionProperty();
  std::vector<std::string> rainActions_;
  std::optional<int> rainActionShown_;  // the entry the last reading showed
  std::string rainActionUnshown_;       // why the last reading's rain action is not shown, as told
  // Declared last, so that it goes first: a calibration under way is aborted and waited for
  // while the plug-in is still there.
  CalibrationWorker calibration_;
};

}  // namespace orv::indi
