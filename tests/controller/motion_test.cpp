// Rotation, homing, parking and calibration, driven as the host drives them: one start, then
// completion polls, with the requests that went out and the motion state between polls.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <functional>
#include <limits>

#include "dome_fixture.h"
#include "result_codes.h"
#include "wire.h"
#include "request_list.h"

namespace {

using orv::test::DomeRig;
using Requests = std::vector<std::string>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class Motion : public ::testing::Test {
 protected:
  orv::test::PollOutcome poll(int (COrvDome::*check)(bool&)) {
    return rig.pollUntilDone([this, check](bool& complete) { return (dome.*check)(complete); });
  }

  DomeRig rig;
  COrvDome& dome = rig.dome;
  OrvDomeProbe& probe = rig.probe;
  orv::test::FakeController& controller = rig.controller;
};

TEST(PositionWindow, HoldsForTheDocumentedExamples) {
  const struct {
    double dome, target;
    bool passes;
  } cases[] = {
      {100.0, 98.5, true},  {100.0, 102.0, true}, {100.0, 98.0, false}, {100.0, 102.5, false},
      {100.4, 100.0, true}, {0.5, 357.9, true},   {0.5, 358.5, true},   {0.5, 359.5, true},
      {0.5, 357.0, false},  {0.5, 0.0, true},     {0.5, 3.0, true},     {0.5, 3.5, false},
      {0.0, 357.2, true},   {0.0, 2.2, false},    {1.5, 0.0, false},    {2.0, 0.0, false},
      {359.5, 0.5, true},   {359.5, 2.0, true},   {359.5, 2.5, false},  {359.5, 358.0, false},
      {kNaN, 100.0, false}, {100.0, kNaN, false}, {kNaN, kNaN, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(COrvDome::checkBoundaries(c.target, c.dome), c.passes)
        << "dome " << c.dome << ", target " << c.target;
}

// The reduced azimuth is also the goto's target: the dome landing where it was sent, the first
// poll finds it there.
TEST_F(Motion, GotoReducesAFullTurnOrMoreAndKeepsNegativeAzimuths) {
  const struct {
    double az;
    std::string sent;
  } cases[] = {
      {725, "g5.00#"},
      {360, "g0.00#"},
      {123.456, "g123.46#"},
      {1e300, "g0.00#"},  // 1e300 is a whole multiple of 360 in double precision
      {-370, "g-370.00#"},
      {-10, "g-10.00#"},
  };
  controller.movePolls = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(dome.gotoAzimuth(c.az), orv::kOk) << c.az;
    EXPECT_EQ(rig.sent(), (Requests{"o#", c.sent})) << c.az;
    bool complete = false;
    EXPECT_EQ(dome.isGoToComplete(complete), orv::kOk) << c.az;
    EXPECT_TRUE(complete) << c.az;
    EXPECT_EQ(rig.sent(), (Requests{"m#", "g#"})) << c.az;
  }
}

TEST_F(Motion, AzimuthCommandsRefuseNonFiniteValuesWithoutSending) {
  probe.gotoTargetAz() = 11;
  probe.currentAz() = 12;
  probe.homeAz() = 13;
  probe.parkAz() = 14;
  for (double az : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(dome.gotoAzimuth(az), orv::kCommandFailed) << az;
    EXPECT_EQ(dome.syncDome(az, 0), orv::kCommandFailed) << az;
    EXPECT_EQ(dome.setHomeAz(az), orv::kCommandFailed) << az;
    EXPECT_EQ(dome.setParkAz(az), orv::kCommandFailed) << az;
  }
  EXPECT_TRUE(rig.sent().empty());
  // With the controller silent the getters give what is stored.
  controller.silent = "gil";
  EXPECT_EQ(dome.getCurrentAz(), 12);
  EXPECT_EQ(dome.getHomeAz(), 13);
  EXPECT_EQ(dome.getParkAz(), 14);
  // The target is kept: a dome standing at 11 has done the goto.
  controller.silent.clear();
  controller.az = 11;
  controller.movePolls = 0;
  rig.sent();
  bool complete = false;
  EXPECT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "g#"}));

  probe.connected() = false;
  EXPECT_EQ(dome.gotoAzimuth(kNaN), orv::kNotConnected);
  EXPECT_EQ(dome.setHomeAz(kNaN), orv::kNotConnected);
  EXPECT_EQ(dome.getHomeAz(), 13);
}

