// The settings dialog description, loaded the way a Qt host loads it, checked against what the
// plug-in does with each control: the kind of access, the ranges of the values it writes, the
// enabled states it leaves to the description, and a layout that shows every control whole.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPushButton>
#include <QSpinBox>
#include <QUiLoader>
#include <QVariant>
#include <memory>
#include <string>

#include "dialog_controls.h"

namespace {

namespace dialog = orv::x2::dialog;
using dialog::ControlKind;

QStringList g_loaderMessages;

void collectMessage(QtMsgType, const QMessageLogContext&, const QString& text) {
  g_loaderMessages << text;
}

std::string str(const QString& s) { return s.toStdString(); }

class DialogDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile file(QStringLiteral(ORVDOME_DIALOG_DESCRIPTION));
    ASSERT_TRUE(file.open(QFile::ReadOnly)) << ORVDOME_DIALOG_DESCRIPTION;
    // Qt reports unknown classes and broken tab stops only as messages: keep them for the test.
    g_loaderMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    QUiLoader loader;
    top_.reset(loader.load(&file));
    qInstallMessageHandler(previous);
    ASSERT_NE(top_, nullptr) << str(loader.errorString());
  }

  // The one widget of that object name, or null (with a test failure) when there is none or
  // several, since the host addresses controls by name alone.
  QWidget* control(const char* name) const {
    const auto found = top_->findChildren<QWidget*>(QString::fromLatin1(name));
    EXPECT_EQ(found.size(), 1) << name;
    return found.size() == 1 ? found.front() : nullptr;
  }

  std::unique_ptr<QWidget> top_;
};

// A readable and writable property of the given type, as the host's named property calls need.
::testing::AssertionResult hasProperty(const QWidget* w, const char* property, int type) {
  const QMetaObject* meta = w->metaObject();
  const int index = meta->indexOfProperty(property);
  if (index < 0) {
    return ::testing::AssertionFailure() << meta->className() << " has no \"" << property << '"';
  }
  const QMetaProperty p = meta->property(index);
  if (p.userType() != type || !p.isReadable() || !p.isWritable()) {
    return ::testing::AssertionFailure() << meta->className() << "::" << property << " is "
                                         << p.typeName() << (p.isWritable() ? "" : ", read-only");
  }
  return ::testing::AssertionSuccess();
}

TEST_F(DialogDescription, LoadsCleanlyAsTitledDialogWithTimerInterval) {
  EXPECT_TRUE(g_loaderMessages.isEmpty()) << str(g_loaderMessages.join('\n'));
  EXPECT_NE(qobject_cast<QDialog*>(top_.get()), nullptr) << top_->metaObject()->className();
  EXPECT_EQ(str(top_->windowTitle()), "Orv-Dome");

  const QVariant interval = top_->property(dialog::kTimerIntervalProperty);
  ASSERT_TRUE(interval.isValid()) << dialog::kTimerIntervalProperty;
  EXPECT_EQ(interval.userType(), QMetaType::Int) << interval.typeName();
  EXPECT_GT(interval.toInt(), 0);

  // A misspelt property in the description becomes a dynamic property: only the timer's is meant.
  QList<QObject*> objects = top_->findChildren<QObject*>();
  objects << top_.get();
  for (const QObject* o : objects) {
    for (const QByteArray& name : o->dynamicPropertyNames()) {
      if (name.startsWith("_q_")) continue;  // Qt's own bookkeeping
      if (o == top_.get() && name == dialog::kTimerIntervalProperty) continue;
      ADD_FAILURE() << "unknown property " << str(o->objectName()) << '.' << name.constData();
    }
  }
}

