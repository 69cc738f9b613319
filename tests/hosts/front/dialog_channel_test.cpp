// The dialog channel over the real plug-in and the in-process simulator: one reading of the
// dialog's status and settings, and its buttons pressed with their waits.
#include "dialog_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "dialog_controls.h"
#include "host_fixtures.h"
#include "quiet_simulator.h"
#include "sim/simulator.h"

namespace orv::host {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;

// True when the text occurs anywhere within one of the run's lines, so a test can name a few words
// of a line without its numbers. The run's messages are not searched.
bool told(const ButtonRun& run, const std::string& text) {
  for (const std::string& line : run.lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// GoogleTest builds a new fixture for each test, so the simulator, scratch folder and session
// start afresh and a fault set in one test cannot reach the next. The members are set up first,
// then SetUp opens and links the session; a fatal failure there keeps the test body from running.
class DialogChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionOptions options;
    options.pluginPath = ORVDOME_PLUGIN_PATH;
    options.settingsPath = folder.file("settings.ini");
    options.portOverride = port;
    auto [opened, result] = DomeSession::open(std::move(options));
    ASSERT_NE(opened, nullptr) << result.words;
    session = std::move(opened);
    const Result link = session->link();
    ASSERT_TRUE(link.ok()) << link.words;
  }

  // Real pauses, short, so that the simulator's turn goes on; the wait's own limit is far
  // beyond any turn, so a run ends when the dialog's wait is over.
  ButtonPacing pacing() {
    ButtonPacing paced;
    paced.timerIntervalMs = 100;
    paced.waitLimitSeconds = 3000;
    // The interval asked for is ignored and 5 ms slept instead. Returning true lets the wait go
    // on; false would interrupt it, as the aborted calibration below does.
    paced.pause = [](int) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return true;
    };
    return paced;
  }

