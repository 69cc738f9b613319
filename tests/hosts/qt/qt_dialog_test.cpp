// The dialog loader and its facade: what is loaded from where, the timer's interval, and the
// events the plug-in receives while the dialog runs.
#include "qt_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_controls.h"
#include "qt_facade.h"
#include "qt_fixtures.h"

namespace orv::qthost {

namespace dialog = x2::dialog;
namespace {

using test::EventRecorder;
using test::ScratchFolder;
using Names = std::vector<std::string>;

// The loader's folder is "inner", and a copy of the description lies both there and one level up.
// So "../Orv-Dome.ui" names a file that exists, and its refusal comes from the name check and not
// from a missing file.
TEST(QtDialogLoad, LoadsOnlyPlainFileNamesFromItsFolder) {
  ScratchFolder folder;
  test::writeInto(folder, "Orv-Dome.ui", test::smallDescription("QDialog", ""));
  DialogOptions options;
  options.folder = folder.file("inner");
  std::filesystem::create_directories(options.folder);
  test::writeInto(folder, "inner/Orv-Dome.ui", test::smallDescription("QDialog", ""));

  QtDialog loader(nullptr, options);
  // A name without any separator can be refused too, as "..Orv-Dome.ui" shows, and a backslash
  // counts against a name even where the platform allows it in file names.
  for (const char* name : {"", "../Orv-Dome.ui", "inner/Orv-Dome.ui", "..", "..Orv-Dome.ui",
                           "a\\b.ui", "/etc/hostname"}) {
    EXPECT_EQ(loader.loadUserInterface(name, 5, 0), kLoadBadName) << name;
    EXPECT_EQ(loader.exchange(), nullptr) << name;
  }
  EXPECT_EQ(loader.loadUserInterface(nullptr, 5, 0), kLoadBadName);
  // The same loader has refused eight names by now, so this also shows that a refusal leaves it
  // able to load.
  EXPECT_EQ(loader.loadUserInterface("Orv-Dome.ui", 5, 0), 0) << loader.errorText();
  EXPECT_NE(loader.exchange(), nullptr);
}

// The three files fail at different stages: one is absent, one is not XML, and one is a proper
// description whose top widget is a QWidget instead of a QDialog. Each has its own code, and each
// case gets a fresh loader and log so that no error text is carried over.
TEST(QtDialogLoad, ReportsADescriptionItCannotUse) {
  ScratchFolder folder;
  test::writeInto(folder, "garbage.ui", "this is no description");
  test::writeInto(folder, "widget.ui", test::smallDescription("QWidget", ""));
  const struct {
    const char* name;
    int code;
  } cases[] = {
      {"missing.ui", kLoadNoFile},
      {"garbage.ui", kLoadInvalid},
      {"widget.ui", kLoadNotADialog},
  };
  for (const auto& c : cases) {
    DialogLog log;
    DialogOptions options;
    options.folder = folder.path().string();
    QtDialog loader(nullptr, options, &log);
    EXPECT_EQ(loader.loadUserInterface(c.name, 5, 0), c.code) << c.name;
    EXPECT_EQ(loader.exchange(), nullptr) << c.name;
    EXPECT_NE(log.loadError.find(c.name), std::string::npos) << log.loadError;
    // Starts as true so that the check below passes only if exec() itself writes false when
    // nothing is loaded.
    bool pressedOK = true;
    EXPECT_EQ(loader.exec(pressedOK), kNotLoaded) << c.name;
    EXPECT_FALSE(pressedOK);
  }

  // An explicit file is loaded whatever plain name is asked for.
  DialogOptions options;
  // The folder holds no Orv-Dome.ui, so success can only come from options.file. The requested
  // name is still checked first: the "../" form fails even though the name would not be used to
  // find the file.
  options.file = test::writeInto(folder, "chosen.ui", test::smallDescription("QDialog", ""));
  QtDialog loader(nullptr, options);
  EXPECT_EQ(loader.loadUserInterface("Orv-Dome.ui", 5, 0), 0) << loader.errorText();
  EXPECT_EQ(loader.loadUserInterface("../Orv-Dome.ui", 5, 0), kLoadBadName);
}

TEST(QtDialogLoad, TimerIntervalComesFromTheDescriptionOrIsTheDefault) {
  // QDialog declares no property of this name, so Qt keeps it as a dynamic property and the loader
  // has to cope with whatever type and value the XML gives it.
  const auto property = [](const std::string& value) {
    return "  <property name=\"orvdomeTimerIntervalMs\" stdset=\"0\">" + value + "</property>\n";
  };
  const struct {
    std::string extra;
    int ms;
  } cases[] = {
      {property("<number>250</number>"), 250},
      {"", kDefaultTimerIntervalMs},
      {property("<number>0</number>"), kDefaultTimerIntervalMs},
      {property("<number>-40</number>"), kDefaultTimerIntervalMs},
      {property("<number>86400000</number>"), kDefaultTimerIntervalMs},
      {property("<string>fast</string>"), kDefaultTimerIntervalMs},
  };
  ScratchFolder folder;
  // Only 250 is accepted as it stands. Zero, a negative number, 86400000 ms (a whole day) and a
  // text fall back to the default, just as a missing property does. The file is rewritten under
  // one name, which works because each case builds a new loader.
  for (const auto& c : cases) {
    DialogOptions options;
    options.file = test::writeInto(folder, "timer.ui", test::smallDescription("QDialog", c.extra));
    QtDialog loader(nullptr, options);
    ASSERT_EQ(loader.loadUserInterface("timer.ui", 5, 0), 0) << loader.errorText();
    EXPECT_EQ(loader.timerIntervalMs(), c.ms) << c.extra;
  }

  DialogOptions options;
  options.folder = test::descriptionFolder();
  QtDialog loader(nullptr, options);
  ASSERT_EQ(loader.loadUserInterface(dialog::kDialogFile, 5, 0), 0);
  // The real description runs at one tick per second, too slow for the tests below, which is why
  // DialogRun sets its own interval in the options.
  EXPECT_EQ(loader.timerIntervalMs(), 1000);
}

// The real description, run with a script and a fast timer.
class DialogRun : public ::testing::Test {
 protected:
  // Loads, runs `script` inside the modal run, and returns whether OK closed it.
  bool run(std::function<void(QtDialog&)> script,
           QtExchange::MessageBoxes boxes = QtExchange::MessageBoxes::Close) {
    DialogOptions options;
    options.folder = test::descriptionFolder();
    options.timerIntervalMs = 20;
    options.messageBoxes = boxes;
    // The bound is armed before the script starts, so a script that forgets to close the dialog
    // ends in a rejection after 10 seconds and a failed expired_ check instead of a hang.
    options.onExec = [this, script](QtDialog& d) {
      test::boundRun(d, expired_);
      script(d);
    };
    // A second run() in one test replaces the loader but keeps recorder_, so events add up over
    // the runs. A test that runs twice must expect the sum.
    loader_ = std::make_unique<QtDialog>(&recorder_, options);
    EXPECT_EQ(loader_->loadUserInterface(dialog::kDialogFile, 5, 0), 0) << loader_->errorText();
    // Called between loading and exec(), the moment at which a plug-in fills in its controls.
    if (beforeRun_) beforeRun_(*loader_);
    bool pressedOK = false;
    EXPECT_EQ(loader_->exec(pressedOK), 0);
    EXPECT_FALSE(expired_) << "the script did not close the dialog";
    return pressedOK;
  }

