// The scripted text dialog that orvdome (and any host without a screen) runs the plug-in's
// settings dialog in.
#include "text_dialog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>

#include "dialog_description.h"
#include "ui_description.h"
#include "x2_modal_ui_util.h"
#include "request_list.h"

namespace orv::host {

namespace dialog = x2::dialog;
namespace {

// Stands in for the plug-in: records the events, and fills a control on the timer.
class RecordingEvents final : public X2GUIEventInterface {
 public:
  // The name is stored before the reaction, so events keeps the order of arrival. The label is
  // filled only on the timer event, so its text in a listing shows that a tick came before the
  // printing.
  void uiEvent(X2GUIExchangeInterface* ui, const char* event) override {
    events.push_back(event);
    if (std::string(event) == dialog::kEventTimer)
      ui->setText(dialog::kShutterPresentLabel, dialog::kShutterPresentText);
  }
  std::vector<std::string> events;
};

using test::realDescription;

// What the dialog description lets a user enter, and the one line that refuses the rest.
TEST(TextDialog, ChangesAreCheckedAgainstTheDescription) {
  // One CONTROL=VALUE argument with a piece of the refusal it must draw. The piece is looked up as
  // a substring, so a row may give the whole sentence or just its telling part.
  struct Case {
    const char* text;
    const char* refusal;  // empty: accepted
  };
  // Most rows sit just inside or outside a limit. PAN ID 10000 is read as hexadecimal, 65536 in
  // decimal, one above FFFF. 192.168.100.200.1 has 17 characters where 15 fit. 12.345 lies within
  // the range but has three decimals where two are shown, and 1e300 is refused for its form,
  // before any range is named. A list takes an entry's number or its text in any case, so "close
  // shutter" finds "Close shutter".
  const Case cases[] = {
      {"homePosition=12.5", ""},
      {"homePosition=359.99", ""},
      {"homePosition=0", ""},
      {"homePosition=400", "homePosition (Home position (°)) takes 0.00 to 359.99°, not 400"},
      {"homePosition=1e300", "takes a number such as 12.5, not '1e300'"},
      {"homePosition=-0.01", "takes 0.00 to 359.99°, not -0.01"},
      {"homePosition=12.345", "takes at most 2 decimals, not 12.345"},
      {"homePosition=nan", "takes a number such as 12.5, not 'nan'"},
      {"homePosition=inf", "takes a number such as 12.5, not 'inf'"},
      {"homePosition=", "takes a number such as 12.5, not ''"},
      {"ticksPerRev=55080", ""},
      {"ticksPerRev=-7", "ticksPerRev (Steps per revolution) takes 0 to 2147483647, not -7"},
      {"ticksPerRev=2147483648", "takes 0 to 2147483647, not 2147483648"},
      {"ticksPerRev=1.5", "takes a whole number, not '1.5'"},
      {"rotationSpeed=1000001", "takes 0 to 1000000 steps/s, not 1000001"},
      {"shutterWatchdog=3601", "takes 0 to 3600 s, not 3601"},
      {"lowShutBatCutOff=-1", ""},
      {"lowShutBatCutOff=15.01", "takes -1.00 to 15.00 V, not 15.01"},
      {"panID=1A2B", ""},
      {"panID=0x1a2b", ""},
      {"panID=10000", "panID (PAN ID (hex)) takes 0 to FFFF (hexadecimal), not 10000"},
      {"panID=xyz", "takes a whole number in hexadecimal, not 'xyz'"},
      {"comboBox=2", ""},
      {"comboBox=close shutter", ""},
      {"comboBox=9", "comboBox (Action on rain) is a list of 0 Do nothing, 1 Close shutter, "
                     "2 Close shutter and park: give an entry's number or text, not '9'"},
      {"comboBox=-1", "is a list of"},
      {"homeOnPark=yes", ""},
      {"homeOnPark=0", ""},
      {"homeOnPark=2", "homeOnPark (Find home before park) is a check box: give 1 or 0"},
      {"IPAddress=10.0.0.2", ""},
      {"IPAddress=192.168.100.200.1", "IPAddress (IP address) takes at most 15 characters"},
      {"pushButton=1", "pushButton (Calibrate) is a button and takes no value"},
      {"shutterPresent=x", "shutterPresent (Shutter) is a label and takes no value"},
      {"filePath=/x", "filePath (The rain status file) is a label and takes no value"},
      {"noSuchControl=1", "the settings dialog has no control noSuchControl"},
      {"=1", "'=1' is not CONTROL=VALUE"},
      {"homePosition", "'homePosition' is not CONTROL=VALUE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result parsed = parseDialogChange(c.text, realDescription()).result;
    // An empty refusal means the change must be accepted, so both sides of the comparison have to
    // agree. The test reads the first character, so a row must use "" and not a null pointer.
    EXPECT_EQ(parsed.ok(), *c.refusal == '\0') << parsed.words;
    if (*c.refusal != '\0') {
      EXPECT_NE(parsed.words.find(c.refusal), std::string::npos) << parsed.words;
    }
    // Checked for accepted rows too: whatever words come back must fit on one line of output.
    EXPECT_EQ(parsed.words.find('\n'), std::string::npos);
  }
}

// The listing reads as the dialog does: labels, list entries, units, special values.
TEST(TextDialog, ListingShowsLabelsEntriesUnitsAndStates) {
  // Values are set just for some controls. filePath and checkBox_3 get none, so their rows must
  // show "-" in place of a value.
  TextExchange exchange(&realDescription());
  exchange.setCurrentIndex(dialog::kRainAction, 1);
  exchange.setPropertyDouble(dialog::kHomePosition, dialog::kValue, 12.5);
  // -1 is this control's minimum, and the description gives that a special text, so the listing
  // must show "--" and not "-1.00 V".
  exchange.setPropertyDouble(dialog::kLowShutterCutOff, dialog::kValue, -1.0);
  // The value is 6699 in decimal. The description's base 16 makes the listing show it as 1A2B, in
  // capitals and without a prefix.
  exchange.setPropertyInt(dialog::kPanId, dialog::kValue, 0x1a2b);
  exchange.setPropertyInt(dialog::kRotationSpeed, dialog::kValue, 800);
  exchange.setChecked(dialog::kHomeOnPark, 1);
  bool off = false;
  // Just the state changes here and no value is set, hence "-  (disabled)" in the row. checkBox_3
  // shows the same without a call, as the description itself disables it.
  exchange.setEnabled(dialog::kParkPosition, off);
  std::ostringstream shown;
  printDialog(exchange, shown);
  const std::string text = shown.str();
  struct Line {
    const char* name;
    const char* title;
    const char* kind;
    const char* value;
  };
  const Line lines[] = {
      {"comboBox", "Action on rain", "list", "Close shutter (1)"},
      {"homePosition", "Home position (°)", "number", "12.50°"},
      {"lowShutBatCutOff", "Shutter cut-off (V)", "number", "--"},
      {"panID", "PAN ID (hex)", "integer", "1A2B"},
      {"rotationSpeed", "Speed (steps/s)", "integer", "800 steps/s"},
      {"homeOnPark", "Find home before park", "check box", "[x]"},
      {"parkPosition", "Park position (°)", "number", "-  (disabled)"},
      {"checkBox_3", "Close shutter before park", "check box", "-  (disabled)"},
      {"filePath", "The rain status file", "label", "-"},
  };
  for (const Line& l : lines) {
    SCOPED_TRACE(l.name);
    // The spaces on both sides pin the whole name: "  comboBox " cannot match the row of
    // comboBox_2.
    const std::size_t at = text.find(std::string("  ") + l.name + " ");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the row from its name up to the line break, so that a title or value from a
    // neighbouring row cannot satisfy the checks.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // The title is looked up first, the kind from the title onwards and the value from the end of
    // the row, which fixes the order of the columns.
    const std::size_t title = line.find(l.title), kind = line.find(l.kind, title),
                      value = line.rfind(l.value);
    // The value must close the row. A value that is not found gives npos, which passes "value >
    // kind", but adding the length wraps round to a small number (3 for a text of four characters)
    // and so fails the comparison with the row's size.
    EXPECT_TRUE(title != std::string::npos && kind != std::string::npos && value > kind &&
                value + std::strlen(l.value) == line.size())
        << line;
  }
  EXPECT_EQ(text.find("pushButtonOK"), std::string::npos) << text;
}

// Follows one loader from the facade through X2ModalUIUtil and back. The inner block matters: its
// end destroys util, and that must bring the count of outstanding loaders from 1 down to 0.
TEST(TextDialog, FacadeHandsOutLoadersAndTakesThemBack) {
  TextDialogFacade facade;
  RecordingEvents events;
  {
    X2ModalUIUtil util(&facade, &events);
    X2GUIInterface* loader = util.X2UI();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->loadUserInterface(dialog::kDialogFile, 5, 0), 0);
    EXPECT_NE(loader->exchange(), nullptr);
    EXPECT_EQ(facade.loadersOutstanding(), 1u);
  }
  EXPECT_EQ(facade.loadersOutstanding(), 0u);
  X2GUIInterface* unknown = nullptr;
  // A request the facade does not serve must come back with a nonzero code, since 0 would tell the
  // caller that a pointer was handed out.
  EXPECT_NE(facade.request(102, nullptr, &unknown), 0);
}

// Runs one scripted dialog per call of exec and copies out what the tests look at, because the
// dialog is local to exec and is gone when it returns.
class ScriptedDialog : public testing::Test {
 protected:
  // Fills run before run.script() is taken, then runs the dialog to its end. The result is the
  // dialog's own answer: true for OK, false for Cancel.
  bool exec(std::vector<DialogChange> changes) {
    run.out = &shown;
    run.changes = std::move(changes);
    TextDialog dialog(run.script(), &events,
                      std::make_shared<const UiDescription>(realDescription()));
    // Gives the dialog a known start before it runs: a home position of 0, so that a later 12.5
    // must come from the script, and a disabled park position for the test of refused changes.
    dialog.exchange()->setPropertyDouble(dialog::kHomePosition, dialog::kValue, 0.0);
    dialog.exchange()->setEnabled(dialog::kParkPosition, false);
    // Starts as true, so a false result shows that the dialog itself cleared it.
    bool ok = true;
    // The return code is 0 for Cancel as well as for OK. Which of the two it was comes back
    // through ok alone.
    EXPECT_EQ(dialog.exec(ok), 0);
    // Read after exec has ended, so these are the values the script left behind. The find results
    // are used without a null check, so both controls must stay in the description.
    home = dialog.controls().find(dialog::kHomePosition)->doubleValue;
    rainFile = dialog.controls().find(dialog::kRainFileCheck)->checked;
    return ok;
  }

