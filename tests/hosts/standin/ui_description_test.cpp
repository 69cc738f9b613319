// The reader of the dialog description: the real ui/Orv-Dome.ui as the hosts see it, Qt's
// defaults where a file is silent, how captions are found, and small broken files.
#include "dialog_description.h"
#include "ui_description.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "host_fixtures.h"

namespace orv::host {
namespace {

using test::realDescription;

// What one value control must read as. The integer rows carry 0 decimals as a filler, since the
// test compares decimals just for the double spin boxes.
struct RangeCase {
  const char* name;
  UiKind kind;
  double minimum;
  double maximum;
  int decimals;
  // Empty where the control has no unit; not null, because it is compared with a string.
  const char* unit;
};

// Pins the limits that user input is checked against, so a changed range in the dialog file shows
// up here. panID ends at 65535, which is FFFF, and its "(hex)" must not be taken for a unit.
TEST(UiDescriptionTest, RealDescriptionGivesEachValueControlItsRangeAndUnit) {
  const RangeCase cases[] = {
      {"homePosition", UiKind::DoubleSpinBox, 0, 359.99, 2, "°"},
      {"parkPosition", UiKind::DoubleSpinBox, 0, 359.99, 2, "°"},
      {"ticksPerRev", UiKind::IntSpinBox, 0, 2147483647, 0, ""},
      {"rotationSpeed", UiKind::IntSpinBox, 0, 1000000, 0, "steps/s"},
      {"rotationAcceletation", UiKind::IntSpinBox, 0, 1000000, 0, "steps/s²"},
      {"shutterSpeed", UiKind::IntSpinBox, 0, 1000000, 0, "steps/s"},
      {"shutterAcceleration", UiKind::IntSpinBox, 0, 1000000, 0, "steps/s²"},
      {"shutterWatchdog", UiKind::IntSpinBox, 0, 3600, 0, "s"},
      {"lowRotBatCutOff", UiKind::DoubleSpinBox, 0, 15, 2, "V"},
      {"lowShutBatCutOff", UiKind::DoubleSpinBox, -1, 15, 2, "V"},
      {"panID", UiKind::IntSpinBox, 0, 65535, 0, ""},  // "(hex)" is its base
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const UiControl* control = realDescription().find(c.name);
    // ASSERT ends the test here, because a missing control would make the lines below read through
    // a null pointer.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->kind, c.kind);
    EXPECT_DOUBLE_EQ(control->minimum, c.minimum);
    EXPECT_DOUBLE_EQ(control->maximum, c.maximum);
    if (c.kind == UiKind::DoubleSpinBox) {
      EXPECT_EQ(control->decimals, c.decimals);
    }
    EXPECT_EQ(control->unit, c.unit);
  }
}

// Checks how each control gets its caption: from a label that names it as buddy, from the label to
// its left, or from its own text, as for buttons and check boxes.
TEST(UiDescriptionTest, RealDescriptionGivesLabelsListsAndStates) {
  const UiDescription& d = realDescription();
  EXPECT_EQ(d.rootClass, "QDialog");
  // The interval is optional in a description, so the comparison is with a filled optional: a file
  // without it must not read as 0.
  EXPECT_EQ(d.timerIntervalMs, std::optional<int>(1000));

  struct LabelCase {
    const char* name;
    UiKind kind;
    const char* label;  // mnemonics gone
    bool enabled;
  };
  const LabelCase cases[] = {
      {"homePosition", UiKind::DoubleSpinBox, "Home position (°)", true},
      {"ticksPerRev", UiKind::IntSpinBox, "Steps per revolution", true},
      {"homeOnPark", UiKind::CheckBox, "Find home before park", true},
      {"checkBox_3", UiKind::CheckBox, "Close shutter before park", false},
      {"comboBox", UiKind::ComboBox, "Action on rain", true},
      {"comboBox_2", UiKind::ComboBox, "Shutter link", false},
      {"IPAddress", UiKind::LineEdit, "IP address", true},
      {"rainStatus", UiKind::Label, "Sensor", true},           // the label left of it
      {"domePointingError", UiKind::Label, "Pointing error (°)", false},
      {"MACAddress", UiKind::Label, "MAC address", true},
      {"pushButton_5", UiKind::PushButton, "Apply network settings", true},
      {"pushButton_2", UiKind::PushButton, "Set PAN ID", true},  // not the label left of it
      {"lowRotBatCutOff", UiKind::DoubleSpinBox, "Dome", true},  // its buddy
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.name);
    const UiControl* control = d.find(c.name);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->kind, c.kind);
    EXPECT_EQ(control->label, c.label);
    EXPECT_EQ(control->enabled, c.enabled);
  }