  // Static so that scripts without a capture can call it. A failed ASSERT leaves only this
  // function, not the script, which then goes on to its next step.
  static void click(QtDialog& d, const char* control) {
    QWidget* w = d.controls().widget(control);
    ASSERT_NE(w, nullptr) << control;
    test::userClick(w);
  }

  // qWaitFor keeps processing events while it waits, and that is what lets the timer fire inside a
  // script. At 20 ms a tick, two ticks need about 40 ms of the 3000 allowed.
  static void waitTicks(const EventRecorder& recorder, int ticks) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.ticks() >= ticks; }, 3000));
  }

  // Declared before loader_, and so destroyed after it, because the loader holds a pointer to the
  // recorder.
  EventRecorder recorder_;
  std::unique_ptr<QtDialog> loader_;
  std::function<void(QtDialog&)> beforeRun_;
  bool expired_ = false;
};

TEST_F(DialogRun, ClicksChecksTimerAndCancelReachThePluginUnderTheirNames) {
  const bool pressedOK = run([this](QtDialog& d) {
    click(d, dialog::kSetPanId);
    click(d, dialog::kApplyNetwork);
    click(d, dialog::kRainFileCheck);
    click(d, dialog::kRestoreDomeMotor);
    waitTicks(recorder_, 2);
    click(d, dialog::kCancel);
  });
  EXPECT_FALSE(pressedOK);
  // names() leaves out the timer's events, so ticks that fall between the clicks cannot upset the
  // expected order.
  EXPECT_EQ(recorder_.names(), (Names{dialog::kEventSetPanId, dialog::kEventApplyNetwork,
                                      dialog::kEventRainFileChanged, dialog::kEventRestoreDomeMotor,
                                      dialog::kEventCancel}));
  EXPECT_GE(recorder_.ticks(), 2);
  for (const auto& e : recorder_.events) {
    EXPECT_TRUE(e.onGuiThread) << e.name;
    EXPECT_EQ(e.ui, loader_->exchange()) << e.name;
  }
  // Once the run is over, nothing more reaches the plug-in.
  const std::size_t delivered = recorder_.events.size();
  // click() activates the button without a mouse event, so it works on a dialog that is no longer
  // on screen.
  qobject_cast<QAbstractButton*>(loader_->controls().widget(dialog::kCalibrate))->click();
  EXPECT_EQ(recorder_.events.size(), delivered);
}

