// The motor, direction, watchdog, battery cut-off and PAN ID settings.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "result_codes.h"
#include "scripted_serial.h"

namespace {

using Requests = std::vector<std::string>;

// Runs a COrvDome against a scripted serial link and checks three things for each setting: the
// result code, the value handed back and the exact request text. A test queues the replies in the
// order of the exchanges it expects, calls the dome, then compares the recorded requests. The
// shutter counts as absent until a helper reports it, and many calls depend on that state. The
// helpers that report the shutter or start a calibration cut their own requests from the record,
// so comparisons see only the calls under test.
class MotorSettingsTest : public ::testing::Test {
 protected:
  MotorSettingsTest() { probe.attach(&serial); }

  // The shutter unit as the controller reports it ("o#", and its firmware the first time it
  // is seen). These exchanges are set-up, so they are left out of the recorded requests.
  void seeShutter(bool present) {
    const std::size_t before = serial.requests.size();
    serial.reply(present ? "o1#" : "o0#");
    // The version is asked for only at the first sighting. Queuing it again would leave a reply
    // over and trip the empty-script check below.
    if (present && !firmwareRead) serial.reply("V1.0#");
    // Starts as the opposite of the expected answer, so a call that never writes it fails.
    bool seen = !present;
    ASSERT_EQ(dome.getShutterPresent(seen), orv::kOk);
    ASSERT_EQ(seen, present);
    ASSERT_TRUE(serial.script.empty());
    // Stays true once set: after present, absent, present, the third call queues no version reply.
    firmwareRead = firmwareRead || present;
    // Drops only this helper's exchanges and keeps whatever was recorded before it.
    serial.requests.resize(before);
  }
  // A calibration started as the host starts it, its "c#" left out of the recorded requests.
  void startCalibration() {
    const std::size_t before = serial.requests.size();
    serial.reply("c#");
    ASSERT_EQ(dome.calibrate(), orv::kOk);
    serial.requests.resize(before);
  }

  bool firmwareRead = false;