  // The order counts as well as the texts, since a list entry can be chosen by its position: 0 is
  // "Do nothing" and 2 is "Close shutter and park".
  EXPECT_EQ(d.find("comboBox")->entries,
            (std::vector<std::string>{"Do nothing", "Close shutter", "Close shutter and park"}));
  // In a table of controls the label names the row and the heading the column: lowRotBatCutOff is
  // "Dome" under "Cut-off (V)".
  EXPECT_EQ(d.find("lowRotBatCutOff")->heading, "Cut-off (V)");
  EXPECT_EQ(d.find("domeBatteryLevel")->heading, "Level");
  // The text shown in place of the number when the control stands at its minimum, here -1.
  EXPECT_EQ(d.find("lowShutBatCutOff")->specialValueText, "--");
  EXPECT_EQ(d.find("panID")->integerBase, 16);
  // Fifteen characters are just enough for the longest dotted address, four groups of three digits
  // and three dots.
  EXPECT_EQ(d.find("IPAddress")->maxLength, 15);
  EXPECT_EQ(d.find("shutterSpeed")->group, "Shutter");
  // Captions and containers are not controls of their own.
  EXPECT_EQ(d.find("homePositionLabel"), nullptr);
  // The heading is no control, though its text lives on in the heading of the controls below it.
  // The same goes for the group box, whose title becomes their group.
  EXPECT_EQ(d.find("batteryCutOffHeading"), nullptr);
  EXPECT_EQ(d.find("rotationGroup"), nullptr);
}

// Every control the plug-in fills is in the description with a kind that takes what the
// plug-in does with it.
TEST(UiDescriptionTest, RealDescriptionHasEveryControlThePluginUses) {
  // EXPECT lets the loop go on after a failure, so one run names every control that is absent.
  for (const char* name :
       {"homeOnPark", "homeOnUnpark", "checkBox", "filePath", "needReverse", "pushButton",
        "pushButton_2", "pushButton_3", "pushButton_4", "shutterPresent", "domeBatteryLevel",
        "shutterBatteryLevel", "SubnetMask", "GatewayIP", "checkBox_2", "pushButtonOK",
        "pushButtonCancel"})
    EXPECT_NE(realDescription().find(name), nullptr) << name;
}

std::string wrapped(const std::string& widgets, const std::string& rootProperties = "") {
  return "<?xml version=\"1.0\"?>\n<ui version=\"4.0\">\n"
         "<widget class=\"QDialog\" name=\"D\">\n" +
         rootProperties + "<layout class=\"QGridLayout\" name=\"g\">\n" + widgets +
         "</layout>\n</widget>\n</ui>\n";
}

