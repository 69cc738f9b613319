// The built plug-in shows its settings dialog through the Qt host, linked to the in-process
// simulator: the dialog shows the controller's values, its buttons act on the controller,
// and OK sends the user's changes. Also the program's own run, screenshot included.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

#include "dialog_controls.h"
#include "ini_settings.h"
#include "plugin_loader.h"
#include "qt_facade.h"
#include "qt_fixtures.h"
#include "settings_session.h"
#include "sim/simulator.h"

namespace orv::qthost {

namespace dialog = x2::dialog;
namespace {

// Joins the whole chain for each test: a simulator listens on a port, the built plug-in is loaded
// and linked to it, and the facade supplies the Qt dialog. A test hands openDialog() a script that
// acts as the user, then checks the simulator's state, the stored settings and the facade's log.
class SettingsWithSimulator : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Options simOptions;
    simOptions.log = [](const std::string&) {};
    sim::WorldConfig& world = simOptions.world;
    // The two angles differ, and so do the four voltages, so a dialog that mixes up home and park,
    // dome and shutter, or level and cut-off shows a wrong number.
    world.rotator.homeAz = 12.5;
    world.rotator.parkAz = 271.25;
    world.domeBattery = 12.5;
    world.domeCutoff = 11.75;
    world.shutter.battery = 11.25;
    world.shutter.cutoff = 10.5;
    world.rainAction = 1;
    simulator_ = std::make_unique<sim::Simulator>(simOptions);
    const std::string port = simulator_->start();

    DialogOptions dialogOptions;
    dialogOptions.folder = test::descriptionFolder();
    dialogOptions.messageBoxes = QtExchange::MessageBoxes::Close;
    // script_ is looked up when the dialog runs, not now, so each openDialog() can bring its own.
    // As in DialogRun, the time bound is armed first.
    dialogOptions.onExec = [this](QtDialog& d) {
      test::boundRun(d, expired_);
      if (script_) script_(d);
    };
    auto facade = std::make_unique<QtDialogFacade>(dialogOptions);
    // Kept before ownership moves to the driver options below; afterwards the unique_ptr here is
    // empty.
    facade_ = facade.get();
    host::DriverOptions driverOptions;
    driverOptions.settingsPath = folder_.file("settings.ini");
    driverOptions.facade = std::move(facade);
    auto [loaded, made] = host::LoadedDriver::load(ORVDOME_PLUGIN_PATH, std::move(driverOptions));
    ASSERT_NE(loaded, nullptr) << made.words;
    loaded_ = std::move(loaded);
    // The port name must be in place before establishLink(), which uses it to reach the simulator.
    loaded_->serialPortParams()->setPortName(port.c_str());
    ASSERT_EQ(loaded_->driver()->establishLink(), 0);
  }

  void TearDown() override {
    // The link is ended while the simulator can still answer, then the plug-in goes, and the
    // simulator last. The check is needed because TearDown also runs when SetUp failed before the
    // driver was loaded.
    if (loaded_) loaded_->driver()->terminateLink();
    loaded_.reset();
    simulator_.reset();
  }

  // Opens the settings dialog as the application does, with `script` as the user.
  int openDialog(std::function<void(QtDialog&)> script) {
    script_ = std::move(script);
    // Returns only when the dialog has closed, so the script has finished and its results can be
    // read after this line.
    const int result = loaded_->settingsDialog()->execModalSettingsDialog();
    EXPECT_FALSE(expired_) << "the script did not close the dialog";
    // A call the dialog could not carry out fails every test that opens it, even where the test
    // looks at something else.
    for (const std::string& p : facade_->log().problems) ADD_FAILURE() << p;
    return result;
  }