  // Members are built in this order and destroyed in reverse, so the clock and the serial link
  // outlive the dome, and the probe binds to a dome that already exists.
  orv::test::FakeClock clock;
  orv::test::ScriptedSerial serial;
  COrvDome dome;
  OrvDomeProbe probe{dome};
};

// The integer settings family: each member with its letter, guard and scale.
struct FamilyMember {
  char letter;
  // When true, both calls return kOk without sending while no shutter has been seen.
  bool shutterOnly;
  // Wire units for one unit of the caller. With 1000, a set of 90 goes out as 90000 and a reply of
  // 45000 reads as 45.
  int wirePerUnit;
  std::function<int(COrvDome&, int&)> get;
  std::function<int(COrvDome&, int)> set;
};

const std::vector<FamilyMember>& family() {
  static const std::vector<FamilyMember> members = {
      {'r', false, 1, [](COrvDome& d, int& v) { return d.getRotationSpeed(v); },
       [](COrvDome& d, int v) { return d.setRotationSpeed(v); }},
      {'e', false, 1, [](COrvDome& d, int& v) { return d.getRotationAcceleration(v); },
       [](COrvDome& d, int v) { return d.setRotationAcceleration(v); }},
      {'R', true, 1, [](COrvDome& d, int& v) { return d.getShutterSpeed(v); },
       [](COrvDome& d, int v) { return d.setShutterSpeed(v); }},
      {'E', true, 1, [](COrvDome& d, int& v) { return d.getShutterAcceleration(v); },
       [](COrvDome& d, int v) { return d.setShutterAcceleration(v); }},
      {'I', true, 1000, [](COrvDome& d, int& v) { return d.getSutterWatchdogTimerValue(v); },
       [](COrvDome& d, int v) { return d.setSutterWatchdogTimerValue(v); }},
  };
  return members;
}

// Builds a whole frame: wire('r', "90") is "r90#". With an empty text it gives "r#", which serves
// both as the read request and as the bare answer to a write.
std::string wire(char letter, const std::string& text) { return letter + text + "#"; }

TEST_F(MotorSettingsTest, FamilyReadsAndWritesEachLetterWithTheShutterPresent) {
  seeShutter(true);
  for (const auto& m : family()) {
    SCOPED_TRACE(m.letter);
    serial.requests.clear();
    serial.reply(wire(m.letter, "45000"));
    int value = -1;
    EXPECT_EQ(m.get(dome, value), orv::kOk);
    EXPECT_EQ(value, 45000 / m.wirePerUnit);
    serial.reply(wire(m.letter, ""));
    EXPECT_EQ(m.set(dome, 90), orv::kOk);
    EXPECT_EQ(serial.requests,
              (Requests{wire(m.letter, ""), wire(m.letter, std::to_string(90 * m.wirePerUnit))}));
  }
}

TEST_F(MotorSettingsTest, ShutterMembersSendNothingWithoutAShutter) {
  for (const auto& m : family()) {
    SCOPED_TRACE(m.letter);
    serial.requests.clear();
    // Replies are queued for the shutter members too, so a request sent by mistake would be
    // answered and succeed; the request record is what exposes it.
    serial.reply(wire(m.letter, "7"));
    serial.reply(wire(m.letter, ""));
    int value = -1;
    EXPECT_EQ(m.get(dome, value), orv::kOk);
    EXPECT_EQ(m.set(dome, 5), orv::kOk);
    if (m.shutterOnly) {
      // The getter writes 0 and does not leave the caller's -1.
      EXPECT_EQ(value, 0);
      EXPECT_TRUE(serial.requests.empty());
      // Unused replies must go, or the next member's exchanges would be answered with this
      // member's letter.
      serial.script.clear();
    } else {
      EXPECT_EQ(value, 7);
      EXPECT_EQ(serial.requests, (Requests{wire(m.letter, ""), wire(m.letter, "5")}));
    }
  }
}

TEST_F(MotorSettingsTest, FamilyFailuresKeepTheValueAndUnreadablePayloadsGiveZero) {
  seeShutter(true);
  for (const auto& m : family()) {
    SCOPED_TRACE(m.letter);
    int value = 33;
    // With no answer the caller's 33 survives, whereas an answered but unreadable payload below
    // overwrites it with 0 and still returns kOk.
    serial.silence();
    EXPECT_EQ(m.get(dome, value), orv::kTimeout);
    EXPECT_EQ(value, 33);
    serial.reply(wire(m.letter, "abc"));
    EXPECT_EQ(m.get(dome, value), orv::kOk);
    EXPECT_EQ(value, 0);
    serial.reply(wire(m.letter, "99999999999"));  // outside 32 bits
    value = 33;
    EXPECT_EQ(m.get(dome, value), orv::kOk);
    EXPECT_EQ(value, 0);
  }
  probe.connected() = false;
  // Removes the reads made in the loop above, so the final check covers only the calls made
  // without a link.
  serial.requests.clear();
  for (const auto& m : family()) {
    int value = 33;
    EXPECT_EQ(m.get(dome, value), orv::kNotConnected);
    EXPECT_EQ(value, 33);
    EXPECT_EQ(m.set(dome, 1), orv::kNotConnected);
  }
  EXPECT_TRUE(serial.requests.empty());
}

// Integer division by 1000 drops the fraction on both sides of zero: 1999 gives 1, and -1999 gives
// -1 where rounding down would give -2.
TEST_F(MotorSettingsTest, WatchdogTruncatesMillisecondsTowardZero) {
  seeShutter(true);
  const struct {
    const char* payload;
    int seconds;
  } cases[] = {{"999", 0}, {"1999", 1}, {"-1999", -1}, {"90000", 90}};
  for (const auto& c : cases) {
    serial.reply(wire('I', c.payload));
    int seconds = -7;
    EXPECT_EQ(dome.getSutterWatchdogTimerValue(seconds), orv::kOk) << c.payload;
    EXPECT_EQ(seconds, c.seconds) << c.payload;
  }
}

TEST_F(MotorSettingsTest, WatchdogRefusesTimesWhoseMillisecondsOverflow) {
  seeShutter(true);
  // 2147484 s is 2147484000 ms, 353 more than a 32-bit int holds.
  for (const int seconds : {2147484, -2147484, std::numeric_limits<int>::max()}) {
    EXPECT_EQ(dome.setSutterWatchdogTimerValue(seconds), orv::kCommandFailed) << seconds;
  }
  seeShutter(false);
  // Without a shutter an acceptable time returns kOk unsent, so this failure shows that the range
  // is checked before the shutter's presence.
  EXPECT_EQ(dome.setSutterWatchdogTimerValue(2147484), orv::kCommandFailed);
  seeShutter(true);
  EXPECT_TRUE(serial.requests.empty());
  serial.reply("I#");
  // The largest whole number of seconds that fits: 2147483000 ms.
  EXPECT_EQ(dome.setSutterWatchdogTimerValue(2147483), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"I2147483000#"});
}

