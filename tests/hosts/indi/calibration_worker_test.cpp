// The driver's calibration on its own thread: the real plug-in's dialog against the
// in-process simulator, run to its end, aborted, and ended by a controller that falls silent.
#include "calibration_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_fixtures.h"
#include "linked_plugin.h"
#include "quiet_simulator.h"
#include "sim/simulator.h"

namespace orv::indi {
namespace {

using host::test::ScopedEnv;
using host::test::ScratchFolder;
using Clock = std::chrono::steady_clock;

sim::Options measuring(int steps) {
  sim::Options options = orv::test::quietSimulator(50);
  options.world.rotator.measuredStepsPerRev = steps;
  return options;
}

class CalibrationWorkerTest : public ::testing::Test {
 protected:
  // The dialog's timer, quicker than its own second, so that a turn's end is seen soon.
  static host::ButtonPacing pacing() {
    host::ButtonPacing paced;
    paced.timerIntervalMs = 50;
    paced.waitLimitSeconds = 600;
    return paced;
  }

  // Waits, bounded, until `holds` is true; false when it never was.
  template <typename Condition>
  static bool within(std::chrono::seconds bound, Condition holds) {
    const auto end = Clock::now() + bound;
    while (!holds()) {
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::optional<CalibrationOutcome> finished(std::chrono::seconds bound) {
    std::optional<CalibrationOutcome> outcome;
    within(bound, [&] { return (outcome = worker.take()).has_value(); });
    return outcome;
  }

  ScratchFolder folder;
  ScopedEnv home{"HOME", folder.path().string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", folder.path().string()};
  sim::Simulator simulator{measuring(55500)};
  std::string port = simulator.start();
  std::unique_ptr<PluginDome> dome = test::linkedPlugin(folder.file("settings.ini"), port);
  CalibrationWorker worker;  // last: it ends before the plug-in goes
};

TEST_F(CalibrationWorkerTest, RunsToItsEndAndReadsTheNewTicksBack) {
  ASSERT_NE(dome, nullptr);
  std::vector<std::string> told;
  host::ButtonPacing paced = pacing();
  std::mutex toldMutex;
  paced.progress = [&](const std::string& line) {
    const std::lock_guard<std::mutex> lock(toldMutex);
    told.push_back(line);
  };
  ASSERT_TRUE(worker.start(*dome, paced));
  EXPECT_FALSE(worker.start(*dome, pacing())) << "one calibration at a time";
  const std::optional<CalibrationOutcome> outcome = finished(std::chrono::seconds(60));
  ASSERT_TRUE(outcome.has_value());
  const PluginDome::Calibration& calibration = outcome->calibration;
  EXPECT_TRUE(calibration.run.result.ok()) << calibration.run.result.words;
  EXPECT_FALSE(outcome->abortAsked);
  EXPECT_EQ(outcome->lostWords, "");
  EXPECT_EQ(calibration.readCode, 0);
  EXPECT_EQ(calibration.settings.ticksPerRev, 55500);
  EXPECT_EQ(simulator.state().stepsPerRev, 55500);
  EXPECT_FALSE(simulator.state().moving);
  const std::lock_guard<std::mutex> lock(toldMutex);
  EXPECT_EQ(told, calibration.run.lines);
}

TEST_F(CalibrationWorkerTest, AnAbortEndsItAtOnceWithTheDomeStopped) {
  ASSERT_NE(dome, nullptr);
  ASSERT_TRUE(worker.start(*dome, pacing()));
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return simulator.state().moving; }));
  worker.abort();
  const std::optional<CalibrationOutcome> outcome = finished(std::chrono::seconds(10));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->abortAsked);
  EXPECT_TRUE(outcome->calibration.run.interrupted);
  EXPECT_FALSE(outcome->calibration.run.result.ok());
  EXPECT_FALSE(simulator.state().moving) << "the calibration's own abort stops the dome";
  EXPECT_EQ(simulator.state().stepsPerRev, 55080) << "the ticks per turn as they were";
}

// The dialog's poll takes a silent controller for one still turning: the worker ends the
// wait itself.
TEST_F(CalibrationWorkerTest, ASilentControllerEndsItWithWords) {
  ASSERT_NE(dome, nullptr);
  ASSERT_TRUE(worker.start(*dome, pacing()));
  ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return simulator.state().moving; }));
  ASSERT_TRUE(simulator.setFault("silence", "1"));
  const std::optional<CalibrationOutcome> outcome = finished(std::chrono::seconds(30));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->abortAsked);
  EXPECT_FALSE(outcome->calibration.run.result.ok());
  EXPECT_EQ(outcome->lostWords.rfind("the controller does not answer: no reply for ", 0), 0u)
      << outcome->lostWords;
}

}  // namespace
}  // namespace orv::indi