TEST_F(Motion, SyncAndSettersSendTheAzimuthUnreduced) {
  EXPECT_EQ(dome.syncDome(725, 45), orv::kOk);
  EXPECT_EQ(dome.setHomeAz(370), orv::kOk);
  EXPECT_EQ(dome.setParkAz(-10), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"s725.00#", "i370.00#", "l-10.00#"}));
  // What the setters stored, as the getters give it with the controller silent.
  controller.silent = "il";
  EXPECT_EQ(dome.getHomeAz(), 370);
  EXPECT_EQ(dome.getParkAz(), -10);

  // The sync moves the known azimuth whatever the controller answers.
  controller.silent = "sg";
  EXPECT_EQ(dome.syncDome(20, 0), orv::kTimeout);
  EXPECT_EQ(dome.getCurrentAz(), 20);
}

TEST_F(Motion, NotConnectedOperationsSendNothing) {
  probe.connected() = false;
  bool complete = true;
  int steps = 3;
  const std::function<int()> refused[] = {
      [&] { return dome.gotoAzimuth(10); },
      [&] { return dome.syncDome(10, 0); },
      [&] { return dome.goHome(); },
      [&] { return dome.parkDome(); },
      [&] { return dome.calibrate(); },
      [&] { return dome.getDomeStepPerRev(steps); },
      [&] { return dome.setDomeStepPerRev(500); },
      [&] { return dome.setHomeAz(1); },
      [&] { return dome.setParkAz(2); },
      [&] { return dome.isGoToComplete(complete); },
      [&] { return dome.isFindHomeComplete(complete); },
      [&] { return dome.isParkComplete(complete); },
      [&] { return dome.isCalibratingComplete(complete); },
  };
  for (const auto& op : refused) EXPECT_EQ(op(), orv::kNotConnected);
  EXPECT_TRUE(complete);
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kNotConnected);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(dome.isDomeMoving());
  EXPECT_TRUE(dome.isDomeAtHome());

  // The setters keep their value for later; setNbTicksPerRev stores nothing.
  EXPECT_EQ(dome.setNbTicksPerRev(900), orv::kOk);
  EXPECT_EQ(dome.getNbTicksPerRev(), 500);
  EXPECT_EQ(dome.getHomeAz(), 1.0);
  EXPECT_EQ(dome.getParkAz(), 2.0);

  EXPECT_EQ(dome.unparkDome(), orv::kOk);
  EXPECT_TRUE(rig.sent().empty());
  // Unparked all the same, as a link that comes up finds it.
  probe.connected() = true;
  EXPECT_FALSE(rig.parked());
  EXPECT_TRUE(rig.sent().empty());
}

TEST_F(Motion, GotoWithAShutterChecksItsBatteryFirst) {
  controller.shutter = true;
  // The first goto also reads the shutter's firmware text.
  EXPECT_EQ(dome.gotoAzimuth(10), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"o#", "V#", "k#", "K#", "g10.00#"}));
  EXPECT_EQ(dome.gotoAzimuth(20), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"o#", "k#", "K#", "g20.00#"}));

  controller.shutterBattery = "1120,1150";
  EXPECT_EQ(dome.gotoAzimuth(30), orv::kShutterBatteryLow);
  EXPECT_EQ(rig.sent(), (Requests{"o#", "k#", "K#"}));
  // The refused goto is no target: the goto to 20 completes where it lands.
  const auto outcome = poll(&COrvDome::isGoToComplete);
  EXPECT_EQ(outcome.result, orv::kOk);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(controller.az, 20);
}

TEST_F(Motion, FailedStartsReturnTheTransportCodeAndKeepTheState) {
  probe.gotoTargetAz() = 20;
  controller.silent = "gch";
  EXPECT_EQ(dome.gotoAzimuth(30), orv::kTimeout);
  EXPECT_EQ(dome.calibrate(), orv::kTimeout);
  EXPECT_EQ(dome.goHome(), orv::kTimeout);
  EXPECT_EQ(rig.sent(), (Requests{"o#", "g30.00#", "c#", "z#", "h#"}));
  // The target is still 20 and no calibration runs (the azimuth is read): a dome standing at
  // 20 has done the goto.
  controller.silent.clear();
  controller.az = 20;
  bool complete = false;
  EXPECT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "g#"}));
}

