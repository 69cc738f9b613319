// The command transport: framing of a request, collecting a reply, time-outs and overflow,
// and splitting a payload into fields.
#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "result_codes.h"
#include "scripted_serial.h"

namespace {

using orv::test::FakeClock;
using orv::test::ScriptedSerial;

// A scripted port that also logs the order of its calls, can keep each burst back for a
// number of polls, and can announce bytes that the read then never delivers.
class RecordingSerial : public ScriptedSerial {
 public:
  // The overrides log before they delegate, so a call that fails in the base class still appears
  // in events.
  int purgeTxRx() override {
    events.push_back("purge");
    return ScriptedSerial::purgeTxRx();
  }
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override {
    events.push_back("write");
    // The countdown is armed at the write, which holds back the first burst as well as the later
    // ones.
    quietLeft = quietPollsBeforeEachBurst;
    return ScriptedSerial::writeFile(buffer, count, bytesWritten);
  }
  int flushTx() override {
    events.push_back("flush");
    return ScriptedSerial::flushTx();
  }
  int bytesWaitingRx(int& count) override {
    // A quiet poll succeeds with a count of zero and adds to waitingCalls itself, because the base
    // method that would count it is skipped. With nothing pending the countdown is not used up.
    if (!pending.empty() && quietLeft > 0) {
      --quietLeft;
      ++waitingCalls;
      count = 0;
      return 0;
    }
    return ScriptedSerial::bytesWaitingRx(count);
  }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override {
    events.push_back("read");
    readCounts.push_back(count);
    // Each read arms the countdown again for the burst that follows.
    quietLeft = quietPollsBeforeEachBurst;
    // The base class is bypassed, so the pending bytes stay queued and are announced again at the
    // next poll, while the read reports success with zero bytes.
    if (deliverNothing) {
      bytesRead = 0;
      return 0;
    }
    return ScriptedSerial::readFile(buffer, count, bytesRead, timeoutMs);
  }

  // Both logs grow until a test clears them, so a test that makes several queries has to empty
  // them in between.
  std::vector<std::string> events;
  std::vector<std::uint64_t> readCounts;
  int quietPollsBeforeEachBurst = 0;
  bool deliverNothing = false;

 private:
  int quietLeft = 0;
};

// Members are destroyed in reverse order of declaration. The port therefore has to stand before
// the dome that is attached to it, and the probe after the dome it refers to.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override { probe.attach(&serial); }

  // Sends "g#" expecting 'g'; the payload starts as "keep" so an untouched one shows.
  int query(int timeoutMs = 500) { return dome.domeCommand("g#", payload, 'g', timeoutMs); }

  FakeClock clock;
  RecordingSerial serial;
  COrvDome dome;
  OrvDomeProbe probe{dome};
  std::string payload = "keep";
};

TEST_F(Transport, WritesTheRequestOnceBetweenPurgeAndFlushAndReturnsThePayload) {
  serial.reply("g123.45#");
  EXPECT_EQ(query(), orv::kOk);
  EXPECT_EQ(payload, "123.45");
  // The write's count is the request's length: the recorded request is exactly "g#".
  EXPECT_EQ(serial.requests, std::vector<std::string>{"g#"});
  // The purge must come first: bytes left over from an earlier exchange could otherwise be taken
  // for the reply to this request.
  EXPECT_EQ(serial.events, (std::vector<std::string>{"purge", "write", "flush", "read"}));
  // The caller's time-out is handed on to the port's read, and no sleep is needed because the
  // reply is already waiting at the first poll.
  EXPECT_EQ(serial.lastReadTimeout, 500u);
  EXPECT_TRUE(clock.sleeps.empty());
}

// The flush runs even when the write failed, and the port's own code comes back unchanged instead
// of being mapped to one of the orv results. No poll follows, so the scripted reply is not
// fetched.
TEST_F(Transport, FlushesAfterAFailedWriteAndPassesItsCodeUp) {
  serial.writeResult = 1234;
  serial.reply("g1#");
  EXPECT_EQ(query(), 1234);
  EXPECT_EQ(payload, "keep");
  EXPECT_EQ(serial.events, (std::vector<std::string>{"purge", "write", "flush"}));
  EXPECT_EQ(serial.waitingCalls, 0);
}

TEST_F(Transport, PassesAReadFailureUpWithThePayloadUnchanged) {
  serial.readResult = 77;
  serial.reply("g1#");
  EXPECT_EQ(query(), 77);
  EXPECT_EQ(payload, "keep");
}