// Each widget leaves something out or words it awkwardly: no range, a suffix with a leading space,
// a doubled ampersand, a caption with markup, and a class the reader does not know.
TEST(UiDescriptionTest, SilentFileTakesQtDefaultsAndOwnCaptions) {
  const std::string xml = wrapped(
      "<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"i\"/></item>\n"
      "<item row=\"1\" column=\"0\"><widget class=\"QDoubleSpinBox\" name=\"d\">"
      "<property name=\"suffix\"><string> mm</string></property></widget></item>\n"
      "<item row=\"2\" column=\"0\"><widget class=\"QCheckBox\" name=\"c\">"
      "<property name=\"text\"><string>Rock &amp;&amp; &amp;roll</string></property>"
      "</widget></item>\n"
      "<item row=\"3\" column=\"0\"><widget class=\"QLabel\" name=\"rich\">"
      "<property name=\"text\"><string>&lt;b&gt;Bold&lt;/b&gt; (K)</string></property>"
      "<property name=\"buddy\"><cstring>e</cstring></property></widget></item>\n"
      "<item row=\"3\" column=\"1\"><widget class=\"QLineEdit\" name=\"e\"/></item>\n"
      "<item row=\"4\" column=\"0\"><widget class=\"KFancyDial\" name=\"x\"/></item>\n");
  const auto [d, read] = parseUiDescription(xml, "t.ui");
  ASSERT_TRUE(read.ok()) << read.words;
  // Without the property the interval stays unset, and the choice of a default is left to the
  // caller.
  EXPECT_FALSE(d.timerIntervalMs.has_value());

  const UiControl* i = d.find("i");
  ASSERT_NE(i, nullptr);
  // Qt's own default for QSpinBox is 0 to 99, and for QDoubleSpinBox 0 to 99.99 with two decimals.
  // A reader that assumed other limits would refuse values the real dialog takes, or the reverse.
  EXPECT_DOUBLE_EQ(i->maximum, 99);
  const UiControl* dbl = d.find("d");
  ASSERT_NE(dbl, nullptr);
  EXPECT_DOUBLE_EQ(dbl->maximum, 99.99);
  EXPECT_EQ(dbl->decimals, 2);
  // The suffix in the file is " mm". The space before the unit is dropped.
  EXPECT_EQ(dbl->unit, "mm");
  // After the XML escapes the caption is "Rock && &roll". The doubled ampersand stands for one
  // real character and the single one marks a mnemonic, so the first is kept as "&" and the second
  // goes.
  EXPECT_EQ(d.find("c")->label, "Rock & roll");
  // The label is the line edit's buddy and gives it both caption and unit: the bold tags go, "Bold
  // (K)" stays, and the K in brackets becomes the unit.
  EXPECT_EQ(d.find("e")->label, "Bold (K)");
  EXPECT_EQ(d.find("e")->unit, "K");
  EXPECT_EQ(d.find("e")->maxLength, 32767);
  // An unknown widget class is kept with the kind Other, so a description with a custom widget can
  // still be read.
  EXPECT_EQ(d.find("x")->kind, UiKind::Other);
  // A label that captions another control is used up by it and is not listed on its own.
  EXPECT_EQ(d.find("rich"), nullptr);
}

// The inner spin box says nothing about its state. As in Qt, the disabled group box around it
// decides, and a reader that looked at the widget alone would offer a control the user cannot
// change.
TEST(UiDescriptionTest, DisabledContainerDisablesWhatItHolds) {
  const std::string xml = wrapped(
      "<item row=\"0\" column=\"0\"><widget class=\"QGroupBox\" name=\"box\">"
      "<property name=\"enabled\"><bool>false</bool></property>"
      "<property name=\"title\"><string>&amp;Motor</string></property>"
      "<layout class=\"QVBoxLayout\" name=\"v\"><item>"
      "<widget class=\"QSpinBox\" name=\"inner\"/></item></layout></widget></item>\n");
  const auto [d, read] = parseUiDescription(xml, "t.ui");
  ASSERT_TRUE(read.ok()) << read.words;
  const UiControl* inner = d.find("inner");
  ASSERT_NE(inner, nullptr);
  EXPECT_FALSE(inner->enabled);
  EXPECT_EQ(inner->group, "Motor");
}

TEST(UiDescriptionTest, DoubleRangeIsKeptAtTheShownPrecision) {
  const std::string xml = wrapped(
      "<item row=\"0\" column=\"0\"><widget class=\"QDoubleSpinBox\" name=\"d\">"
      "<property name=\"decimals\"><number>1</number></property>"
      "<property name=\"minimum\"><double>-0.04</double></property>"
      "<property name=\"maximum\"><double>12.349</double></property></widget></item>\n");
  const auto [d, read] = parseUiDescription(xml, "t.ui");
  ASSERT_TRUE(read.ok()) << read.words;
  EXPECT_DOUBLE_EQ(d.find("d")->minimum, 0.0);
  EXPECT_DOUBLE_EQ(d.find("d")->maximum, 12.3);
}