  ScriptedRun run;
  std::ostringstream shown;
  RecordingEvents events;
  // -1 is a value none of the scripts sets, so it shows that exec has not filled the field yet.
  double home = -1;
  int rainFile = -1;
};

// With nothing to do the script runs one timer tick, prints and cancels, so that a look at the
// settings changes nothing. Markup in a label's text must not reach the listing.
TEST_F(ScriptedDialog, WithoutChangesShowsTheDialogAfterTheTimerAndCancels) {
  EXPECT_FALSE(exec({}));
  EXPECT_EQ(events.events, std::vector<std::string>{dialog::kEventTimer});
  EXPECT_NE(shown.str().find("Shutter present"), std::string::npos) << shown.str();
  EXPECT_EQ(shown.str().find("<html>"), std::string::npos);
  EXPECT_NE(shown.str().find("(disabled)"), std::string::npos);
}

// Two changes lead to just one event after the timer, since the home position raises none and the
// rain file check box does. The word "on" must arrive in the control as 1.
TEST_F(ScriptedDialog, ChangesAreMadeWithTheirEventsAndOkIsPressed) {
  EXPECT_TRUE(exec({{dialog::kHomePosition, "12.5"}, {dialog::kRainFileCheck, "on"}}));
  EXPECT_DOUBLE_EQ(home, 12.5);
  EXPECT_EQ(rainFile, 1);
  EXPECT_EQ(events.events,
            (std::vector<std::string>{dialog::kEventTimer, dialog::kEventRainFileChanged}));
  EXPECT_TRUE(run.error.empty());
}

// The first change is valid and the second meets a disabled control. The dialog must then be
// cancelled as a whole, or OK would apply half of what was asked for.
TEST_F(ScriptedDialog, ADisabledControlCancelsTheDialog) {
  EXPECT_FALSE(exec({{dialog::kHomePosition, "12.5"}, {dialog::kParkPosition, "90"}}));
  EXPECT_NE(run.error.find("cannot set parkPosition (Park position (°)): it is disabled"),
            std::string::npos)
      << run.error;
  EXPECT_FALSE(run.pressedOK);
}

// Stands in for the plug-in's button handlers and their waits, a few timer ticks long.
class ButtonPlugin final : public X2GUIEventInterface {
 public:
  // A small state machine: a button event sets a flag and zeroes ticks, and later timer events
  // count up until that job's tick is reached and its result is written to the dialog.
  void uiEvent(X2GUIExchangeInterface* ui, const char* name) override {
    const std::string event = name;
    events.push_back(event);
    bool on = true, off = false;
    if (event == dialog::kEventCalibrate) {
      // The same button starts and aborts, so its event during a calibration means abort. The
      // return keeps the code below from starting a new one at once.
      if (calibrating) {
        aborted = true;
        calibrating = false;
        ui->setEnabled(dialog::kOk, on);
        ui->setText(dialog::kCalibrate, dialog::kCaptionCalibrate);
        return;
      }
      calibrating = true;
      ticks = 0;
      // The disabled OK button and the changed caption are the signs on the dialog that a
      // calibration is running. Both are put back when it completes or is aborted.
      ui->setEnabled(dialog::kOk, off);
      ui->setText(dialog::kCalibrate, dialog::kCaptionAbort);
    } else if (event == dialog::kEventSetPanId) {
      settingPanId = true;
      ticks = 0;
      ui->setEnabled(dialog::kSetPanId, off);
    } else if (event == dialog::kEventApplyNetwork) {
      // Unlike the other two jobs this one disables nothing on the dialog. Its end shows only in
      // the address written at the fifth tick.
      reconfiguring = true;
      ticks = 0;
    } else if (event == dialog::kEventTimer) {
      if (noShutter) ui->setEnabled(dialog::kRestoreShutterMotor, off);
      // Counted before the comparisons, so a job with a limit of 3 ends within the third timer
      // event after its press.
      ++ticks;
      if (calibrating && calibrationTicks > 0 && ticks == calibrationTicks) {
        calibrating = false;
        ui->setEnabled(dialog::kOk, on);
        ui->setText(dialog::kCalibrate, dialog::kCaptionCalibrate);
        ui->setPropertyInt(dialog::kTicksPerRev, dialog::kValue, 55100);
      }
      if (settingPanId && ticks == 2) {
        settingPanId = false;
        ui->messageBox("Orv-Dome Set PanID", "Timeout setting Xbee PAN ID");
        ui->setEnabled(dialog::kSetPanId, on);
      }
      if (reconfiguring && ticks == 5) {
        reconfiguring = false;
        ui->setPropertyString(dialog::kIpAddress, dialog::kText, "192.0.2.30");
      }
    }
  }