TEST(GotoBattery, GoesOnWhenTheQueriesGiveNoShutterValues) {
  const struct {
    const char* silent;
    const char* domeBattery;
    Requests sent;
  } cases[] = {
      {"K", "1300,1100", {"o#", "k#", "K#", "g40.00#"}},  // shutter values become -1
      {"k", "1300,1100", {"o#", "k#", "g40.00#"}},        // nothing written
      {"", "1300", {"o#", "k#", "g40.00#"}},              // one dome field
      {"", "", {"o#", "k#", "g40.00#"}},                  // empty dome reply
  };
  for (const auto& c : cases) {
    DomeRig rig;
    rig.probe.shutterFirmwareVersion() = "1.5";
    rig.controller.shutter = true;
    rig.controller.shutterBattery = "1120,1150";  // would refuse, were it read
    rig.controller.silent = c.silent;
    rig.controller.domeBattery = c.domeBattery;
    EXPECT_EQ(rig.dome.gotoAzimuth(40), orv::kOk) << c.silent << c.domeBattery;
    EXPECT_EQ(rig.sent(), c.sent) << c.silent << c.domeBattery;
  }
}

TEST_F(Motion, MovingAndAtHomeQueriesReadTheirPayloads) {
  const struct {
    const char* reply;  // nullptr: the controller stays silent
    bool answer;        // for a failed exchange: outside a calibration
  } moving[] =
      {{"m1#", true},    {"m7#", true}, {"m0#", false}, {"mx#", false}, {"m99999999999#", false},
       {nullptr, false}, {"x1#", false}},
    atHome[] = {{"z2#", true},    {"z 2#", true},   {"z0#", false},   {"z1#", false},
                {"zA#", false},   {"z\xff#", false}, {"z#", false},    {nullptr, false},
                {"x2#", false},   {"z2x#", false},  {"z-2#", false},  {"z02#", false},
                {"z2.0#", false}, {"z20#", false}};
  for (bool calibrating : {false, true}) {
    probe.calibrating() = calibrating;
    for (const auto& c : moving) {
      c.reply ? rig.serial.reply(c.reply) : rig.serial.silence();
      const bool failed = !c.reply || c.reply[0] != 'm';
      EXPECT_EQ(dome.isDomeMoving(), failed ? calibrating : c.answer)
          << (c.reply ? c.reply : "silence") << " calibrating " << calibrating;
    }
  }
  for (const auto& c : atHome) {
    c.reply ? rig.serial.reply(c.reply) : rig.serial.silence();
    EXPECT_EQ(dome.isDomeAtHome(), c.answer) << (c.reply ? c.reply : "silence");
  }
}

TEST_F(Motion, GotoThatStopsInsideTheWindowCompletesOnTheFirstStoppedPoll) {
  controller.gotoStopsAt = 100.4;
  ASSERT_EQ(dome.gotoAzimuth(100), orv::kOk);
  rig.sent();
  const auto outcome = poll(&COrvDome::isGoToComplete);
  EXPECT_EQ(outcome.result, orv::kOk);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "m#", "m#", "g#"}));
  EXPECT_EQ(probe.gotoRetried(), 0);
}

TEST_F(Motion, GotoThatStopsShortIsReissuedOnceThenFailsWith206) {
  controller.gotoStopsAt = 90;
  controller.movePolls = 1;
  ASSERT_EQ(dome.gotoAzimuth(100), orv::kOk);
  // The shutter unit comes up during the move: the re-issue is the longest goto poll.
  controller.shutter = true;
  rig.sent();
  bool complete = true;
  ASSERT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"m#"}));
  ASSERT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_EQ(probe.gotoRetried(), 1);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "g#", "o#", "V#", "k#", "K#", "g100.00#"}));

  const auto outcome = poll(&COrvDome::isGoToComplete);
  EXPECT_EQ(outcome.result, orv::kGotoMissed);
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(outcome.polls, 2);
  EXPECT_EQ(probe.gotoRetried(), 0);
}

