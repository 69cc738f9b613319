// The dialog's events: dispatch, calibration with abort, the PAN ID change and its time-out,
// the motor defaults, the network change with its read-back, the check boxes, and the timer's
// presence test and precedence. Waits are stepped with the fake clock.
#include <string>
#include <vector>

#include "dialog_controls.h"
#include "dialog_fixture.h"

namespace orv::test {
namespace {

using namespace orv::x2::dialog;
using Requests = std::vector<std::string>;
using Message = std::pair<std::string, std::string>;

// Sends the driver one dialog event at a time and checks both sides of it: the requests that
// reached the serial link and the changes made to the fake controls. A test links, alters the
// controller or types into a control, then calls run(), which returns that event's requests.
// Calibrations and waits live on in the driver between events, so the tests step the clock and
// tick the timer to see them end. The list here is the tick with nothing pending and the shutter
// present, to which those tests return.
const Requests kLiveRefresh = {"o#", "k#", "K#", "F#"};

class DialogEventsTest : public DialogFixture {
 protected:
  // Runs one event and gives what it sent; the control log starts afresh.
  Requests run(const char* name) {
    // The log is cleared but the requests are not: whatever an earlier event() or terminateLink()
    // sent and nobody collected would be returned as this event's. Tests call sent() first where
    // such leftovers are possible.
    ui().clearLog();
    event(name);
    return sent();
  }
};

TEST_F(DialogEventsTest, UnknownNullOrIdleEventsDoNothing) {
  link();
  driver->uiEvent(nullptr, kEventTimer);
  driver->uiEvent(&ui(), nullptr);
  // Names are matched whole and with their case: a capital T or a trailing blank makes the name
  // unknown. Cancel is a known event but acts during a calibration, and none runs here.
  for (const char* name : {"bogus", "on_Timer", "on_timer ", kEventCancel}) event(name);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(ui().calls.empty());
}

TEST_F(DialogEventsTest, UnlinkedTickAndCalibrateSendNothing) {
  link();
  EXPECT_EQ(run(kEventCalibrate), (Requests{"t#", "c#"}));
  driver->terminateLink();
  sent();
  EXPECT_TRUE(run(kEventTimer).empty());
  EXPECT_TRUE(run(kEventCalibrate).empty()) << "no abort sent to an unlinked controller";
  EXPECT_TRUE(ui().calls.empty());
  // Linked again, the calibration is still the dialog's to poll (and to end).
  ASSERT_EQ(driver->establishLink(), 0);
  sent();
  const Requests tick = run(kEventTimer);
  // Stops the test before tick[1] is read from a shorter list. The size is a minimum because a
  // calibration that ends in this tick goes on to further requests.
  ASSERT_GE(tick.size(), 2u);
  EXPECT_EQ(tick[1], "m#") << "the calibration was forgotten while unlinked";
}

// The abort button, and Cancel should the host deliver it during a calibration, end the
// calibration alike: the steps per revolution read at the start are written back.
class AbortCalibration : public DialogEventsTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(AbortCalibration, RestoresTheSavedStepsAndTheButtons) {
  link();
  EXPECT_EQ(run(kEventCalibrate), (Requests{"t#", "c#"}));
  EXPECT_EQ(ui().describe(dialog::kOk), "disabled");
  EXPECT_EQ(ui().describe(kCancel), "disabled");
  EXPECT_EQ(ui().describe(kSetPanId), "disabled");
  EXPECT_EQ(ui().caption(kCalibrate), kCaptionAbort);