// Only the number 0 means normal, and a payload with no number reads as 0, so "ab" and an empty
// payload give true as well.
TEST_F(MotorSettingsTest, DefaultDirectoryReadsZeroAsNormal) {
  const struct {
    const char* payload;
    bool normal;
  } cases[] = {{"0", true}, {"1", false}, {"2", false}, {"ab", true}, {"", true}};
  for (const auto& c : cases) {
    serial.reply(wire('y', c.payload));
    bool normal = !c.normal;
    EXPECT_EQ(dome.getDefaultDir(normal), orv::kOk) << c.payload;
    EXPECT_EQ(normal, c.normal) << c.payload;
  }
  // Starts false, so the true seen after the time-out was written by the failed call.
  bool normal = false;
  serial.silence();
  EXPECT_EQ(dome.getDefaultDir(normal), orv::kTimeout);
  EXPECT_TRUE(normal);
}

// The getter and the setter report a missing link with different codes, so a caller cannot test
// both against one constant.
TEST_F(MotorSettingsTest, DefaultDirectionWithoutALinkGivesTheTransportCodeAndTrue) {
  probe.connected() = false;
  bool normal = false;
  EXPECT_EQ(dome.getDefaultDir(normal), orv::kLinkClosed);
  EXPECT_TRUE(normal);
  EXPECT_EQ(dome.setDefaultDir(true), orv::kNotConnected);
  EXPECT_TRUE(serial.requests.empty());
}

TEST_F(MotorSettingsTest, SetDefaultDirectionSendsTheInvertedDigit) {
  serial.reply("y#").reply("y#");
  EXPECT_EQ(dome.setDefaultDir(true), orv::kOk);
  EXPECT_EQ(dome.setDefaultDir(false), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"y0#", "y1#"}));
}

// Volts travel as hundredths, 11.5 as 1150. The shutter's "K" follows only when a shutter has been
// seen.
TEST_F(MotorSettingsTest, BatteryCutOffSendsRotatorThenShutter) {
  seeShutter(true);
  serial.reply("k#").reply("K#");
  EXPECT_EQ(dome.setBatteryCutOff(11.5, 12.0), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"k1150#", "K1200#"}));

  seeShutter(false);
  serial.requests.clear();
  serial.reply("k#");
  EXPECT_EQ(dome.setBatteryCutOff(11.5, 12.0), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"k1150#"});
}

// 9.2 * 100 comes out just under 920 in binary floating point, so truncating would send 919. No
// shutter is seen here, hence the single request per call.
TEST_F(MotorSettingsTest, BatteryCutOffRoundsToTheNearestHundredth) {
  serial.reply("k#").reply("k#").reply("k#");
  EXPECT_EQ(dome.setBatteryCutOff(9.2, 0.0), orv::kOk);
  EXPECT_EQ(dome.setBatteryCutOff(10.999, 0.0), orv::kOk);
  EXPECT_EQ(dome.setBatteryCutOff(21474836.47, 0.0), orv::kOk);  // the largest that fits
  EXPECT_EQ(serial.requests, (Requests{"k920#", "k1100#", "k2147483647#"}));
}

TEST_F(MotorSettingsTest, BatteryCutOffStopsAfterAFailedRotatorExchange) {
  seeShutter(true);
  serial.silence();
  EXPECT_EQ(dome.setBatteryCutOff(11.5, 12.0), orv::kTimeout);
  EXPECT_EQ(serial.requests, Requests{"k1150#"});
}

// A calibration turns the call into a silent kOk, but a missing link is still reported while one
// is running.
TEST_F(MotorSettingsTest, BatteryCutOffSendsNothingWhileCalibratingOrUnlinked) {
  seeShutter(true);
  startCalibration();
  EXPECT_EQ(dome.setBatteryCutOff(11.5, 12.0), orv::kOk);
  probe.connected() = false;
  EXPECT_EQ(dome.setBatteryCutOff(11.5, 12.0), orv::kNotConnected);
  EXPECT_TRUE(serial.requests.empty());
}

TEST_F(MotorSettingsTest, BatteryCutOffRefusesValuesThatDoNotFitTheWire) {
  seeShutter(true);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double dome, shutter;
  } cases[] = {{nan, 12.0},         {11.5, nan},  {inf, 12.0},         {11.5, -inf},
               {21474836.48, 12.0}, {3e7, 12.0}, {11.5, 21474836.48}, {11.5, -3e7}};
  for (const auto& c : cases) {
    EXPECT_EQ(dome.setBatteryCutOff(c.dome, c.shutter), orv::kCommandFailed)
        << c.dome << " " << c.shutter;
  }
  // Refused also where the shutter value would not have been sent, and during a calibration.
  seeShutter(false);
  EXPECT_EQ(dome.setBatteryCutOff(11.5, nan), orv::kCommandFailed);
  startCalibration();
  EXPECT_EQ(dome.setBatteryCutOff(nan, 12.0), orv::kCommandFailed);
  EXPECT_TRUE(serial.requests.empty());
}

