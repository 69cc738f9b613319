// The control access over the real description: every control takes the calls the plug-in
// makes on it, what a control cannot take is refused without harm, texts are cut safely.
#include "qt_exchange.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "dialog_controls.h"
#include "qt_dialog.h"
#include "qt_fixtures.h"

namespace orv::qthost {

namespace dialog = x2::dialog;
namespace {

using dialog::ControlKind;

// Every test gets its own freshly loaded dialog, so values set by one do not reach another. The
// dialog is loaded but not run, and it has no event receiver: the tests call the control access
// directly and compare its answers with the Qt widgets behind it.
class ExchangeOnDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    DialogOptions options;
    options.folder = test::descriptionFolder();
    options.messageBoxes = QtExchange::MessageBoxes::Close;
    loader_ = std::make_unique<QtDialog>(nullptr, options);
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use ui_ without
    // checking it.
    ASSERT_EQ(loader_->loadUserInterface(dialog::kDialogFile, 5, 0), 0) << loader_->errorText();
    ui_ = &loader_->controls();
    ASSERT_EQ(loader_->exchange(), ui_);
  }

  std::string text(const char* control) {
    char buffer[256];
    // Passed by reference: it holds the buffer's capacity before the call and the text's length
    // after it.
    int size = sizeof buffer;
    return ui_->propertyString(control, dialog::kText, buffer, size) ? buffer : "(refused)";
  }

  std::unique_ptr<QtDialog> loader_;
  // Borrowed from loader_, and valid only as long as that loader lives.
  QtExchange* ui_ = nullptr;
};

// A value a third of the way into the field's range: inside it, and not its default.
double insideRange(const QWidget* w) {
  const double low = w->property("minimum").toDouble();
  const double high = w->property("maximum").toDouble();
  // Rounded to two decimals because a spin box rounds to its own number of decimals and would
  // otherwise give back a different value. A range of 0 to 100 gives 33.33, which the integer
  // fields cut to 33.
  return std::round((low + (high - low) / 3) * 100) / 100;
}

TEST_F(ExchangeOnDescription, EveryControlTakesThePluginsCallsAndGivesTheValueBack) {
  // Walks the plug-in's own table of controls, so an entry added there without a matching widget
  // in the description fails here.
  for (const auto& described : dialog::kControls) {
    SCOPED_TRACE(described.name);
    QWidget* w = ui_->widget(described.name);
    ASSERT_NE(w, nullptr);
    switch (described.kind) {
      case ControlKind::CheckBox:
        // Setting, clearing and setting again makes real changes in both directions, whatever
        // state the description starts the box in.
        for (int checked : {1, 0, 1}) {
          ui_->setChecked(described.name, checked);
          EXPECT_EQ(ui_->isChecked(described.name), checked);
          // Asks the widget as well, since an access that merely remembered the value would pass
          // the line above.
          EXPECT_EQ(qobject_cast<QAbstractButton*>(w)->isChecked(), checked == 1);
        }
        break;
      case ControlKind::IntValue: {
        const int value = static_cast<int>(insideRange(w));
        EXPECT_TRUE(ui_->setPropertyInt(described.name, dialog::kValue, value));
        // Starts at -1 so that a call which returns true without writing the value is caught.
        int back = -1;
        EXPECT_TRUE(ui_->propertyInt(described.name, dialog::kValue, back));
        EXPECT_EQ(back, value);
        break;
      }
      case ControlKind::DoubleValue: {
        const double value = insideRange(w);
        EXPECT_TRUE(ui_->setPropertyDouble(described.name, dialog::kValue, value));
        double back = -1;
        EXPECT_TRUE(ui_->propertyDouble(described.name, dialog::kValue, back));
        EXPECT_NEAR(back, value, 1e-9);
        break;
      }
      case ControlKind::TextProperty:
        EXPECT_TRUE(ui_->setPropertyString(described.name, dialog::kText, "12.34 V"));
        EXPECT_EQ(text(described.name), "12.34 V");
        break;
      case ControlKind::Label:
        ui_->setText(described.name, dialog::kNoShutterText);
        EXPECT_EQ(text(described.name), dialog::kNoShutterText);
        break;
      case ControlKind::ListControl: {
        // The last entry depends on the list having been filled by the description: with four
        // entries the index is 3.
        const int last = qobject_cast<QComboBox*>(w)->count() - 1;
        ui_->setCurrentIndex(described.name, last);
        EXPECT_EQ(ui_->currentIndex(described.name), last);
        break;
      }
      case ControlKind::PushButton:
        ui_->setText(described.name, dialog::kCaptionAbort);
        EXPECT_EQ(text(described.name), dialog::kCaptionAbort);
        break;
      case ControlKind::Any:
        break;
    }
    // Ends with true, and one of the two passes is always a change, whichever state the control
    // had.
    for (bool enabled : {false, true}) {
      ui_->setEnabled(described.name, enabled);
      EXPECT_EQ(w->isEnabled(), enabled);
    }
  }
  // Accepted calls must not be noted as problems either, so a single note fails the test.
  for (const std::string& p : ui_->problems()) ADD_FAILURE() << p;
}