  // Differs from the 5000 read at the start, so the t5000# expected below cannot come from asking
  // the controller again.
  controller.steps = 4321;  // what a half-run calibration may leave in the controller
  // Each request joins the control log, so the order across both boundaries shows.
  auto answer = host.serial->responder;
  // The old responder is kept by value in the capture; calling through the member instead would
  // call this lambda again without end.
  host.serial->responder = [this, answer](const std::string& request) {
    ui().calls.push_back("send " + request);
    return answer(request);
  };
  EXPECT_EQ(run(GetParam()), (Requests{"a#", "g#", "t5000#"}));
  // The three buttons are enabled before a# goes out, the caption and the steps field change after
  // g#, and the write-back comes last. The merged log is needed because requests and control calls
  // are otherwise kept in separate lists.
  EXPECT_EQ(ui().calls, (Requests{"setEnabled pushButtonOK 1", "setEnabled pushButtonCancel 1",
                                  "setEnabled pushButton_2 1", "send a#", "send g#",
                                  "setText pushButton Calibrate",
                                  "setPropertyInt ticksPerRev value 5000", "send t5000#"}));
  EXPECT_EQ(ui().describe(dialog::kOk), "enabled");
  EXPECT_EQ(ui().describe(kCancel), "enabled");
  EXPECT_EQ(ui().describe(kSetPanId), "enabled");
  EXPECT_EQ(ui().caption(kCalibrate), kCaptionCalibrate);
  EXPECT_EQ(ui().intValue(kTicksPerRev), 5000);
  EXPECT_EQ(controller.steps, 5000);
  EXPECT_EQ(run(kEventTimer), kLiveRefresh) << "the aborted calibration is not polled";
}

INSTANTIATE_TEST_SUITE_P(ByButton, AbortCalibration,
                         ::testing::Values(kEventCalibrate, kEventCancel));

TEST_F(DialogEventsTest, CalibrationPollsUntilItCompletesThenTheTickGoesOn) {
  controller.movePolls = 2;
  link();
  run(kEventCalibrate);
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "m#"}));
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "m#"}));
  // Covers the second tick alone, since run() cleared the log before it.
  EXPECT_TRUE(ui().calls.empty());
  // The third poll finds the calibration finished, and the same tick completes it: s12.50# carries
  // the home position of 12.5 degrees, t# reads the new steps, and the rest of the live refresh
  // follows. o# is not repeated because it opened the tick.
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "m#", "s12.50#", "t#", "t#", "k#", "K#", "F#"}));
  // Buttons and caption come back first, then the measured steps, then the live values.
  const Requests ended = {"setEnabled pushButtonOK 1",
                          "setEnabled pushButtonCancel 1",
                          "setText pushButton Calibrate",
                          "setEnabled pushButton_2 1",
                          "setPropertyInt ticksPerRev value 5120",
                          "setPropertyString domeBatteryLevel text 12.50 V",
                          "setPropertyString shutterBatteryLevel text 11.25 V",
                          std::string("setPropertyString rainStatus text ") + kNotRainingText};
  EXPECT_EQ(ui().calls, ended);
  EXPECT_EQ(ui().caption(kCalibrate), kCaptionCalibrate);
  EXPECT_EQ(ui().intValue(kTicksPerRev), 5120);
  for (const char* control : {dialog::kOk, kCancel, kSetPanId})
    EXPECT_EQ(ui().describe(control), "enabled") << control;
  EXPECT_TRUE(ui().messages.empty());
  EXPECT_EQ(run(kEventTimer), kLiveRefresh) << "the ended calibration is not polled";
}

TEST_F(DialogEventsTest, AFailedCalibrationPollShowsItsCodeAndEndsTheCalibration) {
  controller.movePolls = 0;
  link();
  run(kEventCalibrate);
  // Silenced after the start, so the t# that saves the steps was still answered and the one after
  // the calibration is lost.
  controller.silent = "t";
  // The tick stops at the unanswered t#: no second read and no live refresh follow in it.
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "m#", "s12.50#", "t#"}));
  // Code 5 is what a request without an answer gives, against 3 for an empty reply in the next
  // test.
  EXPECT_EQ(ui().messages,
            (std::vector<Message>{{"Orv-Dome Calibrate", "Error calibrating dome : Error 5"}}));
  for (const char* control : {dialog::kOk, kCancel, kSetPanId})
    EXPECT_EQ(ui().describe(control), "enabled") << control;
  EXPECT_EQ(ui().caption(kCalibrate), kCaptionCalibrate);
  EXPECT_EQ(run(kEventTimer), kLiveRefresh) << "the failed calibration is not polled";
}

TEST_F(DialogEventsTest, ARefusedPanIdShowsTheCodeAndStartsNoWait) {
  link();
  ui().enterInt(kPanId, 0x2222);
  controller.empty = "q";
  // The typed number goes out as four hexadecimal digits, 0x2222 as q2222#.
  EXPECT_EQ(run(kEventSetPanId), (Requests{"q2222#"}));
  EXPECT_EQ(ui().messages,
            (std::vector<Message>{{"Orv-Dome Set PanID", "Error setting Xbee PAN ID : Error 3"}}));
  // The button is disabled when a wait begins, so the absence of setEnabled calls means none
  // began.
  EXPECT_TRUE(ui().callsOf("setEnabled").empty());
  EXPECT_EQ(run(kEventTimer), kLiveRefresh) << "no wait for the refused ID";
}