TEST_F(DialogDescription, EveryControlOffersTheAccessThePluginUses) {
  for (const auto& described : dialog::kControls) {
    SCOPED_TRACE(described.name);
    const QWidget* w = control(described.name);
    if (w == nullptr) continue;
    const char* cls = w->metaObject()->className();
    switch (described.kind) {
      case ControlKind::CheckBox: {
        const auto* button = qobject_cast<const QAbstractButton*>(w);
        ASSERT_NE(button, nullptr) << cls;
        EXPECT_TRUE(button->isCheckable()) << cls;
        break;
      }
      case ControlKind::IntValue:
        EXPECT_TRUE(hasProperty(w, dialog::kValue, QMetaType::Int));
        break;
      case ControlKind::DoubleValue:
        EXPECT_TRUE(hasProperty(w, dialog::kValue, QMetaType::Double));
        break;
      case ControlKind::TextProperty:
      case ControlKind::Label:
        EXPECT_TRUE(hasProperty(w, dialog::kText, QMetaType::QString));
        break;
      case ControlKind::ListControl: {
        const auto* list = qobject_cast<const QComboBox*>(w);
        ASSERT_NE(list, nullptr) << cls;
        EXPECT_GE(list->count(), 1);
        break;
      }
      case ControlKind::PushButton:
        EXPECT_NE(qobject_cast<const QPushButton*>(w), nullptr) << cls;
        break;
      case ControlKind::Any:
        break;
    }
  }
}

TEST_F(DialogDescription, StatusLabelsShowRichTextAndCalibrateStartsAsCalibrate) {
  for (const char* name : {dialog::kShutterPresentLabel, dialog::kRainStatus}) {
    SCOPED_TRACE(name);
    const auto* label = qobject_cast<const QLabel*>(control(name));
    ASSERT_NE(label, nullptr);
    EXPECT_NE(label->textFormat(), Qt::PlainText);
  }
  const auto* calibrate = qobject_cast<const QPushButton*>(control(dialog::kCalibrate));
  ASSERT_NE(calibrate, nullptr);
  EXPECT_EQ(str(calibrate->text()), dialog::kCaptionCalibrate);
}