TEST_F(ExchangeOnDescription, RefusesWhatAControlCannotTakeAndLeavesItAsItWas) {
  // Known values to compare with at the end: refused calls on these two controls must leave 1234
  // and "kept" in place.
  ASSERT_TRUE(ui_->setPropertyInt(dialog::kTicksPerRev, dialog::kValue, 1234));
  ASSERT_TRUE(ui_->setPropertyString(dialog::kFilePath, dialog::kText, "kept"));
  // NaN compares false with both ends of a range, so a check for "too low or too high" alone would
  // not catch it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  int i = 0;
  double d = 0;
  const struct {
    const char* what;
    std::function<bool()> call;
  } cases[] = {
      {"unknown control", [&] { return ui_->setPropertyInt("noSuchControl", "value", 1); }},
      {"null control", [&] { return ui_->propertyInt(nullptr, "value", i); }},
      {"unknown property", [&] { return ui_->setPropertyInt(dialog::kTicksPerRev, "speed", 1); }},
      {"null property", [&] { return ui_->setPropertyString(dialog::kFilePath, nullptr, "x"); }},
      {"int on a text", [&] { return ui_->setPropertyInt(dialog::kFilePath, "text", 1); }},
      {"double on an int", [&] { return ui_->propertyDouble(dialog::kTicksPerRev, "value", d); }},
      {"string on an int",
       [&] { return ui_->setPropertyString(dialog::kTicksPerRev, "value", "7"); }},
      {"read-only text", [&] { return ui_->setPropertyString(dialog::kTicksPerRev, "text", "7"); }},
      {"not a number", [&] { return ui_->setPropertyDouble(dialog::kHomePosition, "value", nan); }},
  };
  for (const auto& c : cases) {
    // Taken anew for each case because the list keeps growing. Each refusal must add exactly one
    // note.
    const std::size_t before = ui_->problems().size();
    EXPECT_FALSE(c.call()) << c.what;
    EXPECT_EQ(ui_->problems().size(), before + 1) << c.what;
  }
  // Calls without an answer: nothing happens, each is noted.
  const std::size_t before = ui_->problems().size();
  ui_->setChecked(dialog::kCalibrate, 1);  // a push button is not checkable
  ui_->setText("noSuchControl", "x");
  ui_->setEnabled("noSuchControl", false);
  EXPECT_EQ(ui_->currentIndex(dialog::kFilePath), -1);
  EXPECT_EQ(ui_->isChecked("noSuchControl"), 0);
  // Five notes for the five calls above: three setters and two getters, which answer -1 and 0 when
  // they have nothing to read.
  EXPECT_EQ(ui_->problems().size(), before + 5);

  EXPECT_TRUE(ui_->propertyInt(dialog::kTicksPerRev, dialog::kValue, i));
  EXPECT_EQ(i, 1234);
  EXPECT_EQ(text(dialog::kFilePath), "kept");
  EXPECT_FALSE(qobject_cast<QAbstractButton*>(ui_->widget(dialog::kCalibrate))->isChecked());

  // Detached from its dialog, the access refuses everything.
  ui_->attach(nullptr);
  // The same control and property took a value at the start of this test, so only the detaching
  // can make this call fail.
  EXPECT_FALSE(ui_->setPropertyInt(dialog::kTicksPerRev, dialog::kValue, 1));
}