TEST_F(DialogEventsTest, PanIdWaitEndsWhenTheShutterReportsTheNewId) {
  link();
  ui().enterInt(kPanId, 0x2222);
  EXPECT_EQ(run(kEventSetPanId), (Requests{"q2222#"}));
  EXPECT_EQ(ui().describe(kSetPanId), "disabled");

  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "Q#"})) << "the wait holds back the live refresh";
  controller.shutterPanId = 0x2222;
  controller.empty = "K";  // the shutter's battery cannot be read: cut-off -1, read twice
  // The matching ID ends the wait within the same tick, and the shutter's motor values and both
  // batteries are read at once. The ID field keeps what was typed, as no q# is sent.
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "Q#", "R#", "E#", "k#", "K#", "k#", "K#"}));
  EXPECT_EQ(ui().describe(kSetPanId), "enabled");
  EXPECT_EQ(ui().text(kShutterBatteryLevel), "--");
  EXPECT_EQ(ui().describe(kLowShutterCutOff), "enabled; double value=-1");
  EXPECT_EQ(ui().intValue(kShutterSpeed), 600);
  EXPECT_EQ(ui().intValue(kShutterAcceleration), 700);
  EXPECT_EQ(ui().intValue(kPanId), 0x2222);
  controller.empty = "";
  EXPECT_EQ(run(kEventTimer), kLiveRefresh) << "the wait is over";
}

TEST_F(DialogEventsTest, PanIdWaitTimesOutAtTheFirstTickAfterFifteenSeconds) {
  link();
  ui().enterInt(kPanId, 0x2222);
  run(kEventSetPanId);
  // Three different IDs, one typed, one kept by the rotator and one held by the shutter, show
  // which the field takes at the end: 0x0BAD, from the q# of the last waiting tick.
  controller.panId = 0x0BAD;  // the rotator did not keep it
  controller.shutterPanId = 0x1111;

  // The limit must be passed, not just reached: at 15.000 s the wait goes on, at 15.001 s it ends.
  clock.advanceSeconds(15.0);
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "Q#"}));
  EXPECT_TRUE(ui().messages.empty());

  clock.advanceMs(1);
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "Q#", "q#"}));
  EXPECT_EQ(ui().messages,
            (std::vector<Message>{{"Orv-Dome Set PanID", "Timeout setting Xbee PAN ID"}}));
  EXPECT_EQ(ui().describe(kSetPanId), "enabled");
  EXPECT_EQ(ui().intValue(kPanId), 0x0BAD);
  EXPECT_EQ(run(kEventTimer), kLiveRefresh);
  EXPECT_TRUE(ui().messages.empty());
}

TEST_F(DialogEventsTest, NetworkWithDhcpIsReadBackOnceAfterFiveSeconds) {
  link();
  ui().check(kUseDhcp, true);
  EXPECT_EQ(run(kEventApplyNetwork), (Requests{"w1#", "b#"}));

  clock.advanceSeconds(5.0);
  EXPECT_EQ(run(kEventTimer), (Requests{"o#"})) << "the wait holds back the live refresh";
  clock.advanceMs(1);
  controller.misanswered = "j";  // a read-back shows whatever the getter leaves
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "w#", "j#", "p#", "u#"}));
  EXPECT_EQ(ui().describe(kIpAddress), "disabled; text=192.168.1.20");
  EXPECT_EQ(ui().describe(kSubnetMask), "disabled; text=255.255.255.0");
  EXPECT_EQ(ui().describe(kGatewayIp), "disabled; text=192.168.1.1");
  EXPECT_EQ(run(kEventTimer), kLiveRefresh);
}

