// The scripted text dialog that orvdome (and any host without a screen) runs the plug-in's
// settings dialog in.
#include "text_dialog.h"

#include <gtest/gtest.h>

#include <sstream>

#include "x2_modal_ui_util.h"

namespace orv::host {

namespace dialog = x2::dialog;
namespace {

// Stands in for the plug-in: records the events, and fills a control on the timer.
class RecordingEvents final : public X2GUIEventInterface {
 public:
  void uiEvent(X2GUIExchangeInterface* ui, const char* event) override {
    events.push_back(event);
    // The event arrives as a C string, so it is wrapped in std::string to compare its characters
    // rather than its address. The text set here gives the tests something to find in the shown
    // dialog that only a timer event could have put there.
    if (std::string(event) == dialog::kEventTimer)
      ui->setText(dialog::kShutterPresentLabel, dialog::kShutterPresentText);
  }
  std::vector<std::string> events;
};

TEST(TextDialog, ChangesAreParsedByTheControlsKind) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The value is judged by the kind of the named control: 1e400 is too large for a double, 1.5 is
  // no whole number, and a check box takes yes or 0 but not 2. A push button or a label takes no
  // value at all.
  const Case cases[] = {
      {"homePosition=12.5", true}, {"homePosition=1e400", false}, {"homePosition=", false},
      {"ticksPerRev=55080", true}, {"ticksPerRev=1.5", false},    {"homeOnPark=yes", true},
      {"homeOnPark=0", true},      {"homeOnPark=2", false},       {"comboBox=1", true},
      {"comboBox=-1", false},      {"IPAddress=10.0.0.2", true},  {"pushButton=1", false},
      {"shutterPresent=x", false}, {"noSuchControl=1", false},    {"=1", false},
      {"homePosition", false},
  };
  for (const Case& c : cases) {
    // Both are made anew for each case, so an error left by a refused text can't fail the next
    // accepted one.
    DialogChange change;
    std::string error;
    EXPECT_EQ(parseDialogChange(c.text, change, error), c.accepted) << c.text << ": " << error;
    EXPECT_EQ(error.empty(), c.accepted) << c.text;
  }
}

TEST(TextDialog, FacadeHandsOutLoadersAndTakesThemBack) {
  TextDialogFacade facade;
  RecordingEvents events;
  {
    // The inner scope ends the util's life before the second count, which must have dropped from 1
    // to 0 by then.
    X2ModalUIUtil util(&facade, &events);
    X2GUIInterface* loader = util.X2UI();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->loadUserInterface(dialog::kDialogFile, 5, 0), 0);
    EXPECT_NE(loader->exchange(), nullptr);
    EXPECT_EQ(facade.loadersOutstanding(), 1u);
  }
  EXPECT_EQ(facade.loadersOutstanding(), 0u);
  X2GUIInterface* unknown = nullptr;
  EXPECT_NE(facade.request(102, nullptr, &unknown), 0);
}

class ScriptedDialog : public testing::Test {
 protected:
  // Runs one dialog with `changes` and returns its OK flag. The flag starts true, so a false
  // result shows that the dialog cleared it. The dialog is local, so the two control values are
  // copied to the fixture before it is destroyed.
  bool exec(std::vector<DialogChange> changes) {
    run.out = &shown;
    run.changes = std::move(changes);
    TextDialog dialog(run.script(), &events);
    dialog.exchange()->setPropertyDouble(dialog::kHomePosition, dialog::kValue, 0.0);
    dialog.exchange()->setEnabled(dialog::kParkPosition, false);
    bool ok = true;
    EXPECT_EQ(dialog.exec(ok), 0);
    home = dialog.controls().find(dialog::kHomePosition)->doubleValue;
    rainFile = dialog.controls().find(dialog::kRainFileCheck)->checked;
    return ok;
  }

  ScriptedRun run;
  std::ostringstream shown;
  RecordingEvents events;
  double home = -1;
  int rainFile = -1;
};

TEST_F(ScriptedDialog, WithoutChangesShowsTheDialogAfterTheTimerAndCancels) {
  EXPECT_FALSE(exec({}));
  EXPECT_EQ(events.events, std::vector<std::string>{dialog::kEventTimer});
  EXPECT_NE(shown.str().find("Shutter present"), std::string::npos) << shown.str();
  EXPECT_EQ(shown.str().find("<html>"), std::string::npos);
  EXPECT_NE(shown.str().find("(disabled)"), std::string::npos);
}

TEST_F(ScriptedDialog, ChangesAreMadeWithTheirEventsAndOkIsPressed) {
  EXPECT_TRUE(exec({{dialog::kHomePosition, "12.5"}, {dialog::kRainFileCheck, "on"}}));
  EXPECT_DOUBLE_EQ(home, 12.5);
  EXPECT_EQ(rainFile, 1);
  // Two changes give just one event after the timer's: the check box raises its own, the home
  // position none.
  EXPECT_EQ(events.events,
            (std::vector<std::string>{dialog::kEventTimer, dialog::kEventRainFileChanged}));
  EXPECT_TRUE(run.error.empty());
}

TEST_F(ScriptedDialog, ADisabledControlCancelsTheDialog) {
  // The first change is valid; the second names the control that exec() disabled, and that alone
  // cancels the run.
  EXPECT_FALSE(exec({{dialog::kHomePosition, "12.5"}, {dialog::kParkPosition, "90"}}));
  EXPECT_NE(run.error.find("parkPosition is disabled"), std::string::npos) << run.error;
  EXPECT_FALSE(run.pressedOK);
}

TEST(TextDialog, TextPropertyIsCutToTheCallersBuffer) {
  TextExchange exchange;
  exchange.setPropertyString(dialog::kIpAddress, dialog::kText, "192.168.100.200");
  char buffer[8];
  int size = sizeof buffer;
  ASSERT_TRUE(exchange.propertyString(dialog::kIpAddress, dialog::kText, buffer, size));
  // Eight bytes hold seven characters and the terminator, and "192.168" is exactly seven.
  EXPECT_STREQ(buffer, "192.168");
  EXPECT_FALSE(exchange.propertyString(dialog::kIpAddress, "tooltip", buffer, size));
}

}  // namespace
}  // namespace orv::host
