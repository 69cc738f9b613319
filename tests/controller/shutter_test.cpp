// Opening and closing the shutter, the completion polls, and the elevation that follows.
#include <gtest/gtest.h>

#include "dome_fixture.h"
#include "result_codes.h"

namespace {

using orv::test::DomeRig;
using Requests = std::vector<std::string>;

// A rig with a shutter unit whose firmware text is already known.
struct ShutterRig : DomeRig {
  // Both sides are set up to agree: controller is what the simulated unit reports, probe is what
  // the dome has stored. The stored version text matters for the request lists below, because
  // learning of a shutter without one brings an extra V# query, as the setup in transport_test.cpp
  // scripts it.
  ShutterRig() {
    controller.shutter = true;
    probe.shutterPresent() = true;
    probe.shutterFirmwareVersion() = "1.5";
  }
};

// The first letter of a reply is its code and the second can carry a refusal. L is a low battery
// for both directions and is recognised even behind a wrong code. R is a refusal only when
// opening: closing takes CR# as success, and xR# there is simply a bad reply.
TEST(ShutterMove, RefusalsAreReadFromTheReplyPayload) {
  const struct {
    bool open;
    const char* reply;  // empty: the controller stays silent
    int result;
  } cases[] = {
      {true, "O#", orv::kOk},
      {true, "OL#", orv::kRefusedLowBattery},
      {true, "OR#", orv::kRefusedRain},
      {true, "OX#", orv::kOk},
      {true, "xL#", orv::kRefusedLowBattery},  // also with the wrong reply code
      {true, "xQ#", orv::kBadReply},
      {true, "", orv::kTimeout},
      {false, "C#", orv::kOk},
      {false, "CL#", orv::kRefusedLowBattery},
      {false, "CR#", orv::kOk},
      {false, "xR#", orv::kBadReply},
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps stored state and logged requests from leaking into the next
    // one.
    ShutterRig rig;
    (c.open ? rig.controller.openReply : rig.controller.closeReply) = c.reply;
    EXPECT_EQ(c.open ? rig.dome.openShutter() : rig.dome.closeShutter(), c.result) << c.reply;
    // The order is fixed: presence, the two battery queries, then the move. The list is identical
    // for refusals and for silence, which shows that the move command is sent once and not
    // retried.
    EXPECT_EQ(rig.sent(), (Requests{"o#", "k#", "K#", c.open ? "O#" : "C#"})) << c.reply;
  }
}

TEST(ShutterMove, ABatteryQueryThatFailsDoesNotStopTheMove) {
  ShutterRig rig;
  // With k# unanswered, K# is missing from the expected list: the first failed battery query ends
  // the battery reading, but the move command still goes out.
  rig.controller.silent = "k";
  EXPECT_EQ(rig.dome.openShutter(), orv::kOk);
  EXPECT_EQ(rig.sent(), (Requests{"o#", "k#", "O#"}));
}

TEST(ShutterMove, DrivenToCompletionTheElevationFollowsTheShutter) {
  // Each case starts with the elevation of the opposite end, so a value that changes too early or
  // not at all shows up.
  const struct {
    bool open;
    double elevationWhileMoving, elevationDone;
  } cases[] = {{true, 0.0, 90.0}, {false, 90.0, 0.0}};
  for (const auto& c : cases) {
    ShutterRig rig;
    // State 0 is open and 1 is closed, so an opening starts from 1 and a closing from 0.
    rig.controller.shutterState = c.open ? 1 : 0;
    rig.probe.shutterOpened() = !c.open;
    rig.probe.currentEl() = c.elevationWhileMoving;
    ASSERT_EQ(c.open ? rig.dome.openShutter() : rig.dome.closeShutter(), orv::kOk);
    // Reading the log also empties it. This call drops the requests of the move, leaving only
    // those of the polls for the last expectation.
    rig.sent();
    auto check = [&](bool& complete) {
      return c.open ? rig.dome.isOpenComplete(complete) : rig.dome.isCloseComplete(complete);
    };

    // The first state query finds the shutter moving (state 2).
    bool complete = true;
    // The flag starts as true, so the false expected next must have been written by the check
    // itself.
    ASSERT_EQ(check(complete), orv::kOk);
    EXPECT_FALSE(complete) << c.open;
    EXPECT_EQ(rig.probe.shutterState(), 2);
    EXPECT_EQ(rig.dome.getCurrentEl(), c.elevationWhileMoving) << c.open;

    // One more poll is enough, because the second state query finds the movement finished.
    // Together with the direct check above, that makes the two pairs of o# and M# expected at the
    // end.
    const auto outcome = rig.pollUntilDone(check);
    EXPECT_EQ(outcome.result, orv::kOk);
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(outcome.polls, 1);
    EXPECT_EQ(rig.dome.getCurrentEl(), c.elevationDone);
    double el = -1;
    EXPECT_EQ(rig.dome.getDomeEl(el), orv::kOk);
    EXPECT_EQ(el, c.elevationDone);
    EXPECT_EQ(rig.sent(), (Requests{"o#", "M#", "o#", "M#"})) << c.open;
  }
}

// On failure the caller's flag is not written: it goes in as true and comes out as true although
// nothing completed. Callers must therefore look at the result code before they look at the flag.
TEST(ShutterMove, AFailedStateQueryFailsTheCheckAndKeepsTheElevation) {
  ShutterRig rig;
  rig.probe.shutterOpened() = true;
  rig.probe.currentEl() = 90;
  rig.controller.silent = "M";
  bool complete = true;
  EXPECT_EQ(rig.dome.isCloseComplete(complete), orv::kCommandFailed);
  EXPECT_TRUE(complete);
  double el = -1;
  EXPECT_EQ(rig.dome.getDomeEl(el), orv::kOk);
  EXPECT_EQ(el, 90) << "still open";
  EXPECT_EQ(rig.dome.getCurrentEl(), 90);
  // After a failed query the stored state is 8, distinct from open (0), closed (1) and moving (2),
  // so an old reading does not survive the failure.
  EXPECT_EQ(rig.probe.shutterState(), 8);
}

// A garbled state is no reading: neither check may take it for "open" (0) or "closed".
TEST(ShutterMove, AnUnreadableStateFailsBothChecksAndKeepsTheElevation) {
  // The three replies put a letter before the digit, send a byte outside ASCII, and send no
  // payload at all.
  for (const char* reply : {"Mx2#", "M\xff#", "M#"}) {
    for (bool open : {true, false}) {
      ShutterRig rig;
      rig.probe.shutterOpened() = !open;
      rig.probe.currentEl() = open ? 0 : 90;
      // Only the state query is answered by hand; other requests still reach the simulated
      // controller. The return type has to be spelled out, since a lambda cannot deduce one from a
      // braced list.
      rig.serial.responder = [&](const std::string& request) -> orv::test::ScriptedSerial::Bursts {
        if (request == "M#") return {reply};
        return rig.controller(request);
      };
      bool complete = true;
      EXPECT_EQ(open ? rig.dome.isOpenComplete(complete) : rig.dome.isCloseComplete(complete),
                orv::kCommandFailed)
          << reply << " open " << open;
      EXPECT_TRUE(complete);
      double el = -1;
      EXPECT_EQ(rig.dome.getDomeEl(el), orv::kOk);
      EXPECT_EQ(el, open ? 0 : 90) << "as it was";
      EXPECT_EQ(rig.dome.getCurrentEl(), open ? 0 : 90);
      EXPECT_EQ(rig.probe.shutterState(), 8);
    }
  }
}

// The state is one digit: a payload that only begins with one is as garbled as one with none,
// so a relay's "M0x#" can never report a shutter standing half open as open.
TEST(ShutterMove, TheStateIsReadOnlyFromASingleDigit) {
  // A leading blank is accepted, but a sign, a second digit or any trailing character is not.
  // Unlike the completion flag, the state output is written on failure too, with 8.
  const struct {
    const char* payload;
    int state;
    int result;
  } cases[] = {
      {"0", 0, orv::kOk},         {" 1", 1, orv::kOk},        {"2", 2, orv::kOk},
      {"0x", 8, orv::kBadReply},  {"-0", 8, orv::kBadReply},  {"10", 8, orv::kBadReply},
      {"1.0", 8, orv::kBadReply}, {"2x", 8, orv::kBadReply},  {"", 8, orv::kBadReply},
      {"x", 8, orv::kBadReply},
  };
  for (const auto& c : cases) {
    ShutterRig rig;
    const std::string reply = std::string("M") + c.payload + "#";
    rig.serial.responder = [&](const std::string& request) -> orv::test::ScriptedSerial::Bursts {
      if (request == "M#") return {reply};
      return rig.controller(request);
    };
    int state = -1;
    EXPECT_EQ(rig.dome.getShutterState(state), c.result) << '"' << c.payload << '"';
    EXPECT_EQ(state, c.state) << '"' << c.payload << '"';
    // Through the completion check an opening polls: open only on a plain "0".
    bool complete = false;
    // This sends a second M#, which gets the scripted reply again. The check reports
    // kCommandFailed where the direct query gave kBadReply.
    const int checked = rig.dome.isOpenComplete(complete);
    EXPECT_EQ(checked, c.result == orv::kOk ? orv::kOk : orv::kCommandFailed)
        << '"' << c.payload << '"';
    // States 1 and 2 are valid readings too, yet they must not raise the elevation to 90.
    EXPECT_EQ(rig.dome.getCurrentEl() == 90, c.result == orv::kOk && c.state == 0)
        << '"' << c.payload << '"';
  }
}

TEST(ShutterMove, WithoutAShutterUnitNothingMovesAndChecksComplete) {
  DomeRig rig;
  rig.probe.shutterPresent() = true;  // refreshed by the presence query
  EXPECT_EQ(rig.dome.openShutter(), orv::kOk);
  EXPECT_EQ(rig.dome.closeShutter(), orv::kOk);
  // One presence query per move and nothing more: once the unit is reported absent, neither the
  // battery queries nor the move command are sent.
  EXPECT_EQ(rig.sent(), (Requests{"o#", "o#"}));
  bool opened = false, closed = false;
  EXPECT_EQ(rig.dome.isOpenComplete(opened), orv::kOk);
  EXPECT_EQ(rig.dome.isCloseComplete(closed), orv::kOk);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closed);
  // The checks also stop after the presence query, so no M# appears.
  EXPECT_EQ(rig.sent(), (Requests{"o#", "o#"}));
}