TEST_F(DialogDescription, NumericFieldsHoldTheValuesThePluginWrites) {
  // Values the controller can report, at the ends of each range and in between; a field that
  // clamped one would send the clamped value back on OK.
  const struct {
    const char* name;
    double value;
  } doubles[] = {
      {dialog::kHomePosition, 0.0},       {dialog::kHomePosition, 359.99},
      {dialog::kParkPosition, 123.45},    {dialog::kParkPosition, 359.99},
      {dialog::kLowDomeCutOff, 0.0},      {dialog::kLowDomeCutOff, 11.75},
      {dialog::kLowDomeCutOff, 15.0},     {dialog::kLowShutterCutOff, -1.0},
      {dialog::kLowShutterCutOff, 12.25}, {dialog::kLowShutterCutOff, 15.0},
  };
  for (const auto& c : doubles) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    QWidget* w = control(c.name);
    if (w == nullptr) continue;
    ASSERT_TRUE(w->setProperty(dialog::kValue, c.value));
    EXPECT_NEAR(w->property(dialog::kValue).toDouble(), c.value, 1e-9);
  }

  const struct {
    const char* name;
    int value;
  } ints[] = {
      {dialog::kTicksPerRev, 0},
      {dialog::kTicksPerRev, 4'400'000},
      {dialog::kRotationSpeed, 800},
      {dialog::kRotationSpeed, 100'000},
      {dialog::kRotationAcceleration, 0},
      {dialog::kRotationAcceleration, 100'000},
      {dialog::kShutterSpeed, 800},
      {dialog::kShutterSpeed, 100'000},
      {dialog::kShutterAcceleration, 0},
      {dialog::kShutterAcceleration, 100'000},
      {dialog::kShutterWatchdog, 90},
      {dialog::kShutterWatchdog, 3600},
      {dialog::kPanId, 0},
      {dialog::kPanId, 0xFFFF},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    QWidget* w = control(c.name);
    if (w == nullptr) continue;
    ASSERT_TRUE(w->setProperty(dialog::kValue, c.value));
    EXPECT_EQ(w->property(dialog::kValue).toInt(), c.value);
  }
}

// Edited in hexadecimal and shown in upper case, as the MAC address beside it is.
TEST_F(DialogDescription, PanIdIsEditedInHexadecimalAndShownInUpperCase) {
  auto* pan = qobject_cast<QSpinBox*>(control(dialog::kPanId));
  ASSERT_NE(pan, nullptr);
  pan->setValue(0x1A2B);
  EXPECT_EQ(str(pan->text()), "1a2b");
  pan->ensurePolished();
  const auto* edit = pan->findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->font().capitalization(), QFont::AllUppercase);
}

TEST_F(DialogDescription, EachRestoreButtonNamesItsMotor) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {{dialog::kRestoreDomeMotor, "Restore rotation motor defaults"},
               {dialog::kRestoreShutterMotor, "Restore shutter motor defaults"}};
  for (const auto& c : cases) {
    const auto* button = qobject_cast<QPushButton*>(control(c.name));
    ASSERT_NE(button, nullptr) << c.name;
    EXPECT_EQ(str(button->text()), c.text);
  }
}

TEST_F(DialogDescription, EnabledStatesThePluginLeavesToTheDescription) {
  // Left alone when linked, and the two home check boxes whatever the link: these must start
  // enabled. The placeholders stand for features this controller lacks: they stay disabled.
  const struct {
    const char* name;
    bool enabled;
  } cases[] = {
      {dialog::kLowDomeCutOff, true},
      {dialog::kRainAction, true},
      {dialog::kUseDhcp, true},
      {dialog::kApplyNetwork, true},
      {dialog::kHomeOnPark, true},
      {dialog::kHomeOnUnpark, true},
      {dialog::kOk, true},
      {dialog::kCancel, true},
      {dialog::kCloseShutterBeforePark, false},
      {dialog::kShutterLink, false},
      {dialog::kDomePointingError, false},
  };
  for (const auto& c : cases) {
    const QWidget* w = control(c.name);
    if (w != nullptr) {
      EXPECT_EQ(w->isEnabled(), c.enabled) << c.name;
    }
  }
}

TEST_F(DialogDescription, LayoutShowsEveryControlWholeWithTheLongestTexts) {
  ASSERT_NE(top_->layout(), nullptr) << "the dialog places its controls by a layout";
  // The widest texts the plug-in writes into the status fields.
  const struct {
    const char* name;
    const char* text;
  } texts[] = {
      {dialog::kShutterPresentLabel, dialog::kNoShutterText},
      {dialog::kRainStatus, dialog::kNotRainingText},
      {dialog::kDomeBatteryLevel, "14.88 V"},
      {dialog::kShutterBatteryLevel, "14.88 V"},
      {dialog::kMacAddress, "AA:BB:CC:DD:EE:FF"},
      {dialog::kIpAddress, "255.255.255.255"},
  };
  for (const auto& t : texts) {
    QWidget* w = control(t.name);
    if (w != nullptr) w->setProperty(dialog::kText, QString::fromLatin1(t.text));
  }
  top_->show();
  QApplication::processEvents();

  const QRect inside = top_->rect();
  for (const auto& described : dialog::kControls) {
    const QWidget* w = control(described.name);
    if (w == nullptr) continue;
    const QSize need = w->minimumSizeHint();
    EXPECT_GE(w->width(), need.width()) << described.name;
    EXPECT_GE(w->height(), need.height()) << described.name;
    const QRect placed(w->mapTo(top_.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(inside.contains(placed)) << described.name;
  }
  // The longest dotted address is kept whole, not cut by the field's length limit.
  const QWidget* ip = control(dialog::kIpAddress);
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(str(ip->property(dialog::kText).toString()), "255.255.255.255");
}

}  // namespace

int main(int argc, char** argv) {
  // No display is needed: the dialog is built and laid out off screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