TEST_F(DialogRun, OkAcceptsWithoutAnEventAndCancelIsHeardBeforeTheDialogCloses) {
  // The plug-in learns of OK from the value exec() hands back, not from an event.
  EXPECT_TRUE(run([](QtDialog& d) { click(d, dialog::kOk); }));
  EXPECT_EQ(recorder_.names(), Names{});

  bool visibleWhenHeard = false;
  recorder_.reaction = [&](X2GUIExchangeInterface*, const std::string& event) {
    if (event == dialog::kEventCancel) visibleWhenHeard = loader_->dialog()->isVisible();
  };
  EXPECT_FALSE(run([](QtDialog& d) { click(d, dialog::kCancel); }));
  // The recorder still holds what the first run delivered, so a single name here covers both runs.
  EXPECT_EQ(recorder_.names(), Names{dialog::kEventCancel});
  EXPECT_TRUE(visibleWhenHeard);
}

TEST_F(DialogRun, EscapeAndClosingCancelOnlyWhileCancelCanBePressed) {
  bool stayedOpen = false;
  EXPECT_FALSE(run([&](QtDialog& d) {
    d.controls().setEnabled(dialog::kCancel, false);  // as during a calibration
    QTest::keyClick(d.dialog(), Qt::Key_Escape);
    d.dialog()->close();
    // Lets anything the two attempts queued take effect before visibility is read; otherwise a
    // late close would go unseen.
    QCoreApplication::processEvents();
    stayedOpen = d.dialog()->isVisible();
    d.controls().setEnabled(dialog::kCancel, true);
    QTest::keyClick(d.dialog(), Qt::Key_Escape);
  }));
  EXPECT_TRUE(stayedOpen);
  // Three attempts to leave give one event: the two made while Cancel was disabled must not reach
  // the plug-in either.
  EXPECT_EQ(recorder_.names(), Names{dialog::kEventCancel});
}