TEST_F(Motion, AfterAnAbortTheNextMissFailsWithoutReissue) {
  controller.az = 50;
  ASSERT_EQ(dome.abortCurrentCommand(), orv::kOk);
  EXPECT_EQ(probe.gotoTargetAz(), 50);
  controller.gotoStopsAt = 90;
  controller.movePolls = 0;
  ASSERT_EQ(dome.gotoAzimuth(100), orv::kOk);
  rig.sent();
  bool complete = true;
  EXPECT_EQ(dome.isGoToComplete(complete), orv::kGotoMissed);
  EXPECT_FALSE(complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "g#"}));
}

TEST_F(Motion, FindHomeWhenAlreadyHomeSendsNothingAndSyncsOnTheFirstPoll) {
  controller.atHome = true;
  controller.az = 40;
  probe.homeAz() = 42;
  EXPECT_EQ(dome.goHome(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"z#"}));
  const auto outcome = poll(&COrvDome::isFindHomeComplete);
  EXPECT_EQ(outcome.result, orv::kOk);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(outcome.polls, 1);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "z#", "s42.00#"}));
  EXPECT_EQ(controller.az, 42);
  EXPECT_EQ(probe.homingRetried(), 0);
}

// A garbled "z#" reply while the homing poll looks for home must not sync the dome to the home
// azimuth where it stands: every later goto would point wrong.
TEST_F(Motion, GarbledAtHomeReplyDuringTheHomingPollIsNotHome) {
  controller.az = 200;
  probe.homeAz() = 42;
  for (const char* reply : {"zx#", "z\xff#", "z#", "z2x#", "z-2#", "z2.0#", "z22#"}) {
    rig.serial.responder = [&](const std::string& request) -> orv::test::ScriptedSerial::Bursts {
      if (request == "z#") return {reply};
      return controller(request);
    };
    probe.homingRetried() = 1;
    bool complete = true;
    EXPECT_EQ(dome.isFindHomeComplete(complete), orv::kCommandFailed) << reply;
    EXPECT_FALSE(complete) << reply;
    EXPECT_EQ(rig.sent(), (Requests{"m#", "z#"})) << reply;
    EXPECT_EQ(controller.az, 200) << reply;
  }
}

TEST_F(Motion, HomingThatStopsAwayTwiceIsReissuedOnceThenFails) {
  controller.homingMisses = 2;
  controller.movePolls = 1;
  EXPECT_EQ(dome.goHome(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"z#", "h#"}));
  bool complete = true;
  ASSERT_EQ(dome.isFindHomeComplete(complete), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"m#"}));
  ASSERT_EQ(dome.isFindHomeComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_FALSE(rig.parked());
  EXPECT_EQ(probe.homingRetried(), 1);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "z#", "z#", "h#"}));

  const auto outcome = poll(&COrvDome::isFindHomeComplete);
  EXPECT_EQ(outcome.result, orv::kCommandFailed);
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(probe.homingRetried(), 0);
}

TEST(DirectPark, EndsParkedOnlyInsideTheWindow) {
  const struct {
    double stopsAt;
    int result;
    bool parked;
  } cases[] = {{180.5, orv::kOk, true}, {185.0, orv::kCommandFailed, false}};
  for (const auto& c : cases) {
    DomeRig rig;
    rig.probe.parkAz() = 180;
    rig.probe.parked() = !c.parked;
    rig.controller.gotoStopsAt = c.stopsAt;
    rig.controller.movePolls = 1;
    ASSERT_EQ(rig.dome.parkDome(), orv::kOk);
    EXPECT_EQ(rig.sent(), (Requests{"o#", "g180.00#"}));
    const auto outcome =
        rig.pollUntilDone([&](bool& complete) { return rig.dome.isParkComplete(complete); });
    EXPECT_EQ(outcome.result, c.result) << c.stopsAt;
    EXPECT_EQ(outcome.complete, c.parked) << c.stopsAt;
    // While moving each poll refreshes the azimuth; a park is never re-issued.
    EXPECT_EQ(rig.sent(), (Requests{"m#", "g#", "m#", "g#"})) << c.stopsAt;
    EXPECT_EQ(rig.parked(), c.parked) << c.stopsAt;
  }
}