// During calibration the moves return kOk without even asking for the shutter's presence.
TEST(ShutterMove, WhileCalibratingMovesSendNothingAndChecksUseTheStoredState) {
  ShutterRig rig;
  rig.probe.calibrating() = true;
  rig.probe.shutterOpened() = true;
  rig.probe.currentEl() = 90;
  EXPECT_EQ(rig.dome.openShutter(), orv::kOk);
  EXPECT_EQ(rig.dome.closeShutter(), orv::kOk);
  EXPECT_TRUE(rig.sent().empty());

  // The elevation is left as stored.
  rig.probe.shutterOpened() = false;
  EXPECT_EQ(rig.dome.getCurrentEl(), 90);
  // getDomeEl returns kOk here but does not write its output, so a caller sees whatever the
  // variable held before, in this case -1.
  double el = -1;
  EXPECT_EQ(rig.dome.getDomeEl(el), orv::kOk);
  EXPECT_EQ(el, -1);

  // The stored state is set to closed by hand. The checks still ask for presence but send no M#,
  // so this value decides both answers: the close check completes and lowers the elevation from 90
  // to 0, and the open check reports false.
  rig.probe.shutterState() = 1;
  bool complete = false;
  EXPECT_EQ(rig.dome.isCloseComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);
  EXPECT_EQ(rig.dome.getCurrentEl(), 0);
  EXPECT_EQ(rig.dome.isOpenComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_EQ(rig.sent(), (Requests{"o#", "o#"}));
}

// The outputs start at false and -1 so that the last expectations can prove they were left alone.
// getCurrentEl has no result code and goes on answering with the stored 90.
TEST(ShutterMove, NotConnectedEveryOperationGivesOne) {
  ShutterRig rig;
  rig.probe.connected() = false;
  rig.probe.currentEl() = 90;
  bool complete = false;
  double el = -1;
  EXPECT_EQ(rig.dome.openShutter(), orv::kNotConnected);
  EXPECT_EQ(rig.dome.closeShutter(), orv::kNotConnected);
  EXPECT_EQ(rig.dome.isOpenComplete(complete), orv::kNotConnected);
  EXPECT_EQ(rig.dome.isCloseComplete(complete), orv::kNotConnected);
  EXPECT_EQ(rig.dome.getDomeEl(el), orv::kNotConnected);
  EXPECT_FALSE(complete);
  EXPECT_EQ(el, -1);
  EXPECT_EQ(rig.dome.getCurrentEl(), 90);
}

}  // namespace