TEST_F(DialogEventsTest, NetworkWithFixedAddressSendsTheTypedTexts) {
  link();
  ui().check(kUseDhcp, false);
  ui().type(kIpAddress, "10.0.0.5");
  ui().type(kSubnetMask, "255.0.0.0");
  ui().type(kGatewayIp, "");
  // An empty gateway is refused by the controller model rather than sent as the query "u#".
  EXPECT_EQ(run(kEventApplyNetwork), (Requests{"w0#", "j10.0.0.5#", "p255.0.0.0#", "b#"}));
  // The controller restarts its network: five seconds from the press, then one read-back.
  clock.advanceSeconds(5.0);
  EXPECT_EQ(run(kEventTimer), (Requests{"o#"}));
  clock.advanceMs(1);
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "w#", "j#", "p#", "u#"}));
}

TEST_F(DialogEventsTest, AnAddressTextThatFillsTheBufferIsCutAtItsEnd) {
  link();
  // The fake control then fills the buffer without a closing null, so the end of the text must
  // come from the buffer: of the 300 characters typed, 255 are sent.
  ui().terminateStrings = false;
  ui().type(kIpAddress, std::string(300, '1'));
  ui().type(kSubnetMask, "255.0.0.0");
  ui().type(kGatewayIp, "10.0.0.1");
  const Requests sentNow = run(kEventApplyNetwork);
  ASSERT_EQ(sentNow.size(), 5u);
  EXPECT_EQ(sentNow[1], "j" + std::string(255, '1') + "#");
}

TEST_F(DialogEventsTest, WithoutShutterALinkedTickOnlyAsksForThePresence) {
  // Set before link(), so the driver already knows there is no shutter; otherwise the first tick
  // would clear the shutter's fields, as in the test where it goes away.
  controller.shutter = false;
  link();
  EXPECT_EQ(run(kEventTimer), (Requests{"o#"}));
  EXPECT_TRUE(ui().calls.empty());
}

TEST_F(DialogEventsTest, AShutterThatAppearsGetsItsMotorFieldsThenTheLiveRefresh) {
  controller.shutter = false;
  link();
  controller.shutter = true;
  // The answer to o# now differs from what the driver knew, so V#, R#, E# and I# come first, and
  // the live refresh follows without a second o#.
  EXPECT_EQ(run(kEventTimer), (Requests{"o#", "V#", "R#", "E#", "I#", "k#", "K#", "F#"}));
  EXPECT_EQ(ui().caption(kShutterPresentLabel), kShutterPresentText);
  EXPECT_EQ(ui().describe(kShutterSpeed), "enabled; int value=600");
  EXPECT_EQ(ui().describe(kShutterAcceleration), "enabled; int value=700");
  // The controller counts in milliseconds and the dialog in seconds: 90000 is shown as 90.
  EXPECT_EQ(ui().describe(kShutterWatchdog), "enabled; int value=90");
  // An empty description means the control was not touched: neither the restore button nor the
  // cut-off is updated when a shutter appears.
  EXPECT_EQ(ui().describe(kRestoreShutterMotor), "");
  EXPECT_EQ(ui().describe(kLowShutterCutOff), "");
  EXPECT_EQ(run(kEventTimer), kLiveRefresh) << "the shutter is refreshed from now on";
}

TEST_F(DialogEventsTest, AShutterThatGoesAwayIsClearedAndNotRefreshed) {
  link();
  controller.shutter = false;
  // One o# is enough: the shutter's fields and battery are reset without asking, and the rest of
  // the tick is skipped.
  EXPECT_EQ(run(kEventTimer), (Requests{"o#"}));
  const Requests cleared = {std::string("setText shutterPresent ") + kNoShutterText,
                            "setPropertyInt shutterSpeed value 0",
                            "setPropertyInt shutterAcceleration value 0",
                            "setPropertyInt shutterWatchdog value 0",
                            "setEnabled shutterSpeed 0",
                            "setEnabled shutterAcceleration 0",
                            "setEnabled shutterWatchdog 0",
                            "setPropertyString shutterBatteryLevel text --"};
  EXPECT_EQ(ui().calls, cleared) << "the values are cleared, then the fields disabled";
  EXPECT_EQ(ui().caption(kShutterPresentLabel), kNoShutterText);
  for (const char* control : {kShutterSpeed, kShutterAcceleration, kShutterWatchdog})
    EXPECT_EQ(ui().describe(control), "disabled; int value=0") << control;
  EXPECT_EQ(ui().text(kShutterBatteryLevel), "--");
  EXPECT_EQ(run(kEventTimer), (Requests{"o#"})) << "no refresh for the missing shutter";
  EXPECT_TRUE(ui().calls.empty()) << "cleared once";
}

