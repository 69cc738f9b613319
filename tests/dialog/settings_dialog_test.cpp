// The settings dialog: obtaining and releasing the loader, filling the controls linked and
// unlinked, applying and storing on OK, and nothing on Cancel.
#include <string>
#include <vector>

#include "dialog_controls.h"
#include "dialog_fixture.h"
#include "result_codes.h"

namespace orv::test {
namespace {

using namespace orv::dialog;
using Controls = std::map<std::string, std::string>;
using Requests = std::vector<std::string>;

// Opens the settings dialog on a fake loader and checks the whole round: what the controls show,
// what is asked while they are filled, and what OK sends and stores. openDialog() takes its
// snapshot of controls and requests before the test's own callback types values or delivers
// events, so shown and sentWhileFilling hold the fill alone, and sent() afterwards gives what
// followed. Expected states are maps from a control to its description, built from shared base
// maps and changed per test. Tests link first where requests are expected, since an unlinked
// driver sends none here.
std::string caption(const char* text) { return std::string("caption=") + text; }
std::string textOf(const std::string& text) { return "text=" + text; }

class SettingsDialogTest : public DialogFixture {
 protected:
  // The controls filled the same way with or without a link (the stored flags as set up).
  Controls withStoredFlags(Controls controls) const {
    // insert() leaves a key that is already in the map as it is, so a state passed in would win
    // over these. The two homing flags follow the fixture's SetUp: HomeOnPark is stored as 1 and
    // HomeOnUnpark is not stored, hence 0.
    controls.insert({
        {kHomeOnPark, "checked=1"},
        {kHomeOnUnpark, "checked=0"},
        {kCloseShutterBeforePark, "disabled"},
        {kShutterLink, "disabled"},
        {kRainFileCheck, "checked=1"},
        {kFilePath, textOf(rainFile.string())},
    });
    return controls;
  }