// An expected code of 0 means that no reply is wanted. The scripted H# would be there to read, but
// the port is not even polled for it.
TEST_F(Transport, CommandWithoutReplyReturnsRightAfterTheWrite) {
  serial.reply("H#");
  EXPECT_EQ(dome.domeCommand("H#", payload, 0, 500), orv::kOk);
  EXPECT_EQ(serial.requests, std::vector<std::string>{"H#"});
  EXPECT_EQ(serial.waitingCalls, 0);
  EXPECT_TRUE(clock.sleeps.empty());
  EXPECT_EQ(payload, "keep");
}

// The connection is tested before anything else, so not even the purge reaches the port, with or
// without an expected reply.
TEST_F(Transport, ClosedLinkWritesNothing) {
  probe.connected() = false;
  EXPECT_EQ(query(), orv::kLinkClosed);
  EXPECT_EQ(dome.domeCommand("H#", payload, 0, 500), orv::kLinkClosed);
  EXPECT_TRUE(serial.events.empty());
  EXPECT_EQ(payload, "keep");
}

// Replies as they arrive, in bursts, and what the caller gets from them.
TEST_F(Transport, CollectsRepliesAcrossBursts) {
  // 256 bytes fill the receive buffer exactly. A full buffer ends the collection without a
  // terminator, and its last byte is dropped as if it were one: 256 less the code and that last
  // byte leaves 254, which is substr(2).
  const std::string noTerminator(256, 'x');
  // A reply ends when '#' is the last byte collected so far, so g1#2 keeps waiting while g1#2# is
  // complete. In the zero-byte case the literal is split because \034 would be read as one octal
  // escape, and the length 7 is given because a plain C string would stop at the zero. For size,
  // 200 + 56 bytes still fit, 200 + 100 overflow, and a first burst of 300 is not read at all and
  // ends in a time-out.
  const struct {
    const char* name;
    ScriptedSerial::Bursts bursts;
    int result;
    std::string payload;
  } cases[] = {
      {"whole reply", {"g123.45#"}, orv::kOk, "123.45"},
      {"two bursts", {"g12", ".5#"}, orv::kOk, "12.5"},
      {"wrong reply code keeps the rest", {"x12#"}, orv::kBadReply, "12"},
      {"only the terminator", {"#"}, orv::kBadReply, "keep"},
      {"empty payload", {"g#"}, orv::kOk, ""},
      {"terminator inside a burst", {"g1#2#"}, orv::kOk, "1#2"},
      {"terminator ending an early burst", {"g1#2", "3#"}, orv::kOk, "1#23"},
      {"zero byte cuts the text",
       {std::string("g12\0"
                    "34#",
                    7)},
       orv::kOk,
       "12"},
      {"full buffer without terminator, right code",
       {"g" + noTerminator.substr(1)},
       orv::kOk,
       noTerminator.substr(2)},
      {"full buffer without terminator, wrong code",
       {noTerminator},
       orv::kBadReply,
       noTerminator.substr(2)},
      {"full buffer in two bursts",
       {"g" + std::string(199, '1'), std::string(56, '2')},
       orv::kOk,
       std::string(199, '1') + std::string(55, '2')},
      {"first burst too long", {std::string(300, 'g')}, orv::kTimeout, "keep"},
      {"reply grows too long",
       {"g" + std::string(199, '1'), std::string(100, '2')},
       orv::kReplyOverflow,
       "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serial.bursts(c.bursts);
    // The payload is reset for each case, since only the untouched marker tells "not written"
    // apart from "written empty".
    payload = "keep";
    EXPECT_EQ(query(), c.result);
    EXPECT_EQ(payload, c.payload);
  }
}

// The read count has to equal the announced count: g12 and .5# are three bytes each. For the
// 300-byte burst no read is issued, not even a partial one.
TEST_F(Transport, ReadsExactlyTheAnnouncedBytesAndNoneOfAnOverlongBurst) {
  serial.bursts({"g12", ".5#"});
  query();
  EXPECT_EQ(serial.readCounts, (std::vector<std::uint64_t>{3, 3}));

  serial.readCounts.clear();
  serial.reply(std::string(300, 'g'));
  query();
  EXPECT_TRUE(serial.readCounts.empty());
}

// A silent controller is given up at the poll that brings the idle time to the time-out;
// there is no sleep after that last poll.
TEST_F(Transport, SilentControllerTimesOutAfterNineteenPolls) {
  // An empty poll adds 25 ms of idle time, and a sleep follows only while the total is below the
  // limit. For 500 that is 20 polls and 19 sleeps; for 30 the first poll gives 25, one sleep
  // follows, and the second gives 50 and stops. Even a time-out of 0 polls once.
  const struct {
    int timeoutMs;
    std::size_t sleeps;
  } cases[] = {{500, 19}, {100, 3}, {30, 1}, {25, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeoutMs);
    clock.sleeps.clear();
    serial.waitingCalls = 0;
    serial.silence();
    EXPECT_EQ(query(c.timeoutMs), orv::kTimeout);
    EXPECT_EQ(clock.sleeps, std::vector<int>(c.sleeps, 25));
    EXPECT_EQ(serial.waitingCalls, static_cast<int>(c.sleeps) + 1);
    EXPECT_EQ(payload, "keep");
  }
}

// Every command waits the same 500 ms for its reply: on silence, 19 sleeps of 25 ms each.
TEST(EveryCommand, WaitsFiveHundredMillisecondsOnSilence) {
  using Operation = std::function<int(COrvDome&)>;
  // These only receive outputs by reference; their values are not checked, so all cases can share
  // them.
  int i = 0;
  bool b = false;
  double d = 0;
  std::string t;
  float f = 0;
  BatteryLevels levels;
  // The request texts also pin down the conversions: the watchdog's 90 goes out as 90000, the
  // cut-off 11.5 as 1150, and a default direction of true as 0. setBatteryCutOff stops after its
  // first unanswered command, so its second voltage is not sent. getFirmwareVersion is the one
  // call here that turns the time-out into kCommandFailed.
  const struct {
    const char* request;
    Operation call;
    int result;
  } cases[] = {
      {"g#", [&](COrvDome& c) { return c.getDomeAz(d); }, orv::kTimeout},
      {"l#", [&](COrvDome& c) { return c.getDomeParkAz(d); }, orv::kTimeout},
      {"i#", [&](COrvDome& c) { return c.getDomeHomeAz(d); }, orv::kTimeout},
      {"v#", [&](COrvDome& c) { return c.getFirmwareVersion(t, f); }, orv::kCommandFailed},
      {"V#", [&](COrvDome& c) { return c.getShutterFirmwareVersion(t, f); }, orv::kTimeout},
      {"o#", [&](COrvDome& c) { return c.getShutterPresent(b); }, orv::kTimeout},
      {"M#", [&](COrvDome& c) { return c.getShutterState(i); }, orv::kTimeout},
      {"k#", [&](COrvDome& c) { return c.getBatteryLevels(levels); }, orv::kTimeout},
      {"j#", [&](COrvDome& c) { return c.getIpAddress(t); }, orv::kTimeout},
      {"p#", [&](COrvDome& c) { return c.getSubnetMask(t); }, orv::kTimeout},
      {"u#", [&](COrvDome& c) { return c.getIPGateway(t); }, orv::kTimeout},
      {"w#", [&](COrvDome& c) { return c.getUseDHCP(b); }, orv::kTimeout},
      {"s12.00#", [&](COrvDome& c) { return c.syncDome(12, 0); }, orv::kTimeout},
      {"c#", [&](COrvDome& c) { return c.calibrate(); }, orv::kTimeout},
      {"t#", [&](COrvDome& c) { return c.getDomeStepPerRev(i); }, orv::kTimeout},
      {"t900#", [&](COrvDome& c) { return c.setDomeStepPerRev(900); }, orv::kTimeout},
      {"i1.50#", [&](COrvDome& c) { return c.setHomeAz(1.5); }, orv::kTimeout},
      {"l2.50#", [&](COrvDome& c) { return c.setParkAz(2.5); }, orv::kTimeout},
      {"r#", [&](COrvDome& c) { return c.getRotationSpeed(i); }, orv::kTimeout},
      {"r700#", [&](COrvDome& c) { return c.setRotationSpeed(700); }, orv::kTimeout},
      {"e#", [&](COrvDome& c) { return c.getRotationAcceleration(i); }, orv::kTimeout},
      {"e600#", [&](COrvDome& c) { return c.setRotationAcceleration(600); }, orv::kTimeout},
      {"R#", [&](COrvDome& c) { return c.getShutterSpeed(i); }, orv::kTimeout},
      {"R500#", [&](COrvDome& c) { return c.setShutterSpeed(500); }, orv::kTimeout},
      {"E#", [&](COrvDome& c) { return c.getShutterAcceleration(i); }, orv::kTimeout},
      {"E400#", [&](COrvDome& c) { return c.setShutterAcceleration(400); }, orv::kTimeout},
      {"I#", [&](COrvDome& c) { return c.getSutterWatchdogTimerValue(i); }, orv::kTimeout},
      {"I90000#", [&](COrvDome& c) { return c.setSutterWatchdogTimerValue(90); }, orv::kTimeout},
      {"y#", [&](COrvDome& c) { return c.getDefaultDir(b); }, orv::kTimeout},
      {"y0#", [&](COrvDome& c) { return c.setDefaultDir(true); }, orv::kTimeout},
      {"k1150#", [&](COrvDome& c) { return c.setBatteryCutOff(11.5, 10.0); }, orv::kTimeout},
      {"q#", [&](COrvDome& c) { return c.getPanId(i); }, orv::kTimeout},
      {"Q#", [&](COrvDome& c) { return c.getShutterPanId(i); }, orv::kTimeout},
      {"f#", [&](COrvDome& c) { return c.getMACAddress(t); }, orv::kTimeout},
      {"w1#", [&](COrvDome& c) { return c.setUseDHCP(true); }, orv::kTimeout},
      {"F#", [&](COrvDome& c) { return c.getRainSensorStatus(i); }, orv::kTimeout},
      {"n#", [&](COrvDome& c) { return c.getRainAction(i); }, orv::kTimeout},
      {"n1#", [&](COrvDome& c) { return c.setRainAction(1); }, orv::kTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Dome, port and clock are new for each case, so a state changed by one operation cannot alter
    // what the next one sends.
    orv::test::FakeClock clock;
    orv::test::ScriptedSerial serial;
    COrvDome dome;
    OrvDomeProbe probe(dome);
    probe.attach(&serial);
    // A shutter unit reported by the controller, so the shutter's own settings go out too.
    serial.reply("o1#").reply("V1.0#");
    bool present = false;
    // These are assertions because the shutter cases mean nothing without a known unit; a failure
    // leaves the whole test, not just this case.
    ASSERT_EQ(dome.getShutterPresent(present), orv::kOk);
    ASSERT_TRUE(present);
    // The setup's own o# and V# must not count among the requests of the operation under test.
    serial.requests.clear();
    clock.sleeps.clear();
    // From here on each request gets an empty list of bursts, which is silence.
    serial.responder = [](const std::string&) { return orv::test::ScriptedSerial::Bursts{}; };
    EXPECT_EQ(c.call(dome), c.result);
    EXPECT_EQ(serial.requests, std::vector<std::string>{c.request});
    EXPECT_EQ(clock.sleeps, std::vector<int>(19, 25));
  }
}

// The first poll finds g12 at once; the empty polls after it then run through the full time-out.
// What was collected is thrown away and does not reach the payload.
TEST_F(Transport, PartialReplyThatStopsTimesOut) {
  serial.reply("g12");
  EXPECT_EQ(query(), orv::kTimeout);
  EXPECT_EQ(payload, "keep");
  EXPECT_EQ(clock.sleeps.size(), 19u);
}

// Every burst that arrives starts the idle time again: a slow trickle is not cut off.
TEST_F(Transport, IdleTimeStartsAgainAfterEveryBurst) {
  // Two stretches of 15 quiet polls make 30 sleeps, or 750 ms in total, which is more than the 500
  // ms limit. Each stretch alone is only 375 ms, so the query succeeds as long as the idle time
  // restarts at a burst.
  serial.quietPollsBeforeEachBurst = 15;
  serial.bursts({"g12", ".5#"});
  EXPECT_EQ(query(), orv::kOk);
  EXPECT_EQ(payload, "12.5");
  EXPECT_EQ(clock.sleeps.size(), 30u);
}

// A service that keeps announcing bytes but delivers none cannot hold the caller.
TEST_F(Transport, AnnouncedBytesThatNeverArriveCountAsEmptyPolls) {
  // Idle time must restart on bytes received, not on bytes announced. If the announcement were
  // enough, this port would keep the loop running forever.
  serial.deliverNothing = true;
  serial.reply("g1#");
  EXPECT_EQ(query(), orv::kTimeout);
  EXPECT_EQ(clock.sleeps, std::vector<int>(19, 25));
  EXPECT_EQ(payload, "keep");
}

// A separator closes the field before it, and text after the last separator is a field only if it
// is not empty. So "a," gives one field, "," gives one empty field and ",a" gives two. Empty text
// has no fields and is an error.
TEST(ParseFields, SplitsAtEverySeparator) {
  using Fields = std::vector<std::string>;
  const struct {
    const char* text;
    int result;
    Fields fields;
  } cases[] = {
      {"998,950", orv::kOk, {"998", "950"}},
      {"a,,b", orv::kOk, {"a", "", "b"}},
      {"a,", orv::kOk, {"a"}},
      {"a,b,", orv::kOk, {"a", "b"}},
      {",", orv::kOk, {""}},
      {",,", orv::kOk, {"", ""}},
      {",a", orv::kOk, {"", "a"}},
      {"abc", orv::kOk, {"abc"}},
      {"", orv::kCommandFailed, {}},
  };
  // No port is attached: splitting works on the text alone and needs no connection.
  COrvDome dome;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The old entries show that the list is emptied first, even when the call fails.
    Fields fields{"old", "fields"};
    EXPECT_EQ(dome.parseFields(c.text, fields, ','), c.result);
    EXPECT_EQ(fields, c.fields);
  }
}

}  // namespace