TEST_F(Motion, ParkViaHomeFromHomeSyncsThenGoesToThePark) {
  dome.setHomeOnPark(true);
  controller.atHome = true;
  controller.shutter = true;
  controller.movePolls = 1;
  probe.homeAz() = 42;
  probe.parkAz() = 180;
  probe.parked() = false;
  EXPECT_EQ(dome.parkDome(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"z#"}));

  // The longest poll: home found, synced, and the goto to the park with its shutter queries.
  bool complete = true;
  EXPECT_EQ(dome.isParkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_EQ(rig.sent(),
            (Requests{"m#", "m#", "z#", "s42.00#", "o#", "V#", "k#", "K#", "g180.00#"}));

  // The homing stage is over: the later polls look at the azimuth, not for home.
  const auto outcome = poll(&COrvDome::isParkComplete);
  EXPECT_EQ(outcome.result, orv::kOk);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "g#", "m#", "g#"}));
  EXPECT_TRUE(rig.parked());
}

// The homing of a park is re-issued once like any other; a second stop away fails the park,
// and no third homing is sent.
TEST_F(Motion, ParkViaHomeWhoseHomingStopsAwayTwiceFails) {
  dome.setHomeOnPark(true);
  controller.homingMisses = 2;
  controller.movePolls = 1;
  probe.parkAz() = 180;
  ASSERT_EQ(dome.parkDome(), orv::kOk);
  const auto outcome = poll(&COrvDome::isParkComplete);
  EXPECT_EQ(outcome.result, 0x010500CE);
  EXPECT_FALSE(outcome.complete);
  EXPECT_FALSE(rig.parked());
  const Requests all = rig.serial.requests;
  EXPECT_EQ(std::count(all.begin(), all.end(), "h#"), 2);
  EXPECT_EQ(std::count(all.begin(), all.end(), "g180.00#"), 0);
}

// Finding home is no unpark: the dome stays parked, so an unpark via home that follows still
// follows its own homing instead of reporting done at once.
TEST_F(Motion, FindHomeWhileParkedLeavesTheDomeParked) {
  probe.parked() = true;
  probe.homeAz() = 42;
  controller.az = 100;
  controller.movePolls = 1;
  ASSERT_EQ(dome.goHome(), orv::kOk);
  const auto homing = poll(&COrvDome::isFindHomeComplete);
  ASSERT_EQ(homing.result, orv::kOk);
  ASSERT_TRUE(homing.complete);
  EXPECT_TRUE(rig.parked());

  controller.az = 250;  // turned by hand meanwhile
  controller.atHome = false;
  dome.setHomeOnUnpark(true);
  rig.sent();
  ASSERT_EQ(dome.unparkDome(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"z#", "h#"}));
  bool complete = true;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#"}));
  const auto unpark = poll(&COrvDome::isUnparkComplete);
  EXPECT_EQ(unpark.result, orv::kOk);
  EXPECT_TRUE(unpark.complete);
  EXPECT_FALSE(rig.parked());
  EXPECT_EQ(controller.az, 42);
}

TEST_F(Motion, DirectUnparkDeclaresTheParkPositionAndCompletesAtOnce) {
  probe.parkAz() = 180;
  probe.unparkingViaHome() = true;
  EXPECT_EQ(dome.unparkDome(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"s180.00#"}));
  EXPECT_FALSE(probe.unparkingViaHome());
  const auto outcome = poll(&COrvDome::isUnparkComplete);
  EXPECT_TRUE(outcome.complete);
  EXPECT_EQ(outcome.polls, 1);
  EXPECT_TRUE(rig.sent().empty());
  controller.silent = "g";
  EXPECT_EQ(dome.getCurrentAz(), 180);
}