  std::vector<std::string> events;
  int calibrationTicks = 3;  // 0: never completes
  int ticks = 0;
  bool calibrating = false, aborted = false, settingPanId = false, reconfiguring = false;
  bool noShutter = false;
};

// Runs scripts that press buttons, with a counted pause in place of real waiting, so that the
// tests can check times without spending them.
class PressedDialog : public testing::Test {
 protected:
  void exec(std::vector<std::string> presses, std::vector<DialogChange> changes = {},
            std::vector<std::string> events = {}) {
    run.out = &shown;
    run.events = std::move(events);
    run.presses = std::move(presses);
    run.changes = std::move(changes);
    run.timerIntervalMs = 1000;
    // Stands in for sleeping: it adds up the time and returns false to interrupt. The count rises
    // before it is compared, so 2 interrupts at the second pause, and the default of -1 is not met
    // by a count that starts at 0.
    run.pause = [this](int ms) {
      pausedMs += ms;
      return ++pauses != interruptAtPause;
    };
    TextDialog dialog(run.script(), &plugin,
                      std::make_shared<const UiDescription>(realDescription()));
    bool ok = true;
    EXPECT_EQ(dialog.exec(ok), 0);
    // The answer given to the caller and the one recorded in the run must agree, whichever way the
    // dialog ended.
    EXPECT_EQ(ok, run.pressedOK);
  }