  // Linked, shutter present, the controller as the dialog fixture sets it up.
  Controls linkedWithShutter() const {
    // Values are in the dialog's units, not the controller's: the PAN ID 0x1A2B is 4096 + 2560 +
    // 32 + 11 = 6699, a cut-off of 1050 is 10.5 V and a watchdog of 90000 ms is 90 s. A
    // description lists just what was set on the control, which is why the rotator's cut-off,
    // neither enabled nor disabled by the linked fill, has no such word.
    return withStoredFlags({
        {kHomePosition, "enabled; double value=12.5"},
        {kParkPosition, "enabled; double value=180"},
        {kNeedReverse, "enabled; checked=0"},
        {kTicksPerRev, "enabled; int value=5000"},
        {kRotationSpeed, "enabled; int value=800"},
        {kRotationAcceleration, "enabled; int value=1200"},
        {kRestoreDomeMotor, "enabled"},
        {kShutterSpeed, "enabled; int value=600"},
        {kShutterAcceleration, "enabled; int value=700"},
        {kRestoreShutterMotor, "enabled"},
        {kShutterWatchdog, "enabled; int value=90"},
        {kLowShutterCutOff, "enabled; double value=10.5"},
        {kShutterPresentLabel, caption(kShutterPresentText)},
        {kPanId, "enabled; int value=6699"},
        {kSetPanId, "enabled"},
        {kLowDomeCutOff, "double value=11"},
        {kDomeBatteryLevel, "text=12.50 V"},
        {kShutterBatteryLevel, "text=11.25 V"},
        {kRainAction, "index=2"},
        {kRainStatus, textOf(kNotRainingText)},
        {kMacAddress, "text=00:11:22:33:44:55"},
        {kUseDhcp, "checked=0"},
        {kIpAddress, "enabled; text=192.168.1.20"},
        {kSubnetMask, "enabled; text=255.255.255.0"},
        {kGatewayIp, "enabled; text=192.168.1.1"},
        {kCalibrate, "enabled"},
    });
  }
};

TEST_F(SettingsDialogTest, LinkedWithShutterFillsEveryControlFromTheController) {
  link();
  EXPECT_EQ(openDialog(false), 0);
  // Whole maps are compared, so a control the fill touches by mistake fails the test as surely as
  // one it forgets.
  EXPECT_EQ(shown, linkedWithShutter());
  // The answer to o# decides whether the shutter is asked at all: the test without a shutter
  // expects the same list with H#, R#, E#, I# and K# left out.
  EXPECT_EQ(sentWhileFilling,
            (Requests{"o#", "H#", "y#", "t#", "r#", "e#", "R#", "E#", "I#", "q#", "k#",
                      "K#", "n#", "F#", "f#", "w#", "j#", "p#", "u#", "i#", "l#"}));
}

TEST_F(SettingsDialogTest, LinkedFillEnablesTheControlsInItsOrder) {
  link();
  openDialog(false);
  // The first two controls are disabled with or without a link. The order is checked apart from
  // the values because the snapshot, a sorted map, does not keep it.
  const Requests expected = {"setEnabled checkBox_3 0",
                             "setEnabled comboBox_2 0",
                             "setEnabled homePosition 1",
                             "setEnabled parkPosition 1",
                             "setEnabled needReverse 1",
                             "setEnabled ticksPerRev 1",
                             "setEnabled rotationSpeed 1",
                             "setEnabled rotationAcceletation 1",
                             "setEnabled pushButton_3 1",
                             "setEnabled shutterSpeed 1",
                             "setEnabled shutterAcceleration 1",
                             "setEnabled pushButton_4 1",
                             "setEnabled shutterWatchdog 1",
                             "setEnabled lowShutBatCutOff 1",
                             "setEnabled panID 1",
                             "setEnabled pushButton_2 1",
                             "setEnabled IPAddress 1",
                             "setEnabled SubnetMask 1",
                             "setEnabled GatewayIP 1",
                             "setEnabled pushButton 1"};
  EXPECT_EQ(ui().callsOf("setEnabled"), expected);
}

TEST_F(SettingsDialogTest, LinkedWithoutShutterClearsTheShutterControls) {
  controller.shutter = false;
  link();
  EXPECT_EQ(openDialog(false), 0);
  // Starts from the full state and overwrites the seven controls that differ, so the rotator,
  // radio, rain and network controls must be the same as with a shutter.
  Controls expected = linkedWithShutter();
  expected[kShutterSpeed] = "disabled; int value=0";
  expected[kShutterAcceleration] = "disabled; int value=0";
  expected[kShutterWatchdog] = "disabled; int value=0";
  expected[kRestoreShutterMotor] = "disabled";
  expected[kLowShutterCutOff] = "disabled; double value=0";
  expected[kShutterPresentLabel] = caption(kNoShutterText);
  expected[kShutterBatteryLevel] = "text=--";
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(sentWhileFilling, (Requests{"o#", "y#", "t#", "r#", "e#", "q#", "k#", "n#", "F#", "f#",
                                        "w#", "j#", "p#", "u#", "i#", "l#"}));
}

TEST_F(SettingsDialogTest, UnlinkedDisablesAndShowsTheCachedPositionsWithoutAsking) {
  // The link is made and closed again first: the positions 12.5 and 180 expected below were learnt
  // then and are shown from the driver's memory.
  link();
  driver->terminateLink();
  sent();
  EXPECT_EQ(openDialog(false), 0);
  const Controls expected = withStoredFlags({
      {kHomePosition, "disabled; double value=12.5"},
      {kParkPosition, "disabled; double value=180"},
      {kNeedReverse, "disabled"},
      {kTicksPerRev, "disabled"},
      {kRotationSpeed, "disabled"},
      {kRotationAcceleration, "disabled"},
      {kShutterSpeed, "disabled"},
      {kShutterAcceleration, "disabled"},
      {kShutterWatchdog, "disabled"},
      {kLowDomeCutOff, "disabled"},
      {kLowShutterCutOff, "disabled"},
      {kRainAction, "disabled"},
      {kDomeBatteryLevel, "text=--"},
      {kShutterBatteryLevel, "text=--"},
      {kPanId, "disabled; int value=0"},
      {kSetPanId, "disabled"},
      {kCalibrate, "disabled"},
      {kRestoreDomeMotor, "disabled"},
      {kRestoreShutterMotor, "disabled"},
      {kDomePointingError, "text=--"},
      {kRainStatus, "text=--"},
      {kUseDhcp, "disabled"},
      {kMacAddress, "text="},
      {kIpAddress, "disabled; text="},
      {kSubnetMask, "disabled; text="},
      {kGatewayIp, "disabled; text="},
      {kApplyNetwork, "disabled"},
  });
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(sentWhileFilling.empty());
  EXPECT_TRUE(probe->hasShutter()) << "a failed presence query keeps what was known";
}

// What a failing or unusual controller answer shows when the dialog opens.
struct OpeningCase {
  // Becomes part of the test's name through the generator after the table, so it must be unique
  // and consist of letters, digits and underscores.
  const char* name;
  void (*tweak)(FakeController&);
  Controls expected;  // only these controls are compared
};

class OpeningWithControllerAnswers : public SettingsDialogTest,
                                     public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(OpeningWithControllerAnswers, ShowsWhatTheControlTableSays) {
  link();
  // Applied after link(), so the link is made with a normal controller and the change first meets
  // the fill.
  GetParam().tweak(controller);
  openDialog(false);
  // shown[control] gives an empty string for a control that was not touched, so a missing control
  // fails the comparison instead of throwing.
  for (const auto& [control, state] : GetParam().expected)
    EXPECT_EQ(shown[control], state) << control;
}

// An unanswered K# spoils just the shutter's half, with a cut-off of -1, but an unanswered k#
// leaves both batteries at 0 although K is not silenced. The dome's voltage keeps its sign, -150
// giving -1.50 V, while the live refresh shows a negative shutter voltage as two dashes. A text
// with the wrong reply code is emptied here, and DHCP disables the address fields without clearing
// them.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpeningWithControllerAnswers,
    ::testing::Values(OpeningCase{"ShutterBatteryUnreadable",
                                  [](FakeController& c) { c.silent = "K"; },
                                  {{kShutterBatteryLevel, "text=--"},
                                   {kLowShutterCutOff, "enabled; double value=-1"},
                                   {kDomeBatteryLevel, "text=12.50 V"}}},
                      OpeningCase{"NegativeDomeVoltageHasNoSignTest",
                                  [](FakeController& c) { c.domeBattery = "-150,1100"; },
                                  {{kDomeBatteryLevel, "text=-1.50 V"}}},
                      OpeningCase{"BatteriesUnreadable",
                                  [](FakeController& c) { c.silent = "k"; },
                                  {{kDomeBatteryLevel, "text=0.00 V"},
                                   {kShutterBatteryLevel, "text=0.00 V"},
                                   {kLowDomeCutOff, "double value=0"},
                                   {kLowShutterCutOff, "enabled; double value=0"}}},
                      OpeningCase{"PanIdUnreadable",
                                  [](FakeController& c) { c.empty = "q"; },
                                  {{kPanId, "enabled; int value=0"}}},
                      OpeningCase{"Raining",
                                  [](FakeController& c) { c.rainSensor = 1; },
                                  {{kRainStatus, textOf(kRainingText)}}},
                      OpeningCase{"RainSensorFails",
                                  [](FakeController& c) { c.empty = "F"; },
                                  {{kRainStatus, "text=--"}}},
                      OpeningCase{"MisansweredTextsAreEmptied",
                                  [](FakeController& c) { c.misanswered = "fj"; },
                                  {{kMacAddress, "text="}, {kIpAddress, "enabled; text="}}},
                      OpeningCase{"DhcpDisablesButStillShowsTheAddresses",
                                  [](FakeController& c) { c.dhcp = true; },
                                  {{kUseDhcp, "checked=1"},
                                   {kIpAddress, "disabled; text=192.168.1.20"},
                                   {kSubnetMask, "disabled; text=255.255.255.0"},
                                   {kGatewayIp, "disabled; text=192.168.1.1"}}},
                      OpeningCase{"ReversedDirectionIsChecked",
                                  [](FakeController& c) { c.reversed = true; },
                                  {{kNeedReverse, "enabled; checked=1"}}}),
    [](const ::testing::TestParamInfo<OpeningCase>& p) { return p.param.name; });

TEST_F(SettingsDialogTest, OkSendsEveryValueInOrderAndStoresTheThreeSettings) {
  link();
  const int result = openDialog(true, [](FakeDialogControls& c) {
    c.enterInt(kTicksPerRev, 6000);
    c.enterDouble(kHomePosition, 33.333);
    c.enterDouble(kParkPosition, 270.0);
    c.enterInt(kRotationSpeed, 850);
    c.enterInt(kRotationAcceleration, 1250);
    c.enterInt(kShutterSpeed, 610);
    c.enterInt(kShutterAcceleration, 720);
    c.enterInt(kShutterWatchdog, 120);
    c.enterDouble(kLowDomeCutOff, 9.2);
    c.enterDouble(kLowShutterCutOff, 12.0);
    c.select(kRainAction, 1);
    c.check(kHomeOnPark, false);
    c.check(kHomeOnUnpark, true);
    c.check(kNeedReverse, true);
    c.check(kRainFileCheck, false);
    // Drops the fill and the typing from the log, so that what remains is how OK reads the
    // controls.
    c.clearLog();
  });
  EXPECT_EQ(result, 0);
  // Units are converted back: 33.333 becomes i33.33#, 120 s becomes I120000# and 12.0 V becomes
  // K1200#. For 9.2 V rounding matters, as 9.2 * 100 in doubles falls just short of 920 and a
  // plain cut to an integer would send k919#. H# comes last, after the shutter's settings.
  EXPECT_EQ(sent(), (Requests{"y1#", "i33.33#", "l270.00#", "t6000#", "r850#", "e1250#", "k920#",
                              "K1200#", "n1#", "R610#", "E720#", "I120000#", "H#"}));
  // Reading and sending follow different orders: needReverse is read next to last, yet y1# is the
  // first request. Each control is read once.
  EXPECT_EQ(
      ui().calls,
      (Requests{"propertyInt ticksPerRev value", "propertyDouble homePosition value",
                "propertyDouble parkPosition value", "propertyInt rotationSpeed value",
                "propertyInt rotationAcceletation value", "propertyInt shutterSpeed value",
                "propertyInt shutterAcceleration value", "propertyInt shutterWatchdog value",
                "propertyDouble lowRotBatCutOff value", "propertyDouble lowShutBatCutOff value",
                "currentIndex comboBox", "isChecked homeOnPark", "isChecked homeOnUnpark",
                "isChecked needReverse", "isChecked checkBox"}));
  // All three flags start with the opposite value, in the store or by default, so each check below
  // shows a real change.
  EXPECT_EQ(host.settings->calls,
            (Requests{"writeInt Orv-Dome/HomeOnPark", "writeInt Orv-Dome/HomeOnUnpark",
                      "writeInt Orv-Dome/LogRainStatus"}));
  EXPECT_EQ(host.settings->ints["Orv-Dome/HomeOnPark"], 0);
  EXPECT_EQ(host.settings->ints["Orv-Dome/HomeOnUnpark"], 1);
  EXPECT_EQ(host.settings->ints["Orv-Dome/LogRainStatus"], 0);
  EXPECT_FALSE(dome->homeOnPark());
  EXPECT_TRUE(dome->homeOnUnpark());
  EXPECT_FALSE(dome->rainStatusFileEnabled());
}

TEST_F(SettingsDialogTest, OkWithoutShutterSendsNoShutterSettingAndUntouchedValuesAsShown) {
  controller.shutter = false;
  link();
  EXPECT_EQ(openDialog(true), 0);
  // Untouched fields are sent back as shown and in the usual order; the shutter's cut-off, motor
  // and watchdog requests and H# drop out, leaving eight of the thirteen.
  EXPECT_EQ(sent(),
            (Requests{"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "n2#"}));
}

// A value whose query failed while the dialog filled shows its start value; OK left as it
// was sends nothing for it, so a lost reply never writes 0 over the controller's setting.
struct UnreadCase {
  const char* name;
  void (*fault)(FakeController&);
  Controls shownAs;  // only these controls are compared
  Requests sentOnOk;
};

class OkWithAValueNotRead : public SettingsDialogTest,
                            public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(OkWithAValueNotRead, LeavesItsSetterOutAndSendsTheRestInOrder) {
  link();
  // The fault begins after link() and stays on through OK. A request to a silent letter would
  // still be listed by sent(), so its absence means it was not made.
  GetParam().fault(controller);
  EXPECT_EQ(openDialog(true), 0);
  for (const auto& [control, state] : GetParam().shownAs)
    EXPECT_EQ(shown[control], state) << control;
  EXPECT_EQ(sent(), GetParam().sentOnOk);
  EXPECT_EQ(host.settings->calls.size(), 3u) << "the three flags are stored all the same";
}

INSTANTIATE_TEST_SUITE_P(
    FillQueries, OkWithAValueNotRead,
    ::testing::Values(
        UnreadCase{"Direction",
                   [](FakeController& c) { c.silent = "y"; },
                   {{kNeedReverse, "enabled; checked=0"}},
                   {"i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#", "n2#",
                    "R600#", "E700#", "I90000#", "H#"}},
        UnreadCase{"StepsPerRevolution",
                   [](FakeController& c) { c.silent = "t"; },
                   {},
                   {"y0#", "i12.50#", "l180.00#", "r800#", "e1200#", "k1100#", "K1050#", "n2#",
                    "R600#", "E700#", "I90000#", "H#"}},
        UnreadCase{"RotationSpeed",
                   [](FakeController& c) { c.silent = "r"; },
                   {{kRotationSpeed, "enabled; int value=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "e1200#", "k1100#", "K1050#", "n2#",
                    "R600#", "E700#", "I90000#", "H#"}},
        UnreadCase{"RotationAccelerationWronglyCoded",
                   [](FakeController& c) { c.misanswered = "e"; },
                   {{kRotationAcceleration, "enabled; int value=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "k1100#", "K1050#", "n2#",
                    "R600#", "E700#", "I90000#", "H#"}},
        UnreadCase{"RotatorBattery",
                   [](FakeController& c) { c.silent = "k"; },
                   {{kLowDomeCutOff, "double value=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "n2#", "R600#",
                    "E700#", "I90000#", "H#"}},
        UnreadCase{"ShutterBattery",
                   [](FakeController& c) { c.silent = "K"; },
                   {{kLowShutterCutOff, "enabled; double value=-1"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "n2#", "R600#",
                    "E700#", "I90000#", "H#"}},
        UnreadCase{"RainAction",
                   [](FakeController& c) { c.silent = "n"; },
                   {{kRainAction, "index=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#",
                    "R600#", "E700#", "I90000#", "H#"}},
        UnreadCase{"ShutterSpeed",
                   [](FakeController& c) { c.silent = "R"; },
                   {{kShutterSpeed, "enabled; int value=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#",
                    "n2#", "E700#", "I90000#", "H#"}},
        UnreadCase{"ShutterAcceleration",
                   [](FakeController& c) { c.silent = "E"; },
                   {{kShutterAcceleration, "enabled; int value=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#",
                    "n2#", "R600#", "I90000#", "H#"}},
        UnreadCase{"ShutterWatchdog",
                   [](FakeController& c) { c.empty = "I"; },
                   {},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#",
                    "n2#", "R600#", "E700#", "H#"}},
        // The shutter's radio gone quiet: its watchdog is not switched off by a zero.
        UnreadCase{"ShutterRadioSilent",
                   [](FakeController& c) { c.silent = "REIK"; },
                   {{kShutterWatchdog, "enabled; int value=0"}},
                   {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "n2#", "H#"}}),
    [](const ::testing::TestParamInfo<UnreadCase>& p) { return p.param.name; });

// What the user typed into a control the controller did not fill is sent as any value is;
// the two cut-offs go together, so both must be known or typed.
TEST_F(SettingsDialogTest, OkSendsAValueNotReadOnceTheUserChangedIt) {
  struct Case {
    const char* name;
    const char* silent;
    void (*user)(FakeDialogControls&);
    Requests sentOnOk;
  };
  // Typing only the rotator's cut-off while the shutter's is unknown sends neither, so 9.2 is not
  // written. Typing the unknown one sends both, the known 11 V going out as k1100# beside K1200#.
  const Case cases[] = {
      {"rotation speed typed", "r", [](FakeDialogControls& c) { c.enterInt(kRotationSpeed, 850); },
       {"y0#", "i12.50#", "l180.00#", "t5000#", "r850#", "e1200#", "k1100#", "K1050#", "n2#",
        "R600#", "E700#", "I90000#", "H#"}},
      {"direction checked", "y", [](FakeDialogControls& c) { c.check(kNeedReverse, true); },
       {"y1#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#", "n2#",
        "R600#", "E700#", "I90000#", "H#"}},
      {"only the known half of the cut-offs typed", "K",
       [](FakeDialogControls& c) { c.enterDouble(kLowDomeCutOff, 9.2); },
       {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "n2#", "R600#", "E700#",
        "I90000#", "H#"}},
      {"the unknown half of the cut-offs typed", "K",
       [](FakeDialogControls& c) { c.enterDouble(kLowShutterCutOff, 12.0); },
       {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1200#", "n2#",
        "R600#", "E700#", "I90000#", "H#"}},
      {"both unknown cut-offs typed", "k",
       [](FakeDialogControls& c) {
         c.enterDouble(kLowDomeCutOff, 9.2);
         c.enterDouble(kLowShutterCutOff, 12.0);
       },
       // k920# goes out; the rotator, still silent, answers nothing, so K is not sent.
       {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k920#", "n2#", "R600#",
        "E700#", "I90000#", "H#"}},
      {"rain action chosen", "n", [](FakeDialogControls& c) { c.select(kRainAction, 1); },
       {"y0#", "i12.50#", "l180.00#", "t5000#", "r800#", "e1200#", "k1100#", "K1050#", "n1#",
        "R600#", "E700#", "I90000#", "H#"}},
  };
  link();
  // One link serves all rows, and each row relies on the controller still holding its starting
  // values. That works because a write to a silent letter is sent but not taken: the first row
  // sends r850#, yet the second reads and sends 800 again. What an earlier dialog read does not
  // count as read in the next one, or the third row would send its cut-offs.
  for (const Case& c : cases) {
    controller.silent = c.silent;
    EXPECT_EQ(openDialog(true, c.user), 0) << c.name;
    EXPECT_EQ(sent(), c.sentOnOk) << c.name;
  }
}

// A value the fill missed and a button's re-read then got counts as read.
TEST_F(SettingsDialogTest, AValueReadAgainByAnEventIsSentOnOk) {
  link();
  controller.silent = "r";
  EXPECT_EQ(openDialog(true,
                       [this](FakeDialogControls&) {
                         // The controller answers again before the button is pressed, so the
                         // button's r# succeeds where the fill's failed. The event then goes in
                         // through the interface the facade was given, as a host would send it.
                         controller.silent.clear();
                         loader.deliver(kEventRestoreDomeMotor);
                         sent();
                       }),
            0);
  // r900# and e1000# are the restored defaults; had the speed still counted as unread, r would be
  // missing from the list.
  EXPECT_EQ(sent(), (Requests{"y0#", "i12.50#", "l180.00#", "t5000#", "r900#", "e1000#", "k1100#",
                              "K1050#", "n2#", "R600#", "E700#", "I90000#", "H#"}));
}

TEST_F(SettingsDialogTest, OkWhileUnlinkedOnlyKeepsAndStoresTheThreeFlags) {
  link();
  driver->terminateLink();
  sent();
  // Just one flag is changed, but all three are written, which is why three store calls are
  // expected below.
  EXPECT_EQ(openDialog(true, [](FakeDialogControls& c) { c.check(kHomeOnUnpark, true); }), 0);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(dome->homeOnPark());
  EXPECT_TRUE(dome->homeOnUnpark());
  EXPECT_TRUE(dome->rainStatusFileEnabled());
  EXPECT_EQ(host.settings->ints["Orv-Dome/HomeOnUnpark"], 1);
  EXPECT_EQ(host.settings->calls.size(), 3u);
}

TEST_F(SettingsDialogTest, AFailingStoreWriteMakesTheResultNonZeroWhileTheRestTakesPlace) {
  link();
  // The second of the three writes fails. The third is still attempted, as the count of three
  // calls shows, and the thirteen requests of a full OK go out.
  host.settings->failWritesOf = "Orv-Dome/HomeOnUnpark";
  EXPECT_NE(openDialog(true), 0);
  EXPECT_EQ(sent().size(), 13u);
  EXPECT_EQ(host.settings->calls.size(), 3u);
  EXPECT_EQ(host.settings->ints["Orv-Dome/LogRainStatus"], 1);
}

TEST_F(SettingsDialogTest, CancelOrAFailedRunChangesNothing) {
  link();
  struct Close {
    bool pressOK;
    int execResult;
  };
  // First Cancel with a normal result, then OK pressed in a run that returned 7; the second must
  // not apply anything either, and its 7 becomes the driver's result.
  for (const Close close : {Close{false, 0}, Close{true, 7}}) {
    loader.execResult = close.execResult;
    const int result = openDialog(close.pressOK, [](FakeDialogControls& c) {
      c.enterInt(kTicksPerRev, 1);
      c.check(kHomeOnPark, false);
      c.check(kHomeOnUnpark, true);
      c.check(kRainFileCheck, false);
      // Leaves the log empty, so a control read after the dialog closed would show up in the
      // check.
      c.clearLog();
    });
    EXPECT_EQ(result, close.execResult);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(ui().calls.empty()) << "nothing is read back";
    EXPECT_TRUE(host.settings->calls.empty());
    // The next dialog shows the flags as they were.
    loader.execResult = 0;
    EXPECT_EQ(openDialog(false), 0);
    EXPECT_EQ(shown.at(kHomeOnPark), "checked=1");
    EXPECT_EQ(shown.at(kHomeOnUnpark), "checked=0");
    EXPECT_EQ(shown.at(kRainFileCheck), "checked=1");
    sent();
    host.settings->calls.clear();
  }
}

// The rain file's check box shows its path as it is toggled, but Cancel keeps the setting.
TEST_F(SettingsDialogTest, RainFileToggledThenCancelledIsShownAsBeforeNextTime) {
  link();
  EXPECT_EQ(openDialog(false, [this](FakeDialogControls& c) {
              // Ticking the box and telling the driver are separate steps here: the event is
              // delivered by hand while the dialog is still shown.
              c.check(kRainFileCheck, false);
              loader.deliver(kEventRainFileChanged);
            }),
            0);
  EXPECT_EQ(openDialog(false), 0);
  EXPECT_EQ(shown.at(kRainFileCheck), "checked=1");
  EXPECT_EQ(shown.at(kFilePath), textOf(rainFile.string()));
}

TEST_F(SettingsDialogTest, MutexIsHeldWhileTheDialogIsShownAndItsEventsRun) {
  link();
  // The serial fake counts calls made with and without the mutex held; both counts are taken after
  // link() so that just the dialog's own traffic is compared.
  const int lockedBefore = host.serial->callsLocked;
  const int unlockedBefore = host.serial->callsUnlocked;
  const int result = openDialog(true, [this](FakeDialogControls&) {
    // The depth is 1 both before and after the event, so the event leaves the dialog's lock as it
    // found it.
    EXPECT_EQ(host.mutex->depth, 1);
    loader.deliver(kEventTimer);
    EXPECT_EQ(host.mutex->depth, 1);
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(host.mutex->balanced());
  // Shows that there was traffic to judge; without it the unchanged unlocked count would prove
  // nothing.
  EXPECT_GT(host.serial->callsLocked, lockedBefore);
  EXPECT_EQ(host.serial->callsUnlocked, unlockedBefore);
  // The cast gives the pointer to the event interface within the driver, which can differ from the
  // driver's own address when a class has several bases.
  EXPECT_EQ(loader.events, static_cast<X2GUIEventInterface*>(driver.get()));
  EXPECT_EQ(loader.loadedFile, "Orv-Dome.ui");
  EXPECT_EQ(loader.loadedDeviceType, 5);
  EXPECT_EQ(loader.loadedInstanceIndex, kInstance);
  // A run that had its loader calls the facade with 101 and then 102; the next test shows 102
  // missing when the facade refused.
  EXPECT_EQ(host.facade->codes, (std::vector<int>{101, 102}));
}

// The dialog cannot be had: 211 or the load's own code, no lock, the loader released when
// there was one.
TEST_F(SettingsDialogTest, NoLoaderNoControlsOrAFailedLoad) {
  link();
  struct Case {
    const char* name;
    int facadeResult;
    bool controls;
    int loadResult;
    int expected;
    std::vector<int> codes;
  };
  // When the facade refuses, 101 is tried twice and 102 does not occur, as there is nothing to
  // release. In the other two rows 102 follows even though no dialog ran. Missing control access
  // gives kNoDialog, while the load's own code, 42, is passed through.
  for (const Case& c : {Case{"facade refuses", 1, true, 0, kNoDialog, {101, 101}},
                        Case{"no control access", 0, false, 0, kNoDialog, {101, 102}},
                        Case{"load fails", 0, true, 42, 42, {101, 102}}}) {
    host.facade->codes.clear();
    host.facade->result = c.facadeResult;
    loader.provideControls = c.controls;
    loader.loadResult = c.loadResult;
    const int locks = host.mutex->locks;
    // OK is set to be pressed, so a dialog run by mistake would also send the settings and fail
    // the last check of the round.
    EXPECT_EQ(openDialog(true), c.expected) << c.name;
    EXPECT_EQ(host.facade->codes, c.codes) << c.name;
    EXPECT_EQ(host.mutex->locks, locks) << c.name;
    EXPECT_EQ(loader.execCalls, 0) << c.name;
    EXPECT_TRUE(sent().empty()) << c.name;
  }
}

class NoFacadeTest : public DialogFixture {
 protected:
  // Replaces the fixture's SetUp without calling it: that one builds the driver with host.facade,
  // and this test needs a driver built with none. The stored flags and the calibration values it
  // prepares are not needed, as the dialog does not open.
  void SetUp() override {
    controller.attach(*host.serial);
    makeDriver(nullptr);
  }
  void TearDown() override {
    orv::x2::destroy(host.facade);  // never handed to the driver
    DialogFixture::TearDown();
  }
};

TEST_F(NoFacadeTest, WithoutAFacadeTheDialogIsNotAvailable) {
  // Gives the same result as a facade that refuses, and neither the mutex nor the loader is
  // touched.
  EXPECT_EQ(openDialog(true), kNoDialog);
  EXPECT_EQ(host.mutex->locks, 0);
  EXPECT_EQ(loader.loadCalls, 0);
}

}  // namespace
}  // namespace orv::test