// Each row breaks one thing and expects a refusal with the source name, in most rows the line too,
// and the fault.
TEST(UiDescriptionTest, BrokenDescriptionsAreRefusedWithSourceLineAndFault) {
  struct Case {
    const char* what;
    std::string xml;
    const char* error;
  };
  const Case cases[] = {
      {"not XML", "this is not a dialog", "t.ui:1: not well-formed XML"},
      {"cut short", "<ui>\n<widget class=\"QDialog\" name=\"D\">\n", "t.ui:"},
      {"other root", "<html><widget class=\"QDialog\" name=\"D\"/></html>",
       "t.ui:1: no <ui> description"},
      {"no widget", "<ui version=\"4.0\">\n</ui>", "t.ui:1: the description has no widget"},
      {"nameless widget",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\"/></item>\n"),
       "t.ui:5: a widget has no name"},
      {"two of one name",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"a\"/></item>\n"
               "<item row=\"1\" column=\"0\"><widget class=\"QLineEdit\" name=\"a\"/></item>\n"),
       "t.ui:6: two widgets are named \"a\""},
      {"maximum not a number",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"a\">\n"
               "<property name=\"maximum\"><number>lots</number></property></widget></item>\n"),
       "t.ui:6: the property \"maximum\" is not a whole number: \"lots\""},
      {"integer maximum as a fraction",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"a\">\n"
               "<property name=\"maximum\"><number>1.5</number></property></widget></item>\n"),
       "is not a whole number: \"1.5\""},
      {"integer beyond 32 bits",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"a\">\n"
               "<property name=\"maximum\"><number>2147483648</number></property>"
               "</widget></item>\n"),
       "is not a whole number: \"2147483648\""},
      {"double not finite",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QDoubleSpinBox\" name=\"a\">\n"
               "<property name=\"maximum\"><double>inf</double></property></widget></item>\n"),
       "the property \"maximum\" is not a number: \"inf\""},
      {"minimum above maximum",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"a\">\n"
               "<property name=\"minimum\"><number>10</number></property>\n"
               "<property name=\"maximum\"><number>5</number></property></widget></item>\n"),
       "t.ui:5: \"a\" has a minimum above its maximum"},
      {"enabled not a flag",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QSpinBox\" name=\"a\">\n"
               "<property name=\"enabled\"><bool>maybe</bool></property></widget></item>\n"),
       "the property \"enabled\" is not true or false: \"maybe\""},
      {"too many decimals",
       wrapped("<item row=\"0\" column=\"0\"><widget class=\"QDoubleSpinBox\" name=\"a\">\n"
               "<property name=\"decimals\"><number>400</number></property></widget></item>\n"),
       "\"a\" shows 400 decimals"},
      {"timer interval zero",
       wrapped("", "<property name=\"orvdomeTimerIntervalMs\"><number>0</number></property>\n"),
       "the timer interval must be above 0 ms"},
      {"timer interval text",
       wrapped("", "<property name=\"orvdomeTimerIntervalMs\"><string>1s</string></property>\n"),
       "the property \"orvdomeTimerIntervalMs\" is not a whole number: \"1s\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [d, read] = parseUiDescription(c.xml, "t.ui");
    EXPECT_FALSE(read.ok());
    EXPECT_TRUE(d.controls.empty()) << "a refused description leaves nothing";
    // A substring search, so rows may leave out the source and line where the wording is the
    // point.
    EXPECT_NE(read.words.find(c.error), std::string::npos) << read.words;
    // The refusal must stay on one line even where the description it quotes from spans several.
    EXPECT_EQ(read.words.find('\n'), std::string::npos) << read.words;
  }
}

// Three ways for a path to yield no description: nothing there, a folder, and a file without
// content. Each refusal must come with the same code, kHostFailure.
TEST(UiDescriptionTest, UnreadableFilesAreRefusedWithTheirPath) {
  test::ScratchFolder folder;
  const Result missing = loadUiDescription(folder.file("missing.ui")).result;
  EXPECT_NE(missing.words.find(folder.file("missing.ui") + ": cannot be read (No such file"),
            std::string::npos)
      << missing.words;
  // On Linux a folder can be opened for reading like a file, so it needs a refusal of its own to
  // be told apart from a broken description.
  const Result aFolder = loadUiDescription(folder.path().string()).result;
  EXPECT_NE(aFolder.words.find("is a folder"), std::string::npos) << aFolder.words;
  const std::string empty = folder.file("empty.ui");
  // The file exists and can be read, so the refusal has to come from the parsing. It must still
  // begin with the full path, as the source name for the message.
  test::writeFileText(empty, "");
  const Result emptyFile = loadUiDescription(empty).result;
  EXPECT_NE(emptyFile.words.find(empty + ":"), std::string::npos) << emptyFile.words;
  for (const Result& r : {missing, aFolder, emptyFile}) EXPECT_EQ(r.code, kHostFailure);
}

// The file name of the plug-in is replaced and its folder kept. A bare name must give a bare name,
// for a slash put in front would point to the root folder.
TEST(UiDescriptionTest, DescriptionLiesBesideThePlugin) {
  EXPECT_EQ(dialogDescriptionBeside("/opt/x/lib/libOrvDome.so"), "/opt/x/lib/Orv-Dome.ui");
  EXPECT_EQ(dialogDescriptionBeside("libOrvDome.so"), "Orv-Dome.ui");
}

}  // namespace
}  // namespace orv::host