TEST_F(DialogEventsTest, LiveRefreshShowsBatteriesAndRain) {
  link();
  struct Case {
    std::string shutterBattery;
    std::string rainEmpty;  // "F" makes the rain sensor fail
    int rainSensor;
    Requests sent;
    std::string dome, shutter, rain;
  };
  // In the second row a cut-off of 50, or 0.50 V, makes the tick read both batteries again, though
  // the voltage of 11.25 V is shown. In the third the voltage is -1.00 V with an ordinary cut-off,
  // so there is no second read and the voltage shows as two dashes.
  const Case cases[] = {
      {"1125,1050", "", 0, kLiveRefresh, "12.50 V", "11.25 V", kNotRainingText},
      {"1125,50", "", 1, {"o#", "k#", "K#", "k#", "K#", "F#"}, "12.50 V", "11.25 V", kRainingText},
      {"-100,1050", "F", 0, kLiveRefresh, "12.50 V", "--", "--"},
  };
  for (const Case& c : cases) {
    controller.shutterBattery = c.shutterBattery;
    controller.empty = c.rainEmpty;
    controller.rainSensor = c.rainSensor;
    EXPECT_EQ(run(kEventTimer), c.sent) << c.shutterBattery;
    EXPECT_EQ(ui().text(kDomeBatteryLevel), c.dome) << c.shutterBattery;
    EXPECT_EQ(ui().text(kShutterBatteryLevel), c.shutter) << c.shutterBattery;
    EXPECT_EQ(ui().text(kRainStatus), c.rain) << c.shutterBattery;
    EXPECT_TRUE(ui().callsOf("setPropertyDouble").empty()) << "cut-offs are not refreshed";
  }
}

TEST_F(DialogEventsTest, MotorDefaultButtonsShowWhatTheControllerRestored) {
  link();
  // The defaults are read back rather than assumed: 900 and 1000 differ from the 800 and 1200 the
  // controller began with.
  EXPECT_EQ(run(kEventRestoreDomeMotor), (Requests{"d#", "t#", "r#", "e#"}));
  EXPECT_EQ(ui().intValue(kTicksPerRev), 5000);
  EXPECT_EQ(ui().intValue(kRotationSpeed), 900);
  EXPECT_EQ(ui().intValue(kRotationAcceleration), 1000);

  // Speed and acceleration are each read twice, once in either order, and the watchdog's I# is
  // absent.
  EXPECT_EQ(run(kEventRestoreShutterMotor), (Requests{"D#", "E#", "R#", "R#", "E#"}));
  EXPECT_EQ(ui().intValue(kShutterSpeed), 650);
  EXPECT_EQ(ui().intValue(kShutterAcceleration), 750);
  EXPECT_EQ(ui().describe(kShutterWatchdog), "") << "the watchdog is not refreshed";
}

TEST_F(DialogEventsTest, CheckBoxesChangeTheirControlsWithoutAsking) {
  link();
  ui().check(kRainFileCheck, false);
  // event() is used instead of run(), so requests pile up and the single check at the end covers
  // the whole test.
  event(kEventRainFileChanged);
  EXPECT_EQ(ui().text(kFilePath), "When on, written to " + rainFile.string());
  ui().check(kRainFileCheck, true);
  event(kEventRainFileChanged);
  EXPECT_EQ(ui().text(kFilePath), rainFile.string());
  EXPECT_TRUE(dome->rainStatusFileEnabled()) << "the controller's logging changes on OK only";
  // Without a home folder there is no path to show: the label says so.
  dome->rainStatusFileName() = "";
  event(kEventRainFileChanged);
  EXPECT_EQ(ui().text(kFilePath), "No home folder: the rain status file cannot be written");

  ui().check(kUseDhcp, true);
  event(kEventDhcpChanged);
  for (const char* control : {kIpAddress, kSubnetMask, kGatewayIp})
    EXPECT_EQ(ui().enabled(control), false) << control;
  ui().check(kUseDhcp, false);
  event(kEventDhcpChanged);
  for (const char* control : {kIpAddress, kSubnetMask, kGatewayIp})
    EXPECT_EQ(ui().enabled(control), true) << control;
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace orv::test