TEST_F(ExchangeOnDescription, TextIsCutToTheBufferWholeCharactersOnlyWithItsLength) {
  // The size includes the ending zero: the 15 characters of the address fit in 16, while a size of
  // 15 leaves room for 14. The literals with the two-byte letter are split because the "B" after
  // \x85 is a hex digit and would be read as part of the escape.
  const struct {
    const char* text;
    int size;
    const char* expected;
  } cases[] = {
      {"192.168.100.200", 256, "192.168.100.200"},
      {"192.168.100.200", 16, "192.168.100.200"},
      {"192.168.100.200", 15, "192.168.100.20"},
      {"192.168.100.200", 4, "192"},
      {"192.168.100.200", 1, ""},
      {"A\xC3\x85"
       "B",
       3, "A"},  // "AÅB": the 2-byte Å does not fit in 2 bytes
      {"A\xC3\x85"
       "B",
       4, "A\xC3\x85"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.size));
    ASSERT_TRUE(ui_->setPropertyString(dialog::kIpAddress, dialog::kText, c.text));
    // Four bytes longer than the largest size in the table, so the byte just past the stated size
    // can be inspected even for 256.
    char buffer[260];
    std::memset(buffer, 'x', sizeof buffer);
    int size = c.size;
    ASSERT_TRUE(ui_->propertyString(dialog::kIpAddress, dialog::kText, buffer, size));
    EXPECT_STREQ(buffer, c.expected);
    // On return the size is the length without the ending zero, so 16 comes back as 15 and 1 as 0.
    EXPECT_EQ(size, static_cast<int>(std::strlen(c.expected)));
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
  }
  char buffer[4] = {'x', 'x', 'x', 'x'};
  // With no room even for the ending zero the call is refused and the buffer stays untouched,
  // unlike size 1, which gives an empty text.
  int none = 0;
  EXPECT_FALSE(ui_->propertyString(dialog::kIpAddress, dialog::kText, buffer, none));
  EXPECT_EQ(buffer[0], 'x');
  int some = 4;
  EXPECT_FALSE(ui_->propertyString(dialog::kIpAddress, dialog::kText, nullptr, some));
}

TEST_F(ExchangeOnDescription, MessageBoxIsARealQMessageBoxWithTitleAndText) {
  const char* title = dialog::kTitleCalibrate;
  const std::string text = std::string(dialog::kTextCalibrateError) + "5";

  // Shown: open beside the dialog, and the call has returned.
  ui_->setMessageBoxes(QtExchange::MessageBoxes::Show);
  ui_->messageBox(title, text.c_str());
  auto boxes = loader_->dialog()->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes.front()->isVisible());
  EXPECT_EQ(boxes.front()->windowTitle().toStdString(), title);
  EXPECT_EQ(boxes.front()->text().toStdString(), text);
  // Closed by hand so that the visibility check further down sees only what the second message
  // leaves behind.
  boxes.front()->close();

  // Closed at once, but recorded.
  ui_->setMessageBoxes(QtExchange::MessageBoxes::Close);
  ui_->messageBox(dialog::kTitleSetPanId, dialog::kTextSetPanIdTimeout);
  // Objects given to deleteLater() are freed by this event, and since no event loop runs here it
  // has to be sent explicitly.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QMessageBox* box : loader_->dialog()->findChildren<QMessageBox*>())
    EXPECT_FALSE(box->isVisible());
  // Both messages are kept in the order of the calls, whether their box was shown or closed at
  // once.
  ASSERT_EQ(ui_->messages().size(), 2u);
  EXPECT_EQ(ui_->messages()[0].title, title);
  EXPECT_EQ(ui_->messages()[0].text, text);
  EXPECT_EQ(ui_->messages()[1].text, dialog::kTextSetPanIdTimeout);
}

}  // namespace
}  // namespace orv::qthost