  template <typename T>
  static T* control(QtDialog& d, const char* name) {
    auto* w = qobject_cast<T*>(d.controls().widget(name));
    // ASSERT cannot be used in a function that returns a value, so a missing control is reported
    // here and the caller receives null.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Reads the widget's property directly instead of through the control access, so the check does
  // not depend on the code that filled the control.
  static std::string shown(QtDialog& d, const char* name) {
    QWidget* w = d.controls().widget(name);
    return w ? w->property(dialog::kText).toString().toStdString() : "(missing)";
  }
  static double number(QtDialog& d, const char* name) {
    QWidget* w = d.controls().widget(name);
    return w ? w->property(dialog::kValue).toDouble() : -1;
  }
  static bool enabled(QtDialog& d, const char* name) {
    QWidget* w = d.controls().widget(name);
    return w && w->isEnabled();
  }

  // Must stay above home_, whose initializer uses this folder's path.
  test::ScratchFolder folder_;
  // The rain status file goes to $HOME: keep it in the test's folder.
  test::ScopedEnv home_{"HOME", folder_.path().string()};
  std::unique_ptr<sim::Simulator> simulator_;
  std::unique_ptr<host::LoadedDriver> loaded_;
  // Borrowed; usable only while the loaded driver exists.
  QtDialogFacade* facade_ = nullptr;
  std::function<void(QtDialog&)> script_;
  bool expired_ = false;
};

TEST_F(SettingsWithSimulator, OpeningShowsTheControllersValues) {
  const sim::WorldState state = simulator_->state();
  // Brings fields of different number types to double, so that one table can hold them all.
  const auto whole = [](auto v) { return static_cast<double>(v); };
  const struct {
    const char* name;
    double value;
  } numbers[] = {
      {dialog::kHomePosition, 12.5},
      {dialog::kParkPosition, 271.25},
      {dialog::kTicksPerRev, whole(state.stepsPerRev)},
      {dialog::kRotationSpeed, whole(state.speed)},
      {dialog::kRotationAcceleration, whole(state.accel)},
      {dialog::kShutterSpeed, whole(state.shutterSpeed)},
      {dialog::kShutterAcceleration, whole(state.shutterAccel)},
      {dialog::kShutterWatchdog, whole(state.watchdogMs / 1000)},
      {dialog::kPanId, whole(state.panId)},
      {dialog::kLowDomeCutOff, 11.75},
      {dialog::kLowShutterCutOff, 10.5},
  };
  const struct {
    const char* name;
    std::string text;
  } texts[] = {
      {dialog::kDomeBatteryLevel, "12.50 V"},
      {dialog::kShutterBatteryLevel, "11.25 V"},
      {dialog::kShutterPresentLabel, dialog::kShutterPresentText},
      {dialog::kRainStatus, dialog::kNotRainingText},
      {dialog::kMacAddress, "02:00:4F:52:56:01"},
      {dialog::kIpAddress, state.ip},
      {dialog::kSubnetMask, state.mask},
      {dialog::kGatewayIp, state.gateway},
      {dialog::kCalibrate, dialog::kCaptionCalibrate},
  };
  const int result = openDialog([&](QtDialog& d) {
    // The tolerance only absorbs floating-point error; a value off by one hundredth fails.
    for (const auto& n : numbers) EXPECT_NEAR(number(d, n.name), n.value, 1e-6) << n.name;
    for (const auto& t : texts) EXPECT_EQ(shown(d, t.name), t.text) << t.name;
    EXPECT_EQ(d.controls().currentIndex(dialog::kRainAction), 1);
    // Linked with a shutter: the controls for it can be used; the network is not on DHCP.
    for (const char* name :
         {dialog::kShutterSpeed, dialog::kRestoreShutterMotor, dialog::kLowShutterCutOff,
          dialog::kSetPanId, dialog::kCalibrate, dialog::kIpAddress})
      EXPECT_TRUE(enabled(d, name)) << name;
    EXPECT_FALSE(d.controls().isChecked(dialog::kUseDhcp));
    d.cancel();
  });
  // Cancelling is not an error: the result is 0 here as it is after OK, and only the log's
  // accepted flag tells the two apart.
  EXPECT_EQ(result, 0);
  EXPECT_EQ(facade_->log().runs, 1);
  EXPECT_FALSE(facade_->log().accepted);
  EXPECT_EQ(facade_->loadersOutstanding(), 0u) << "the plug-in released its loader";
}

TEST_F(SettingsWithSimulator, CalibrateReadsAbortUntilClickedAgain) {
  // Taken before the calibration, to show at the end that an aborted one changes neither the field
  // nor the controller.
  const int steps = simulator_->state().stepsPerRev;
  std::string duringCalibration, whileRunning, afterAbort, modeAfterAbort;
  // Both start at the opposite of what is expected, so the test fails if the script never gets
  // that far.
  bool okDuring = true, okAfter = false;
  openDialog([&](QtDialog& d) {
    auto* calibrate = control<QAbstractButton>(d, dialog::kCalibrate);
    test::userClick(calibrate);
    // Read straight after the click with no wait, so the plug-in has to start the calibration and
    // change the caption while it handles the click.
    duringCalibration = calibrate->text().toStdString();
    whileRunning = simulator_->state().mode;
    // Joined with "or" so that one button left enabled is enough to fail; the check after the
    // abort uses "and" because both must be back.
    okDuring = enabled(d, dialog::kOk) || enabled(d, dialog::kCancel);
    test::userClick(calibrate);
    afterAbort = calibrate->text().toStdString();
    modeAfterAbort = simulator_->state().mode;
    okAfter = enabled(d, dialog::kOk) && enabled(d, dialog::kCancel);
    EXPECT_EQ(number(d, dialog::kTicksPerRev), steps);
    d.cancel();
  });
  EXPECT_EQ(duringCalibration, dialog::kCaptionAbort);
  EXPECT_NE(whileRunning, "idle");
  EXPECT_FALSE(okDuring) << "OK and Cancel are disabled while calibrating";
  EXPECT_EQ(afterAbort, dialog::kCaptionCalibrate);
  EXPECT_EQ(modeAfterAbort, "idle");
  EXPECT_TRUE(okAfter);
  EXPECT_EQ(simulator_->state().stepsPerRev, steps);
}

TEST_F(SettingsWithSimulator, OkSendsTheChangedHomePositionAndStoresTheFlags) {
  const int result = openDialog([&](QtDialog& d) {
    // Only the home position is changed. The park position keeps its 271.25, which shows that OK
    // does not disturb a value the user left alone.
    control<QDoubleSpinBox>(d, dialog::kHomePosition)->setValue(42.5);
    test::userClick(d.controls().widget(dialog::kHomeOnPark));
    test::userClick(d.controls().widget(dialog::kOk));
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(facade_->log().accepted);
  EXPECT_NEAR(simulator_->state().homeAz, 42.5, 1e-6);
  EXPECT_NEAR(simulator_->state().parkAz, 271.25, 1e-6);
  // This flag is checked in the stored settings instead of the controller. The fallback is 0, so
  // reading 1 means that it was really written.
  EXPECT_EQ(loaded_->settings()->readInt("Orv-Dome", "HomeOnPark", 0), 1);
}

TEST_F(SettingsWithSimulator, APanIdTheControllerRefusesIsReportedInAMessageBox) {
  bool buttonEnabled = false;
  openDialog([&](QtDialog& d) {
    // The fault spoils one reply only, so it is set right before the click; set any earlier,
    // another command could use it up.
    ASSERT_TRUE(simulator_->setFault("wrong", "1x"));  // the answer to the PAN ID command
    test::userClick(d.controls().widget(dialog::kSetPanId));
    buttonEnabled = enabled(d, dialog::kSetPanId);
    d.cancel();
  });
  ASSERT_EQ(facade_->log().messages.size(), 1u);
  EXPECT_EQ(facade_->log().messages[0].title, dialog::kTitleSetPanId);
  EXPECT_EQ(facade_->log().messages[0].text, std::string(dialog::kTextSetPanIdError) + "3");
  // The button must be usable again after the failure, so that the user can try another PAN ID.
  EXPECT_TRUE(buttonEnabled);
}

TEST(SettingsProgram, ScreenshotRunSavesTheFilledDialogAndCancels) {
  test::ScratchFolder folder;
  test::ScopedEnv home("HOME", folder.path().string());
  SessionOptions options;
  options.pluginPath = ORVDOME_PLUGIN_PATH;  // the description is found beside it
  options.screenshotPath = folder.file("dialog.png");
  options.dialog.timerIntervalMs = 30;
  // No port is given because the session provides its own simulator.
  options.simulator = true;
  std::ostringstream out, err;
  EXPECT_EQ(runSettingsSession(options, out, err), kExitOk) << err.str();
  // No script closes the dialog here: the screenshot run has to do so itself, and it reports that
  // as a cancel with a successful exit code.
  EXPECT_NE(out.str().find("Cancelled"), std::string::npos) << out.str();
  const QImage picture(QString::fromStdString(options.screenshotPath));
  // QImage is null when the file is missing or cannot be decoded, so this covers both before the
  // size is checked.
  ASSERT_FALSE(picture.isNull());
  EXPECT_GT(picture.width(), 600);
  EXPECT_GT(picture.height(), 400);
}

// A settings write the controller does not answer is told, with exit 3, instead of "applied".
TEST(SettingsProgram, AWriteWithoutAnAnswerIsToldAndExitsWithThree) {
  test::ScratchFolder folder;
  test::ScopedEnv home("HOME", folder.path().string());
  sim::Options simOptions;
  simOptions.log = [](const std::string&) {};
  sim::Simulator simulator(simOptions);
  SessionOptions options;
  options.port = simulator.start();
  options.settingsPath = folder.file("settings.ini");
  options.pluginPath = ORVDOME_PLUGIN_PATH;
  // Ten minutes, far longer than the test runs. A tick could send a command of its own and take
  // the silenced reply meant for the write.
  options.dialog.timerIntervalMs = 600000;  // no tick between the fault and OK
  options.dialog.onExec = [&simulator](QtDialog& d) {
    // The next reply is the one to OK's first write, the direction.
    EXPECT_TRUE(simulator.setFault("silence", "1x"));
    test::userClick(d.controls().widget(dialog::kOk));
  };
  std::ostringstream out, err;
  // One lost answer out of twelve is enough to turn the whole run into a failure, and the message
  // names the setting concerned.
  EXPECT_EQ(runSettingsSession(options, out, err), kExitFailed) << err.str();
  EXPECT_EQ(out.str().find("OK: the settings were applied"), std::string::npos) << out.str();
  EXPECT_NE(err.str().find("error: the controller did not answer 1 of the 12 settings writes: "
                           "needReverse\n"),
            std::string::npos)
      << err.str();
}

// SIGTERM or SIGHUP while a calibration runs in the dialog, also twice: the dialog is
// cancelled, which stops the calibration, the link ends, and the program says so with 130.
TEST(SettingsProgram, AnEndingSignalStopsTheDomeAndCancelsTheDialog) {
  // Two signals, each sent once and twice, give four runs, every one with its own simulator so
  // that no dome state carries over.
  for (const int number : {SIGTERM, SIGHUP}) {
    for (const int times : {1, 2}) {
      SCOPED_TRACE(std::string(strsignal(number)) + " x" + std::to_string(times));
      test::ScratchFolder folder;
      test::ScopedEnv home("HOME", folder.path().string());
      sim::Options simOptions;
      simOptions.log = [](const std::string&) {};
      sim::Simulator simulator(simOptions);  // at the real speed: a calibration takes long
      SessionOptions options;
      options.port = simulator.start();
      options.settingsPath = folder.file("settings.ini");
      options.pluginPath = ORVDOME_PLUGIN_PATH;
      bool calibrating = false;
      options.dialog.onExec = [&](QtDialog& d) {
        test::userClick(d.controls().widget(dialog::kCalibrate));
        calibrating = std::string(simulator.state().mode) == "calibrating";
        // raise() returns after the signal's handler has run, so the second signal arrives while
        // this script still holds the GUI thread. The script does not close the dialog; that has
        // to follow from the signal.
        for (int i = 0; i < times; ++i) std::raise(number);
      };
      std::ostringstream out, err;
      EXPECT_EQ(runSettingsSession(options, out, err), kExitInterrupted) << err.str();
      EXPECT_TRUE(calibrating);
      // Read after the session has ended, which works because the simulator belongs to the test
      // and outlives it.
      EXPECT_STREQ(simulator.state().mode, "idle");
      EXPECT_NE(err.str().find("interrupted by"), std::string::npos) << err.str();
    }
  }
}

// Failures exit with the code every host of ours gives them, and say why.
TEST(SettingsProgram, FailuresAreReportedWithTheirReasonAndCode) {
  test::ScratchFolder folder;
  test::ScopedEnv home("HOME", folder.path().string());
  // The options are filled by position: the first three are port, settings path and plug-in path,
  // and the last is the simulator flag. A member added in the middle of SessionOptions would shift
  // these rows.
  const struct {
    const char* what;
    SessionOptions options;
    int exitCode;
    std::string reason;
  } cases[] = {
      {"no plug-in", {"", "", folder.file("libNone.so"), "", "", {}}, kExitSetup,
       "does not exist"},
      {"no controller",
       {"TCP:127.0.0.1:1", folder.file("s.ini"), ORVDOME_PLUGIN_PATH, "", "", {}},
       kExitLinkFailed, "cannot link to the controller on TCP:127.0.0.1:1"},
      {"settings file a folder",
       {"TCP:127.0.0.1:1", folder.path().string(), ORVDOME_PLUGIN_PATH, "", "", {}}, kExitSetup,
       "the settings file " + folder.path().string() + " cannot be used: it is a folder"},
      {"no description",
       {"", "", ORVDOME_PLUGIN_PATH, folder.path().string(), "", {}, true}, kExitFailed,
       "cannot open the dialog description"},
      // Without --port or --simulator the stored port is linked; with none stored, that says so.
      {"no port stored",
       {"", folder.file("empty.ini"), ORVDOME_PLUGIN_PATH, "", "", {}, false}, kExitLinkFailed,
       "error: no port is stored yet: give --port NAME"},
      {"a network port that is no number",
       {"TCP:127.0.0.1:PORT", folder.file("s.ini"), ORVDOME_PLUGIN_PATH, "", "", {}}, kExitUsage,
       "error: --port: 'TCP:127.0.0.1:PORT' is not TCP:HOST:PORT with a port from 1 to 65535"},
  };
  // The codes also fix the order of the checks: a folder given as settings file and a malformed
  // port are reported as such, before any link is tried.
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(runSettingsSession(c.options, out, err), c.exitCode) << c.what;
    EXPECT_NE(err.str().find(c.reason), std::string::npos) << c.what << ": " << err.str();
  }
}

}  // namespace
}  // namespace orv::qthost