  ButtonPlugin plugin;
  ScriptedRun run;
  std::ostringstream shown;
  int pauses = 0;
  int pausedMs = 0;
  int interruptAtPause = -1;
};

// The press comes first and three ticks follow, with none ahead of the press. At 1000 ms a tick
// that makes the 3.0 s in the output.
TEST_F(PressedDialog, CalibrationIsWaitedForAndItsResultShown) {
  exec({dialog::kCalibrate});
  EXPECT_EQ(plugin.events, (std::vector<std::string>{dialog::kEventCalibrate, dialog::kEventTimer,
                                                     dialog::kEventTimer, dialog::kEventTimer}));
  EXPECT_EQ(pausedMs, 3000);  // one timer interval before each tick
  const std::string text = shown.str();
  EXPECT_NE(text.find("pressing \"Calibrate\" (pushButton)\n"
                      "  waiting while the dome measures a full turn\n"
                      "  done after 3.0 s\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  ticksPerRev now 55100\n"), std::string::npos) << text;
  // The last 16 characters are exactly "pressing Cancel" and its line break. The size is tested
  // first, since the subtraction would wrap round on a shorter text.
  EXPECT_TRUE(text.size() >= 16 && text.compare(text.size() - 16, 16, "pressing Cancel\n") == 0)
      << text;
  EXPECT_TRUE(run.error.empty()) << run.error;
  EXPECT_FALSE(run.pressFailed);
  EXPECT_FALSE(run.pressedOK);
}

TEST_F(PressedDialog, InterruptedOrOverlongCalibrationIsAbortedWithItsButton) {
  struct Case {
    const char* what;
    int interruptAt;
    double limit;
    bool interrupted, timedOut;
  };
  for (const Case& c : {Case{"interrupted", 2, 120, true, false},
                        Case{"too long", -1, 2.5, false, true}}) {
    SCOPED_TRACE(c.what);
    // Both cases share the fixture, so the plug-in, the pause count and the output are set afresh.
    // Otherwise the events and text of the first case could satisfy the checks of the second.
    plugin = ButtonPlugin{};
    // Zero keeps the calibration from completing, so it can end only by the interrupt at the
    // second pause or by the limit of 2.5 s.
    plugin.calibrationTicks = 0;
    pauses = 0;
    interruptAtPause = c.interruptAt;
    run.waitLimitSeconds = c.limit;
    shown.str("");
    exec({dialog::kCalibrate}, {{dialog::kHomePosition, "10"}});
    EXPECT_TRUE(plugin.aborted);
    // The abort is a second press of the same button, and no timer event may follow it.
    EXPECT_EQ(orv::test::lastOf(plugin.events), dialog::kEventCalibrate);
    EXPECT_EQ(run.interrupted, c.interrupted);
    EXPECT_EQ(run.timedOut, c.timedOut);
    EXPECT_FALSE(run.pressedOK);  // OK would apply homePosition: Cancel instead
    EXPECT_NE(shown.str().find("aborting the calibration\n"), std::string::npos) << shown.str();
  }
}

// The message box and the button's return both come in the second tick, hence 2.0 s. The message
// makes the press count as failed, and OK is then not pressed although a PAN ID was entered.
TEST_F(PressedDialog, MessageBoxDuringAPressIsShownAndFailsIt) {
  exec({dialog::kSetPanId}, {{dialog::kPanId, "1A2B"}});
  EXPECT_EQ(plugin.ticks, 2);
  EXPECT_NE(shown.str().find("  message box \"Orv-Dome Set PanID\": Timeout setting Xbee PAN ID\n"
                             "  done after 2.0 s\n"),
            std::string::npos)
      << shown.str();
  EXPECT_TRUE(run.pressFailed);
  EXPECT_FALSE(run.pressedOK);
}

// The wait must last until the plug-in writes the address back at tick 5, even though no button is
// disabled meanwhile.
TEST_F(PressedDialog, NetworkChangeWaitsForTheReadBack) {
  exec({dialog::kApplyNetwork}, {{dialog::kIpAddress, "192.0.2.30"}});
  EXPECT_EQ(plugin.ticks, 5);
  EXPECT_NE(shown.str().find("  done after 5.0 s\n"), std::string::npos) << shown.str();
  EXPECT_FALSE(run.pressFailed);
}

// The script's timer event runs first and lets the plug-in disable the button. The event list then
// holds the timer alone, which shows that the refused press did not reach the plug-in.
TEST_F(PressedDialog, DisabledButtonIsNotPressed) {
  plugin.noShutter = true;
  exec({dialog::kRestoreShutterMotor}, {}, {dialog::kEventTimer});
  EXPECT_NE(run.error.find("cannot press \"Restore shutter motor defaults\" (pushButton_4): it "
                           "is disabled"),
            std::string::npos)
      << run.error;
  EXPECT_EQ(plugin.events, std::vector<std::string>{dialog::kEventTimer});
}

TEST(TextDialog, TextPropertyIsCutToTheCallersBuffer) {
  TextExchange exchange;
  exchange.setPropertyString(dialog::kIpAddress, dialog::kText, "192.168.100.200");
  char buffer[8];
  int size = sizeof buffer;
  ASSERT_TRUE(exchange.propertyString(dialog::kIpAddress, dialog::kText, buffer, size));
  EXPECT_STREQ(buffer, "192.168");
  // A property that was not set is reported as false and not as an empty text.
  EXPECT_FALSE(exchange.propertyString(dialog::kIpAddress, "tooltip", buffer, size));
}

}  // namespace
}  // namespace orv::host