// Four digits is a minimum width, not a limit: 3 is padded to 0003 while 0x12345 keeps all five. A
// negative value goes out as its 32-bit pattern.
TEST_F(MotorSettingsTest, PanIdIsWrittenInUppercaseHexOfAtLeastFourDigits) {
  const struct {
    int panId;
    const char* request;
  } cases[] = {{3, "q0003#"},
               {0x1A2B, "q1A2B#"},
               {0xFFFF, "qFFFF#"},
               {0x12345, "q12345#"},
               {-1, "qFFFFFFFF#"}};
  for (const auto& c : cases) {
    serial.requests.clear();
    serial.reply("q#");
    EXPECT_EQ(dome.setPanId(c.panId), orv::kOk);
    EXPECT_EQ(serial.requests, Requests{c.request});
  }
}

// Either letter case, leading blanks and a 0x prefix are accepted; text that is not hex gives 0
// with kOk.
TEST_F(MotorSettingsTest, PanIdIsReadAsHex) {
  const struct {
    const char* payload;
    int panId;
  } cases[] = {{"abcd", 0xABCD}, {"1A2B", 0x1A2B}, {" 0x12ff", 0x12FF}, {"zz", 0}, {"", 0}};
  for (const auto& c : cases) {
    serial.reply(wire('q', c.payload)).reply(wire('Q', c.payload));
    int panId = -5, shutterPanId = -5;
    EXPECT_EQ(dome.getPanId(panId), orv::kOk) << c.payload;
    EXPECT_EQ(dome.getShutterPanId(shutterPanId), orv::kOk) << c.payload;
    EXPECT_EQ(panId, c.panId) << c.payload;
    EXPECT_EQ(shutterPanId, c.panId) << c.payload;
  }
  EXPECT_EQ(serial.requests[0], "q#");
  EXPECT_EQ(serial.requests[1], "Q#");

  int panId = 44;
  serial.silence();
  EXPECT_EQ(dome.getPanId(panId), orv::kTimeout);
  EXPECT_EQ(panId, 44);
}

TEST_F(MotorSettingsTest, PanIdIsSetOnlyWhenTheShutterReportsTheExpectedValue) {
  bool set = false;
  serial.reply("Q1A2B#");
  EXPECT_EQ(dome.isPanIdSet(0x1A2B, set), orv::kOk);
  EXPECT_TRUE(set);
  serial.reply("Q1A2C#");
  EXPECT_EQ(dome.isPanIdSet(0x1A2B, set), orv::kOk);
  EXPECT_FALSE(set);
  // Set to true before each failing call, to show that a failure clears the flag.
  set = true;
  serial.silence();
  EXPECT_EQ(dome.isPanIdSet(0x1A2B, set), orv::kTimeout);
  EXPECT_FALSE(set);
  set = true;
  probe.connected() = false;
  EXPECT_EQ(dome.isPanIdSet(0x1A2B, set), orv::kNotConnected);
  EXPECT_FALSE(set);
}

TEST_F(MotorSettingsTest, RestoreDomeMotorSettingsSendsD) {
  serial.reply("d#");
  EXPECT_EQ(dome.restoreDomeMotorSettings(), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"d#"});
  probe.connected() = false;
  EXPECT_EQ(dome.restoreDomeMotorSettings(), orv::kNotConnected);
  EXPECT_EQ(dome.restoreShutterMotorSettings(), orv::kNotConnected);
  // Still only the "d#" from the linked call: neither restore sent anything.
  EXPECT_EQ(serial.requests.size(), 1u);
}

TEST_F(MotorSettingsTest, RestoreShutterMotorSettingsSendsDEvenWithoutAShutter) {
  serial.silence();  // the restore's own result is not looked at
  EXPECT_EQ(dome.restoreShutterMotorSettings(), orv::kOk);
  EXPECT_EQ(serial.requests, Requests{"D#"});
}

// After "D#" the acceleration and then the speed are read back. A failed first read does not stop
// the second, and the codes are joined with a bitwise or.
TEST_F(MotorSettingsTest, RestoreShutterMotorSettingsCombinesTheReadBacks) {
  seeShutter(true);
  serial.reply("D#").reply("E100#").reply("R200#");
  EXPECT_EQ(dome.restoreShutterMotorSettings(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"D#", "E#", "R#"}));

  serial.reply("D#").reply("E100#").silence();
  EXPECT_EQ(dome.restoreShutterMotorSettings(), orv::kTimeout);
  serial.reply("D#").reply("x#").silence();
  EXPECT_EQ(dome.restoreShutterMotorSettings(), orv::kBadReply | orv::kTimeout);
}

}  // namespace
