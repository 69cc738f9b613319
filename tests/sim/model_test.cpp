// The rotator, the shutter unit and the radio under stepped time, seen through the wire.
#include <cmath>
#include <ostream>
#include <string>

#include "sim/text.h"
#include "sim_fixture.h"

namespace orv::sim::test {
namespace {

// Sends wire requests to a SteppedController, moves simulated time on with run, runUntil or
// advance, and checks the replies, or the world directly where the wire cannot show the state.
// Starting positions go into a WorldConfig before the controller is built from it. This helper
// turns an azimuth reply into a number by dropping the letter and the '#', so "g180.00#" gives
// 180; the reply must have at least those two characters.
double replyAz(const std::string& reply) {
  double az = -1;
  EXPECT_TRUE(parseDecimal(std::string_view(reply).substr(1, reply.size() - 2), az)) << reply;
  return az;
}

// The shorter way round the circle: 0 and 359.99 differ by 359.99, and 360 minus that gives 0.01.
double circularDistance(double a, double b) {
  double d = std::fabs(wrapDegrees(a) - wrapDegrees(b));
  return std::fmin(d, 360.0 - d);
}

struct GotoCase {
  double start;
  double target;
};

// GoogleTest finds this by its name and the argument's type, so it must stay in the namespace of
// GotoCase; failures then show "350 to 10".
void PrintTo(const GotoCase& c, std::ostream* out) { *out << c.start << " to " << c.target; }

std::string gotoName(const ::testing::TestParamInfo<GotoCase>& info) {
  auto whole = [](double az) { return std::to_string(static_cast<int>(az)); };
  return "From" + whole(info.param.start) + "To" + whole(info.param.target);
}

class GotoTest : public ::testing::TestWithParam<GotoCase> {};

TEST_P(GotoTest, ReachesItsTargetAndStops) {
  WorldConfig config;
  config.rotator.azimuth = GetParam().start;
  SteppedController dome(config);
  dome.ask("g" + fixed2(GetParam().target) + "#");
  EXPECT_EQ(dome.ask("m#"), "m1#");
  // The limit turns a rotator that never stops into a failed test instead of an endless loop.
  ASSERT_TRUE(dome.runUntil([&] { return dome.ask("m#") == "m0#"; }, 120));
  double stopped = replyAz(dome.ask("g#"));
  EXPECT_LE(circularDistance(stopped, GetParam().target), 1.0) << stopped;
  dome.run(5);
  // Compared exactly: once stopped, the dome must not creep.
  EXPECT_EQ(replyAz(dome.ask("g#")), stopped);
}

INSTANTIATE_TEST_SUITE_P(Targets, GotoTest,
                         ::testing::Values(GotoCase{180, 90}, GotoCase{350, 10}, GotoCase{10, 350},
                                           GotoCase{0, 359.99}, GotoCase{45, 45.5},
                                           GotoCase{90, 270}),
                         gotoName);

TEST(RotatorTest, GotoTakesTheShorterWayAcrossNorth) {
  WorldConfig config;
  config.rotator.azimuth = 350;
  SteppedController dome(config);
  dome.ask("g10#");
  bool strayed = false;
  dome.runUntil(
      [&] {
        double az = dome.world.rotator().azimuth();
        // Latches at any sample outside the 20 degrees between 350 and 10, with 10 degrees of
        // margin on the far side of the target. The long way round would have to cross this range.
        strayed = strayed || (az > 20 && az < 340);
        return !dome.world.rotator().moving();
      },
      60);
  EXPECT_FALSE(strayed);
  EXPECT_EQ(dome.ask("g#"), "g10.00#");
}

// The distances bear the times out: a 0.8 s ramp covers 320 steps, which leaves 13770 - 640 =
// 13130 steps, or 16.4 s at 800 steps/s. At 1600 steps/s each ramp covers 1280 steps and 11210
// remain.
TEST(RotatorTest, GotoDurationFollowsSpeedAndAcceleration) {
  // 90 degrees are 13770 steps: at 800 steps/s and 1000 steps/s² that is 0.8 s of ramp at
  // each end and 16.4 s of cruise; at 1600 steps/s, 1.6 s of ramp and 7.0 s of cruise.
  struct Case {
    const char* speed;
    double expected;
  } cases[] = {{"r800#", 18.0}, {"r1600#", 10.2}};
  for (const Case& c : cases) {
    SteppedController dome;
    dome.ask(c.speed);
    dome.ask("g90#");
    double elapsed = 0;
    // The cap ends the loop if the rotator never stops; the comparison below then fails.
    while (dome.world.rotator().moving() && elapsed < 100) {
      dome.world.advance(0.01);
      elapsed += 0.01;
    }
    EXPECT_NEAR(elapsed, c.expected, 0.1) << c.speed;
  }
}

TEST(RotatorTest, AbortStopsTheDomeWhereItStands) {
  SteppedController dome;
  dome.ask("g90#");
  dome.run(5);
  EXPECT_EQ(dome.ask("a#"), "a#");
  EXPECT_EQ(dome.ask("m#"), "m0#");
  std::string stopped = dome.ask("g#");
  dome.run(10);
  EXPECT_EQ(dome.ask("g#"), stopped);
  // Shows that the abort came under way: five seconds are too short for the 90 degrees, which take
  // 18 s at 800 steps/s.
  EXPECT_NE(stopped, "g90.00#");
}

TEST(RotatorTest, HomingStopsOnTheSensorAndReadsTheHomeAzimuth) {
  WorldConfig config;
  config.rotator.homeAz = 30;
  config.rotator.azimuth = 200;
  SteppedController dome(config);
  EXPECT_EQ(dome.ask("z#"), "z0#");
  // A sync moves the controller's count, not the sensor: homing must still find the sensor.
  dome.ask("s100#");
  EXPECT_EQ(dome.ask("h#"), "h#");
  EXPECT_EQ(dome.ask("m#"), "m1#");
  ASSERT_TRUE(dome.runUntil([&] { return dome.ask("m#") == "m0#"; }, 120));
  EXPECT_EQ(dome.ask("z#"), "z2#");
  // Homing also corrects the count that the sync had shifted: on the sensor the controller reads
  // the configured home azimuth again.
  EXPECT_EQ(dome.ask("g#"), "g30.00#");
  dome.ask("g60#");
  dome.runUntil([&] { return !dome.world.rotator().moving(); }, 60);
  EXPECT_EQ(dome.ask("z#"), "z0#");
}

TEST(RotatorTest, CalibrationTurnsAndEndsAtHomeWithTheMeasuredSteps) {
  WorldConfig config;
  config.rotator.stepsPerRev = 55080;
  // Differs from the configured 55080 on purpose, so that the t54000# reply below can come only
  // from the measurement.
  config.rotator.measuredStepsPerRev = 54000;
  config.rotator.azimuth = 90;
  SteppedController dome(config);
  EXPECT_EQ(dome.ask("c#"), "c#");
  double elapsed = 0;
  while (dome.ask("m#") == "m1#" && elapsed < 300) {
    dome.world.advance(0.1);
    elapsed += 0.1;
  }
  // At least one full revolution at 800 steps/s.
  EXPECT_GT(elapsed, 54000.0 / 800);
  EXPECT_EQ(dome.ask("z#"), "z2#");
  EXPECT_EQ(dome.ask("t#"), "t54000#");
  EXPECT_EQ(dome.ask("g#"), "g0.00#");
}

// The M# reply runs from 1 (closed) through 2 (opening) to 0 (open), then through 3 (closing) back
// to 1.
TEST(ShutterTest, OpensAndClosesThroughItsMovingStates) {
  SteppedController dome;
  EXPECT_EQ(dome.ask("M#"), "M1#");
  EXPECT_EQ(dome.ask("O#"), "O#");
  EXPECT_EQ(dome.ask("M#"), "M2#");
  dome.run(5);
  EXPECT_EQ(dome.ask("M#"), "M2#");
  ASSERT_TRUE(dome.runUntil([&] { return dome.ask("M#") == "M0#"; }, 60));
  EXPECT_EQ(dome.ask("C#"), "C#");
  EXPECT_EQ(dome.ask("M#"), "M3#");
  ASSERT_TRUE(dome.runUntil([&] { return dome.ask("M#") == "M1#"; }, 60));
}

TEST(ShutterTest, AbortLeavesAHalfOpenShutterStopped) {
  SteppedController dome;
  dome.ask("O#");
  dome.run(4);
  dome.ask("a#");
  dome.run(4);
  EXPECT_EQ(dome.ask("M#"), "M4#");
}

// A low battery refuses both directions; rain refuses opening alone. With both at once the
// battery's answer wins, as the last row shows with OL# and not OR#.
TEST(ShutterTest, RefusesOnLowBatteryAndOpeningInTheRain) {
  struct Case {
    double battery;
    bool raining;
    const char* open;
    const char* close;
  } cases[] = {
      {12.4, false, "O#", "C#"},
      {10.9, false, "OL#", "CL#"},
      {12.4, true, "OR#", "C#"},
      {10.9, true, "OL#", "CL#"},
  };
  for (const Case& c : cases) {
    SteppedController dome;
    dome.world.shutter().setBattery(c.battery);
    dome.world.setRaining(c.raining);
    EXPECT_EQ(dome.ask("O#"), c.open) << c.battery << " " << c.raining;
    bool refused = std::string(c.open) != "O#";
    EXPECT_EQ(dome.ask("M#"), refused ? "M1#" : "M2#");
    // Puts the shutter open directly, so that closing is tried from the same position even in the
    // rows where opening was refused.
    dome.world.shutter().place(true);
    EXPECT_EQ(dome.ask("C#"), c.close);
  }
}

// The q# request shows the new id at once, while Q# keeps the old one until the delay has run. The
// 2.9 s before the outage and the 0.2 s after it make 3.1 s, enough for the change; the 5 s
// without radio do not count.
TEST(ShutterTest, NewPanIdIsConfirmedOnlyAfterTheDelay) {
  SteppedController dome;
  EXPECT_EQ(dome.ask("q1A2B#"), "q1A2B#");
  EXPECT_EQ(dome.ask("q#"), "q1A2B#");
  dome.run(2.9, 0.1);
  EXPECT_EQ(dome.ask("Q#"), "Q4F52#");
  // The countdown waits while the radio is down.
  dome.world.setRadioUp(false);
  dome.run(5, 0.1);
  dome.world.setRadioUp(true);
  EXPECT_EQ(dome.ask("Q#"), "Q4F52#");
  dome.run(0.2, 0.1);
  EXPECT_EQ(dome.ask("Q#"), "Q1A2B#");
}

TEST(ShutterTest, WatchdogClosesTheShutterWhenTheRadioStaysDown) {
  WorldConfig config;
  config.shutter.open = true;
  SteppedController dome(config);
  EXPECT_EQ(dome.ask("I2000#"), "I2000#");
  dome.world.setRadioUp(false);
  EXPECT_EQ(dome.ask("M#"), "");
  dome.run(1.5);
  // Read from the world itself, since M# gets no answer while the radio is down. The watchdog was
  // set to 2000 ms: after 1.5 s the shutter is still open, after 2.5 s it is closing.
  EXPECT_EQ(dome.world.shutter().state(), ShutterState::Open);
  dome.run(1.0);
  EXPECT_EQ(dome.world.shutter().state(), ShutterState::Closing);
  dome.world.setRadioUp(true);
  ASSERT_TRUE(dome.runUntil([&] { return dome.ask("M#") == "M1#"; }, 60));
}

TEST(ShutterTest, RainActionClosesAnOpenShutter) {
  for (int action : {0, 1}) {
    WorldConfig config;
    config.shutter.open = true;
    SteppedController dome(config);
    dome.ask("n" + std::to_string(action) + "#");
    dome.world.setRaining(true);
    EXPECT_EQ(dome.ask("F#"), "F1#");
    // Action 0 reports the rain but leaves the shutter open; action 1 starts closing it.
    EXPECT_EQ(dome.ask("M#"), action == 0 ? "M0#" : "M3#") << action;
  }
}

TEST(WorldTest, RebootStopsBothMotors) {
  SteppedController dome;
  dome.ask("g90#");
  dome.ask("O#");
  dome.run(2);
  dome.world.reboot();
  EXPECT_EQ(dome.ask("m#"), "m0#");
  // The reboot caught the shutter partway, so it reports 4, stopped between its ends, and does not
  // resume opening.
  EXPECT_EQ(dome.ask("M#"), "M4#");
}

}  // namespace
}  // namespace orv::sim::test