TEST_F(Motion, UnparkViaHomeKeepsParkedUntilHomeIsFound) {
  dome.setHomeOnUnpark(true);
  probe.homeAz() = 42;
  controller.homingMisses = 1;
  controller.movePolls = 1;
  EXPECT_EQ(dome.unparkDome(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"z#", "h#"}));
  // Each poll follows the homing ("m#"); not complete means still parked.
  bool complete = true;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  // The first homing stops away and is re-issued: still parked, still following it.
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_EQ(rig.sent(), (Requests{"m#", "m#", "z#", "z#", "h#"}));

  const auto outcome = poll(&COrvDome::isUnparkComplete);
  EXPECT_EQ(outcome.result, orv::kOk);
  EXPECT_TRUE(outcome.complete);
  EXPECT_FALSE(rig.parked());
  EXPECT_TRUE(probe.unparkingViaHome());
  EXPECT_EQ(orv::test::lastOf(rig.sent()), "s42.00#");
}

TEST(Calibration, EndsAtTheFirstStopAndSyncsHomeUnlessItsCeilingIsZero) {
  const struct {
    double homeAz;
    const char* silent;
    Requests stoppedPoll;
    int result;
    double currentAz;
    std::int32_t steps;
  } cases[] = {
      {0.0, "", {"m#", "t#"}, orv::kOk, 5.0, 1234},
      {-0.5, "", {"m#", "t#"}, orv::kOk, 5.0, 1234},
      {0.4, "", {"m#", "s0.40#", "t#"}, orv::kOk, 0.4, 1234},
      {180.0, "", {"m#", "s180.00#", "t#"}, orv::kOk, 180.0, 1234},
      {180.0, "t", {"m#", "s180.00#", "t#"}, orv::kTimeout, 180.0, 0},
  };
  for (const auto& c : cases) {
    DomeRig rig;
    rig.probe.homeAz() = c.homeAz;
    rig.probe.currentAz() = 5.0;
    rig.controller.steps = 1234;
    rig.controller.movePolls = 1;
    ASSERT_EQ(rig.dome.calibrate(), orv::kOk);
    // Calibrating: the azimuth is not asked for, the one known is given.
    EXPECT_EQ(rig.dome.getCurrentAz(), 5.0);
    EXPECT_EQ(rig.sent(), (Requests{"c#"}));
    rig.controller.silent = c.silent;
    bool complete = true;
    ASSERT_EQ(rig.dome.isCalibratingComplete(complete), orv::kOk);
    EXPECT_FALSE(complete);
    EXPECT_EQ(rig.sent(), (Requests{"m#"}));

    EXPECT_EQ(rig.dome.isCalibratingComplete(complete), c.result) << c.homeAz << c.silent;
    EXPECT_TRUE(complete);
    EXPECT_EQ(rig.sent(), c.stoppedPoll) << c.homeAz << c.silent;
    // Done: the getters ask again and, with the controller silent, give what was stored.
    rig.controller.silent = "gt";
    EXPECT_EQ(rig.dome.getCurrentAz(), c.currentAz) << c.homeAz << c.silent;
    EXPECT_EQ(rig.dome.getNbTicksPerRev(), c.steps) << c.homeAz << c.silent;
    EXPECT_EQ(rig.sent(), (Requests{"g#", "t#"})) << c.homeAz << c.silent;
  }
}