TEST_F(DialogRun, ThePluginsOwnControlChangesAreNotSentBackToIt) {
  beforeRun_ = [](QtDialog& d) { d.controls().setChecked(dialog::kUseDhcp, 1); };  // the fill
  // Use DHCP goes from 1, set by the fill, to 0 here and back to 1 by the click. All three are
  // real changes, yet only the click may produce the event.
  recorder_.reaction = [](X2GUIExchangeInterface* ui, const std::string& event) {
    if (event == dialog::kEventCalibrate) {
      ui->setChecked(dialog::kUseDhcp, 0);
      ui->setChecked(dialog::kRainFileCheck, 1);
    }
  };
  run([](QtDialog& d) {
    click(d, dialog::kCalibrate);
    click(d, dialog::kUseDhcp);  // the user's change is heard
    click(d, dialog::kCancel);
  });
  EXPECT_EQ(recorder_.names(),
            (Names{dialog::kEventCalibrate, dialog::kEventDhcpChanged, dialog::kEventCancel}));
}

TEST_F(DialogRun, AMessageBoxBlocksNeitherThePluginNorTheTimer) {
  bool returned = false;
  int ticksAtMessage = 0;
  recorder_.reaction = [&](X2GUIExchangeInterface* ui, const std::string& event) {
    if (event != dialog::kEventSetPanId) return;
    // The wait below counts from this number: with 3 ticks at the message it waits for the fifth,
    // which proves that the timer runs on while the box is open.
    ticksAtMessage = recorder_.ticks();
    ui->messageBox(dialog::kTitleSetPanId, dialog::kTextSetPanIdTimeout);
    returned = true;
  };
  // Used after the run only to compare with null, since the box is a child of the dialog and may
  // be deleted by then.
  QMessageBox* shown = nullptr;
  run(
      [&](QtDialog& d) {
        click(d, dialog::kSetPanId);
        EXPECT_TRUE(returned);
        waitTicks(recorder_, ticksAtMessage + 2);
        const auto boxes = d.dialog()->findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), 1);
        shown = boxes.front();
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->windowTitle().toStdString(), dialog::kTitleSetPanId);
        shown->close();
        click(d, dialog::kCancel);
      },
      QtExchange::MessageBoxes::Show);
  EXPECT_NE(shown, nullptr);
}

TEST(QtDialogFacadeRequests, HandsOutAndReleasesOnlyItsOwnLoaders) {
  DialogOptions options;
  options.folder = test::descriptionFolder();
  QtDialogFacade facade(options);
  EventRecorder events;

  X2GUIInterface* loader = nullptr;
  // Request 101 hands out a loader through the pointer, and 102 takes one back and sets the
  // pointer to null. Any refusal must leave both the pointer and the count of loaders as they
  // were.
  ASSERT_EQ(facade.request(101, &events, &loader), 0);
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(facade.current(), loader);
  EXPECT_EQ(loader->loadUserInterface(dialog::kDialogFile, 5, 0), 0);
  EXPECT_EQ(facade.log().loadedFile, test::descriptionFolder() + "/" + dialog::kDialogFile);

  // A working loader, but one the facade did not make, so releasing it is refused and the caller
  // keeps its pointer.
  QtDialog foreign(nullptr, options);
  X2GUIInterface* other = &foreign;
  EXPECT_EQ(facade.request(102, nullptr, &other),
            QtDialogFacade::kRefused);
  EXPECT_EQ(other, &foreign);
  EXPECT_EQ(facade.request(7, &events, &loader), QtDialogFacade::kRefused);
  EXPECT_EQ(facade.request(101, &events, nullptr),
            QtDialogFacade::kRefused);
  EXPECT_EQ(facade.loadersOutstanding(), 1u);

  EXPECT_EQ(facade.request(102, nullptr, &loader), 0);
  EXPECT_EQ(loader, nullptr);
  EXPECT_EQ(facade.loadersOutstanding(), 0u);
  // The pointer is null after the first release, so releasing twice is refused and the count does
  // not drop below zero.
  EXPECT_EQ(facade.request(102, nullptr, &loader),
            QtDialogFacade::kRefused);

  // Widgets exist only on the GUI thread: a request from elsewhere is refused.
  int offThread = 0;
  // Joined at once, so offThread is written before it is read below.
  std::thread([&] {
    X2GUIInterface* l = nullptr;
    offThread = facade.request(101, &events, &l);
  }).join();
  EXPECT_EQ(offThread, QtDialogFacade::kRefused);
  EXPECT_EQ(facade.loadersOutstanding(), 0u);
}

}  // namespace
}  // namespace orv::qthost