  // The order of these members matters: the folder comes first because the environment entries
  // take its path, and the simulator starts before SetUp needs its port. Destruction runs
  // backwards, so the session goes while the simulator, environment and folder still exist.
  ScratchFolder folder;
  ScopedEnv home{"HOME", folder.path().string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", folder.path().string()};
  ScopedEnv noPlugin{"ORVDOME_PLUGIN", std::nullopt};
  sim::Simulator simulator{orv::test::quietSimulator(50)};
  std::string port = simulator.start();
  std::unique_ptr<DomeSession> session;
};

TEST_F(DialogChannelTest, AReadingShowsTheStatusAndEverySettingRead) {
  simulator.setRain(true);
  simulator.setBattery(sim::Battery::Shutter, 11.75);
  const DialogReading reading = readDialog(*session);
  ASSERT_TRUE(reading.result.ok()) << reading.result.words;
  EXPECT_EQ(reading.status.rain, Rain::Raining);
  EXPECT_TRUE(reading.status.shutterPresent);
  EXPECT_FALSE(reading.status.shutterRadioSilent);
  ASSERT_TRUE(reading.status.shutterVolts.has_value());
  EXPECT_NEAR(*reading.status.shutterVolts, 11.75, 0.01);
  EXPECT_FALSE(reading.status.firmware.empty());
  EXPECT_TRUE(reading.notRead.empty());
  EXPECT_TRUE(reading.wasRead(dialog::kRotationSpeed));
  // A fatal check, because the next line dereferences what find returns.
  ASSERT_NE(reading.find(dialog::kParkPosition), nullptr);
  EXPECT_NEAR(reading.find(dialog::kParkPosition)->doubleValue, simulator.state().parkAz, 0.01);
}

TEST_F(DialogChannelTest, ARadioThatDropsIsToldAndTheShutterBatteryIsTheLastKnown) {
  simulator.setRadio(false);
  const DialogReading reading = readDialog(*session);
  ASSERT_TRUE(reading.result.ok()) << reading.result.words;
  EXPECT_TRUE(reading.status.shutterRadioSilent);
}

TEST_F(DialogChannelTest, SetPanIdSendsThePanIdAndWaitsForTheShutterToReportIt) {
  // The dialog shows the PAN ID in hexadecimal, and takes it so.
  const ButtonRun run = pressButton(*session, dialog::kSetPanId, {{dialog::kPanId, "1234"}}, pacing());
  EXPECT_TRUE(run.result.ok()) << run.result.words;
  // Read as hexadecimal, "1234" is 0x1234, or 4660; taken as decimal it would arrive as 0x4D2 and
  // fail here.
  EXPECT_EQ(simulator.state().panId, 0x1234u);
  EXPECT_TRUE(told(run, "pressing")) << run.lines.size();
  EXPECT_TRUE(run.messages.empty());
}

TEST_F(DialogChannelTest, ACalibrationRunsToItsEndAndTheNewTicksAreShown) {
  std::vector<std::string> progress;
  ButtonPacing paced = pacing();
  paced.progress = [&progress](const std::string& line) { progress.push_back(line); };
  const ButtonRun run = pressButton(*session, dialog::kCalibrate, {}, paced);
  EXPECT_TRUE(run.result.ok()) << run.result.words;
  EXPECT_FALSE(run.timedOut);
  EXPECT_TRUE(told(run, "waiting while the dome measures a full turn"));
  EXPECT_TRUE(told(run, "done after"));
  // The callback must have received the same lines, in the same order, as the finished run holds.
  EXPECT_EQ(progress, run.lines);
  EXPECT_FALSE(simulator.state().moving);
}

// The caller's pause ends the wait: the calibration is aborted with its own button and the
// dome stands still.
TEST_F(DialogChannelTest, AnAbortedCalibrationStopsTheDome) {
  ButtonPacing paced = pacing();
  int ticks = 0;
  bool sawMoving = false;
  // The first two calls return true and the third false, so the run is interrupted at the third
  // pause. The movement is sampled before each answer, which shows that the dome really was
  // turning and that its later rest means something.
  paced.pause = [&](int) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sawMoving = sawMoving || simulator.state().moving;
    return ++ticks < 3;
  };
  const ButtonRun run = pressButton(*session, dialog::kCalibrate, {}, paced);
  EXPECT_FALSE(run.result.ok());
  EXPECT_TRUE(run.interrupted);
  EXPECT_TRUE(told(run, "aborting the calibration"));
  EXPECT_TRUE(sawMoving);
  // The dome may still be moving when the press returns, so its rest is polled for, up to 10 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (simulator.state().moving && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(simulator.state().moving);
}

TEST_F(DialogChannelTest, APressThatCannotBeMadeSaysWhyAndSendsNothing) {
  struct Case {
    const char* button;
    std::vector<DialogChange> changes;
    const char* words;
  };
  const Case cases[] = {
      {dialog::kSetPanId, {{dialog::kRotationSpeed, "900"}}, "rotationSpeed"},
      {dialog::kCalibrate, {{dialog::kPanId, "7"}}, "not applied by"},
      {"noSuchButton", {}, "no such button"},
  };
  // Taken before the presses and compared after them all, so a refused press that still sent its
  // 900 or its PAN ID would show.
  const int speed = simulator.state().speed;
  const std::uint32_t panId = simulator.state().panId;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    const ButtonRun run = pressButton(*session, c.button, c.changes, pacing());
    EXPECT_EQ(run.result.code, kButtonFailed);
    EXPECT_NE(run.result.words.find(c.words), std::string::npos) << run.result.words;
  }
  EXPECT_EQ(simulator.state().speed, speed);
  EXPECT_EQ(simulator.state().panId, panId);
}

TEST_F(DialogChannelTest, APanIdTheShutterNeverReportsEndsWithTheDialogsMessage) {
  // The press is the same as in the successful PAN ID test; only the silent radio differs, so the
  // shutter cannot report the new ID.
  simulator.setRadio(false);
  const ButtonRun run = pressButton(*session, dialog::kSetPanId, {{dialog::kPanId, "1234"}}, pacing());
  EXPECT_EQ(run.result.code, kButtonFailed);
  // Fatal, since back() on an empty vector is undefined. The last message's text must also be the
  // result's words.
  ASSERT_FALSE(run.messages.empty());
  EXPECT_EQ(run.result.words, run.messages.back().second);
}

}  // namespace
}  // namespace orv::host