TEST(WhileCalibrating, HomingAndPositionReadsAreSkippedAndCommandsStillSent) {
  bool complete = false;
  const struct {
    const char* what;
    std::function<bool(DomeRig&)> act;  // runs the operation and checks its own outcome
    Requests sent;
  } cases[] = {
      {"goHome", [](DomeRig& r) { return r.dome.goHome() == orv::kOk; }, {}},
      {"park via home",
       [](DomeRig& r) {
         r.dome.setHomeOnPark(true);
         return r.dome.parkDome() == orv::kOk && r.probe.parkingViaHome();
       },
       {}},
      {"unpark via home",
       [](DomeRig& r) {
         r.dome.setHomeOnUnpark(true);
         return r.dome.unparkDome() == orv::kOk && r.probe.unparkingViaHome();
       },
       {}},
      // No battery values come back, so the goto goes on.
      {"goto",
       [](DomeRig& r) {
         return r.dome.gotoAzimuth(10) == orv::kOk && r.probe.gotoTargetAz() == 10;
       },
       {"o#", "g10.00#"}},
      {"sync", [](DomeRig& r) { return r.dome.syncDome(10, 0) == orv::kOk; }, {"s10.00#"}},
      {"calibrate", [](DomeRig& r) { return r.dome.calibrate() == orv::kOk; }, {"c#"}},
      {"setHomeAz", [](DomeRig& r) { return r.dome.setHomeAz(10) == orv::kOk; }, {"i10.00#"}},
      {"setParkAz", [](DomeRig& r) { return r.dome.setParkAz(10) == orv::kOk; }, {"l10.00#"}},
      {"setDomeStepPerRev",
       [](DomeRig& r) { return r.dome.setDomeStepPerRev(500) == 0; },
       {"t500#"}},
      {"setNbTicksPerRev", [](DomeRig& r) { return r.dome.setNbTicksPerRev(500) == 0; }, {"t500#"}},
      {"direct unpark",
       [](DomeRig& r) { return r.dome.unparkDome() == orv::kOk && !r.parked(); },
       {"s90.00#"}},
      {"isDomeMoving", [](DomeRig& r) { return !r.dome.isDomeMoving(); }, {"m#"}},
      {"isDomeAtHome", [](DomeRig& r) { return !r.dome.isDomeAtHome(); }, {"z#"}},
      {"getDomeStepPerRev",
       [](DomeRig& r) {
         int steps = 0;
         return r.dome.getDomeStepPerRev(steps) == orv::kOk && steps == 1000;
       },
       {"t#"}},
      {"getNbTicksPerRev", [](DomeRig& r) { return r.dome.getNbTicksPerRev() == 1000; }, {"t#"}},
      {"getCurrentAz", [](DomeRig& r) { return r.dome.getCurrentAz() == 7; }, {}},
      {"getHomeAz", [](DomeRig& r) { return r.dome.getHomeAz() == 42; }, {}},
      {"getParkAz", [](DomeRig& r) { return r.dome.getParkAz() == 90; }, {}},
      // The skipped read counts as 0.0: inside the window of 1.0, outside that of 90.
      {"isGoToComplete",
       [&](DomeRig& r) { return r.dome.isGoToComplete(complete) == orv::kOk && complete; },
       {"m#"}},
      {"isParkComplete",
       [&](DomeRig& r) { return r.dome.isParkComplete(complete) == orv::kCommandFailed; },
       {"m#"}},
      // The re-issue sends nothing yet uses up the retry.
      {"isFindHomeComplete",
       [&](DomeRig& r) {
         return r.dome.isFindHomeComplete(complete) == orv::kOk && r.probe.homingRetried() == 1 &&
                r.dome.isFindHomeComplete(complete) == orv::kCommandFailed;
       },
       {"m#", "z#", "m#", "z#"}},
  };
  for (const auto& c : cases) {
    DomeRig rig;
    rig.probe.calibrating() = true;
    rig.probe.shutterPresent() = true;
    rig.probe.shutterFirmwareVersion() = "1.5";
    rig.probe.homeAz() = 42;
    rig.probe.parkAz() = 90;
    rig.probe.currentAz() = 7;
    rig.probe.gotoTargetAz() = 1;
    rig.controller.shutter = true;
    rig.controller.az = 200;
    rig.controller.homeAz = 300;
    rig.controller.parkAz = 300;
    EXPECT_TRUE(c.act(rig)) << c.what;
    EXPECT_EQ(rig.sent(), c.sent) << c.what;
  }
}

TEST_F(Motion, StepsPerRevolutionReadsAsZeroWhenNotANumber) {
  EXPECT_EQ(dome.setNbTicksPerRev(1234), orv::kOk);
  EXPECT_EQ(dome.getNbTicksPerRev(), 1234);
  rig.serial.reply("tabc#");
  int steps = 5;
  EXPECT_EQ(dome.getDomeStepPerRev(steps), orv::kOk);
  EXPECT_EQ(steps, 0);
  rig.serial.silence();
  steps = 5;
  EXPECT_EQ(dome.getDomeStepPerRev(steps), orv::kTimeout);
  EXPECT_EQ(steps, 5);
  // The 0 read is what is stored: a later read that fails gives it.
  rig.serial.silence();
  EXPECT_EQ(dome.getNbTicksPerRev(), 0);
  EXPECT_EQ(rig.sent(), (Requests{"t1234#", "t#", "t#", "t#", "t#"}));
}

}  // namespace
