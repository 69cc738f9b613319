// The connect sequence with its firmware check, disconnecting, the abort, and the queries
// that the rest of the plug-in reads.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <pwd.h>
#include <unistd.h>
#endif

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "environment.h"
#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "result_codes.h"
#include "scripted_serial.h"

namespace {

using orv::test::FakeClock;
using orv::test::ScriptedSerial;
using Requests = std::vector<std::string>;

// A clock that also notes how many requests had been written at each sleep.
class MarkingClock : public FakeClock {
 public:
  void sleepMs(int ms) override {
    FakeClock::sleepMs(ms);
    if (serial) requestsAtSleep.push_back(serial->requests.size());
  }
  const ScriptedSerial* serial = nullptr;
  std::vector<std::size_t> requestsAtSleep;
};

// A healthy controller with a shutter unit; a test changes or silences single answers.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override {
    probe.serialPort() = &serial;
    clock.serial = &serial;
    serial.responder = [this](const std::string& request) -> ScriptedSerial::Bursts {
      const auto it = answers.find(request);
      if (it == answers.end() || !it->second) return {};
      return {*it->second};
    };
  }

  // Marks the link open without the connect sequence.
  void attach() { probe.attach(&serial); }

  std::map<std::string, std::optional<std::string>> answers{
      {"j#", "j192.168.1.5#"}, {"p#", "p255.255.255.0#"},
      {"u#", "u192.168.1.1#"}, {"w#", "w1#"},
      {"v#", "v2.645#"},       {"l#", "l180.5#"},
      {"i#", "i90.25#"},       {"o#", "o1#"},
      {"V#", "V1.3#"},         {"M#", "M1#"},
      {"g#", "g123.45#"},      {"a#", "a#"},
      {"k#", "k998,950#"},     {"K#", "K1210,1100#"},
  };
  MarkingClock clock;
  ScriptedSerial serial;
  COrvDome dome;
  OrvDomeProbe probe{dome};
};

TEST_F(Connection, StartsWithTheInitialState) {
  double az = -7.0;
  EXPECT_EQ(dome.getDomeAz(az), orv::kNotConnected);
  EXPECT_EQ(az, -7.0);
  EXPECT_EQ(probe.gotoTargetAz(), 0.0);
  EXPECT_EQ(probe.shutterState(), 1);
  EXPECT_EQ(probe.rainStatus(), 1);
  EXPECT_EQ(probe.lastRainStatusWritten(), 2);
  EXPECT_EQ(probe.lastRainStatusCheck().seconds, clock.current.seconds);
  EXPECT_EQ(probe.lastRainStatusCheck().micros, clock.current.micros);
  EXPECT_TRUE(serial.requests.empty());

  // Parked to begin with: once linked, an unpark is not complete, and nothing needs asking.
  attach();
  bool complete = true;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(serial.requests.empty());
}

#if defined(_WIN32)
// Windows seldom sets HOME: the profile folder takes its place, also for an empty HOME.
TEST(Construction, RainStatusFileLiesInTheHomeDirectory) {
  orv::test::SavedVariable savedHome("HOME"), savedProfile("USERPROFILE");
  const struct {
    const char* home;     // null: not set
    const char* profile;  // null: not set
    std::string path;
  } cases[] = {{"C:\\Users\\observer", "C:\\Users\\other", "C:\\Users\\observer\\Orv_Rain.txt"},
               {nullptr, "C:\\Users\\observer", "C:\\Users\\observer\\Orv_Rain.txt"},
               {nullptr, nullptr, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.home ? c.home : "(unset)") + " " +
                 (c.profile ? c.profile : "(unset)"));
    c.home ? orv::test::setVariable("HOME", c.home) : orv::test::clearVariable("HOME");
    c.profile ? orv::test::setVariable("USERPROFILE", c.profile)
              : orv::test::clearVariable("USERPROFILE");
    COrvDome dome;
    std::string path = "unset";
    dome.getRainStatusFileName(path);
    EXPECT_EQ(path, c.path);
  }
}
#else
TEST(Construction, RainStatusFileLiesInTheHomeDirectory) {
  orv::test::SavedVariable savedHome("HOME");
  const passwd* user = getpwuid(getuid());
  const std::string fromPasswd =
      user && user->pw_dir && *user->pw_dir ? std::string(user->pw_dir) + "/Orv_Rain.txt" : "";
  const struct {
    const char* home;  // null: not set
    std::string path;
  } cases[] = {
      {"/home/observer", "/home/observer/Orv_Rain.txt"}, {nullptr, fromPasswd}, {"", fromPasswd}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home ? c.home : "(unset)");
    if (c.home)
      orv::test::setVariable("HOME", c.home);
    else
      orv::test::clearVariable("HOME");
    COrvDome dome;
    std::string path = "unset";
    dome.getRainStatusFileName(path);
    EXPECT_EQ(path, c.path);
  }
}
#endif

TEST_F(Connection, ConnectOpensThePortAndRunsTheSequenceInOrder) {
  probe.calibrating() = true;
  probe.unparkingViaHome() = true;
  EXPECT_EQ(dome.Connect("/dev/ttyUSB0"), orv::kOk);

  EXPECT_EQ(serial.openedName, "/dev/ttyUSB0");
  EXPECT_EQ(serial.openedBaud, 115200u);
  EXPECT_EQ(serial.openedParity, SerXInterface::NoParity);
  EXPECT_EQ(serial.openedOptions, "-DTR_CONTROL 1");
  EXPECT_EQ(serial.requests,
            (Requests{"j#", "p#", "u#", "w#", "v#", "l#", "i#", "H#", "o#", "V#", "M#"}));
  // The one pause of the sequence comes right after the shutter hello.
  EXPECT_EQ(clock.sleeps, std::vector<int>{250});
  EXPECT_EQ(clock.requestsAtSleep, std::vector<std::size_t>{8});

  EXPECT_EQ(serial.closeCalls, 0);
  // What the sequence stores and no getter hands out.
  EXPECT_EQ(probe.portName(), "/dev/ttyUSB0");
  EXPECT_EQ(probe.ipAddress(), "192.168.1.5");
  EXPECT_EQ(probe.subnetMask(), "255.255.255.0");
  EXPECT_EQ(probe.ipGateway(), "192.168.1.1");
  EXPECT_TRUE(probe.useDHCP());
  EXPECT_EQ(probe.firmwareVersion(), "2.645");
  EXPECT_EQ(probe.shutterFirmwareVersion(), "1.3");
  EXPECT_EQ(probe.shutterState(), 1);

  // Linked and not calibrating, the getters ask; with the controller silent they give what the
  // sequence read, the dome standing at its park azimuth.
  serial.requests.clear();
  answers["l#"] = answers["i#"] = answers["g#"] = std::nullopt;
  EXPECT_DOUBLE_EQ(dome.getParkAz(), 180.5);
  EXPECT_DOUBLE_EQ(dome.getHomeAz(), 90.25);
  EXPECT_DOUBLE_EQ(dome.getCurrentAz(), 180.5);
  EXPECT_EQ(serial.requests, (Requests{"l#", "i#", "g#"}));
  // The firmware number is known: no exchange.
  serial.requests.clear();
  float number = -1.0f;
  EXPECT_EQ(dome.getFirmwareVersion(number), orv::kOk);
  EXPECT_FLOAT_EQ(number, 2.645f);
  EXPECT_TRUE(serial.requests.empty());
  // A shutter unit was seen: its state is asked for.
  int state = -7;
  EXPECT_EQ(dome.getShutterState(state), orv::kOk);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(serial.requests, Requests{"M#"});
  // No unpark via home is left pending: the parked dome's unpark check asks nothing.
  serial.requests.clear();
  bool complete = true;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_TRUE(serial.requests.empty());
  // A serial link waits for the reply to "b#", which this controller never sends.
  EXPECT_EQ(dome.reconfigureNetwork(), orv::kTimeout);
  EXPECT_EQ(serial.requests, Requests{"b#"});
}

TEST_F(Connection, NetworkLinkOnlyWhenTheNameHoldsUpperCaseTCP) {
  const struct {
    const char* name;
    bool network;
  } cases[] = {{"TCP", true},  {"192.168.1.5:2000 TCP", true}, {"xTCPy", true},
               {"tcp", false}, {"Tcp 192.168.1.5", false},     {"/dev/ttyS0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(dome.Connect(c.name), orv::kOk);
    // Only over a network link is no reply to "b#" awaited: this controller sends none.
    serial.requests.clear();
    EXPECT_EQ(dome.reconfigureNetwork(), c.network ? orv::kOk : orv::kTimeout);
    EXPECT_EQ(serial.requests, Requests{"b#"});
  }
}

TEST_F(Connection, FailedOpenIsReturnedAndNothingIsSent) {
  probe.portName() = "previous";
  serial.openResult = 42;
  EXPECT_EQ(dome.Connect("COM3"), 42);
  EXPECT_EQ(probe.portName(), "previous");
  double az = -7.0;
  EXPECT_EQ(dome.getDomeAz(az), orv::kNotConnected);
  EXPECT_TRUE(serial.requests.empty());
}

// The firmware check; every refusal leaves the port closed and the link marked down.
TEST_F(Connection, AcceptsOnlySupportedFirmware) {
  const struct {
    std::optional<std::string> reply;
    int result;
    const char* text;
    float number;
  } cases[] = {
      {"v0.5.22#", orv::kOk, "0.5.22", 0.522f},
      {"v0.5.23#", orv::kOk, "0.5.23", 0.523f},
      {"v2.0#", orv::kOk, "2.0", 2.0f},
      {"v2.645#", orv::kOk, "2.645", 2.645f},
      {"v3.1v7#", orv::kOk, "3.1v7", 3.1f},
      {"v0.5.21#", orv::kFirmwareRejected, "0.5.21", 0.521f},
      {"v1.9#", orv::kFirmwareRejected, "1.9", 1.9f},
      {"v2#", orv::kFirmwareRejected, "2", 0.0f},
      {"v#", orv::kFirmwareRejected, "N/A", 0.0f},
      {"vv2.0#", orv::kFirmwareRejected, "v2.0", 0.0f},
      {std::nullopt, orv::kFirmwareRejected, "unread", -1.0f},
      {"x2.0#", orv::kFirmwareRejected, "unread", -1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("(silent)"));
    answers["v#"] = c.reply;
    probe.firmwareVersion() = "unread";
    probe.firmwareVersionNumber() = -1.0f;
    probe.shutterFirmwareVersion().clear();
    serial.closeCalls = 0;
    serial.requests.clear();

    EXPECT_EQ(dome.Connect("COM3"), c.result);
    EXPECT_EQ(probe.firmwareVersion(), c.text);
    const bool accepted = c.result == orv::kOk;
    EXPECT_EQ(serial.closeCalls, accepted ? 0 : 1);
    EXPECT_EQ(serial.isOpen, accepted);
    EXPECT_EQ(serial.requests.size(), accepted ? 11u : 5u);

    // The number read is handed out without an exchange, also after a refusal; one read as 0
    // counts as unknown and is asked for again, which fails without a link.
    serial.requests.clear();
    float number = 99.0f;
    const int numberResult = dome.getFirmwareVersion(number);
    if (c.number == 0.0f) {
      EXPECT_EQ(numberResult, orv::kNotConnected);
      EXPECT_FLOAT_EQ(number, 99.0f);
    } else {
      EXPECT_EQ(numberResult, orv::kOk);
      EXPECT_FLOAT_EQ(number, c.number);
    }
    EXPECT_TRUE(serial.requests.empty());
    double az = -7.0;
    EXPECT_EQ(dome.getDomeAz(az), accepted ? orv::kOk : orv::kNotConnected);
  }
}

// A late failure of the sequence closes the port too, and later operations see no link.
TEST_F(Connection, FailedParkOrHomeReadClosesThePort) {
  const struct {
    const char* request;
    std::optional<std::string> reply;
    int result;
  } cases[] = {{"l#", std::nullopt, orv::kTimeout},
               {"l#", "x1#", orv::kBadReply},
               {"i#", std::nullopt, orv::kTimeout}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    answers["l#"] = "l180.5#";
    answers["i#"] = "i90.25#";
    answers[c.request] = c.reply;
    serial.closeCalls = 0;

    EXPECT_EQ(dome.Connect("COM3"), c.result);
    EXPECT_EQ(serial.closeCalls, 1);
    EXPECT_FALSE(serial.isOpen);
    EXPECT_EQ(serial.requests.back(), c.request);

    serial.requests.clear();
    double az = -7.0;
    EXPECT_EQ(dome.getDomeAz(az), orv::kNotConnected);
    EXPECT_TRUE(serial.requests.empty());
  }
}

// From the first network getter that fails on, its field and every later one are emptied;
// the sequence goes on and succeeds.
TEST_F(Connection, NetworkFieldFailuresAccumulate) {
  const struct {
    const char* silent;
    const char* ip;
    const char* mask;
    const char* gateway;
    bool dhcp;
  } cases[] = {
      {"j#", "", "", "", false},
      {"p#", "192.168.1.5", "", "", false},
      {"u#", "192.168.1.5", "255.255.255.0", "", false},
      {"w#", "192.168.1.5", "255.255.255.0", "192.168.1.1", false},
      {"none", "192.168.1.5", "255.255.255.0", "192.168.1.1", true},
  };
  const auto healthy = answers;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.silent);
    answers = healthy;
    answers[c.silent] = std::nullopt;
    probe.ipAddress() = probe.subnetMask() = probe.ipGateway() = "stale";
    probe.useDHCP() = true;
    probe.shutterFirmwareVersion().clear();
    serial.requests.clear();

    EXPECT_EQ(dome.Connect("COM3"), orv::kOk);
    EXPECT_EQ(serial.requests.size(), 11u);
    EXPECT_EQ(probe.ipAddress(), c.ip);
    EXPECT_EQ(probe.subnetMask(), c.mask);
    EXPECT_EQ(probe.ipGateway(), c.gateway);
    EXPECT_EQ(probe.useDHCP(), c.dhcp);
  }
}

TEST_F(Connection, DisconnectAbortsThenPurgesAndCloses) {
  ASSERT_EQ(dome.Connect("COM3"), orv::kOk);
  serial.requests.clear();
  serial.purgeCalls = 0;
  probe.calibrating() = true;
  probe.unparkingViaHome() = true;

  EXPECT_EQ(dome.Disconnect(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"a#", "g#"}));
  EXPECT_EQ(serial.purgeCalls, 3);  // one per command, one before closing
  EXPECT_EQ(serial.closeCalls, 1);
  EXPECT_FALSE(probe.unparkingViaHome());
  serial.requests.clear();
  double az = -7.0;
  EXPECT_EQ(dome.getDomeAz(az), orv::kNotConnected);
  EXPECT_TRUE(serial.requests.empty());

  // Linked again: the calibration mark is gone, so the azimuth is asked for; what was learnt
  // about the shutter unit survives, so its state is asked and its firmware is not.
  attach();
  EXPECT_EQ(dome.getDomeAz(az), orv::kOk);
  int state = -7;
  EXPECT_EQ(dome.getShutterState(state), orv::kOk);
  bool present = false;
  EXPECT_EQ(dome.getShutterPresent(present), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"g#", "M#", "o#"}));
}

TEST_F(Connection, DisconnectWithoutLinkSendsNothing) {
  probe.calibrating() = true;
  probe.unparkingViaHome() = true;
  EXPECT_EQ(dome.Disconnect(), orv::kOk);
  EXPECT_TRUE(serial.requests.empty());
  EXPECT_EQ(serial.purgeCalls + serial.closeCalls, 0);

  // Linked again, both marks are gone: the azimuth is asked for, and the parked dome's unpark
  // check follows no homing.
  attach();
  double az = -7.0;
  EXPECT_EQ(dome.getDomeAz(az), orv::kOk);
  bool complete = true;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete);
  EXPECT_EQ(serial.requests, Requests{"g#"});
}

TEST_F(Connection, AbortWithoutLinkChangesNothing) {
  EXPECT_EQ(dome.abortCurrentCommand(), orv::kNotConnected);
  EXPECT_EQ(probe.gotoRetried(), 0);
  EXPECT_TRUE(serial.requests.empty());
  attach();
  bool complete = true;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_FALSE(complete) << "still parked";
}

TEST_F(Connection, AbortUsesUpTheRetriesAndTakesTheAzimuthAsTarget) {
  attach();
  probe.calibrating() = probe.parkingViaHome() = probe.unparkingViaHome() = true;
  EXPECT_EQ(dome.abortCurrentCommand(), orv::kOk);
  EXPECT_EQ(serial.requests, (Requests{"a#", "g#"}));
  EXPECT_FALSE(probe.unparkingViaHome());
  EXPECT_EQ(probe.homingRetried(), 1);
  EXPECT_EQ(probe.gotoRetried(), 1);

  answers["m#"] = "m0#";
  serial.requests.clear();
  // Not parked any more: the unpark check is done at once.
  bool complete = false;
  EXPECT_EQ(dome.isUnparkComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);
  // No park via home is pending: the park check looks at the azimuth (123.45, not the park
  // azimuth 0), not for home.
  EXPECT_EQ(dome.isParkComplete(complete), orv::kCommandFailed);
  EXPECT_EQ(serial.requests, (Requests{"m#", "g#"}));
  // The goto counts as done where the dome stood.
  serial.requests.clear();
  EXPECT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);
  EXPECT_EQ(serial.requests, (Requests{"m#", "g#"}));
  // The azimuth read stays the dome's, and the calibration mark is gone (the query is asked).
  serial.requests.clear();
  answers["g#"] = std::nullopt;
  EXPECT_NEAR(dome.getCurrentAz(), 123.45, 1e-4);
  EXPECT_EQ(serial.requests, Requests{"g#"});
}

TEST_F(Connection, AbortReturnsTheAbortsOwnResult) {
  attach();
  answers["a#"] = std::nullopt;
  EXPECT_EQ(dome.abortCurrentCommand(), orv::kTimeout);
  EXPECT_EQ(serial.requests, (Requests{"a#", "g#"}));
  // The target is where the dome stood: the goto counts as done there.
  answers["m#"] = "m0#";
  bool complete = false;
  EXPECT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);

  // A failed azimuth read leaves the target where it was: the goto is done only at 42.
  answers["a#"] = "a#";
  answers["g#"] = std::nullopt;
  probe.gotoTargetAz() = 42.0;
  EXPECT_EQ(dome.abortCurrentCommand(), orv::kOk);
  answers["g#"] = "g42.0#";
  complete = false;
  EXPECT_EQ(dome.isGoToComplete(complete), orv::kOk);
  EXPECT_TRUE(complete);
}

TEST_F(Connection, AzimuthQueriesStoreTheirValueAndKeepItOnFailure) {
  attach();
  const struct {
    const char* name;
    const char* request;
    std::function<int(COrvDome&, double&)> query;
    std::function<double&(OrvDomeProbe&)> field;  // set up before the query
    // The stored value as a host reads it: with the query silent it gives what is stored.
    std::function<double(COrvDome&)> stored;
  } queries[] = {
      {"azimuth", "g#", [](COrvDome& d, double& v) { return d.getDomeAz(v); },
       [](OrvDomeProbe& p) -> double& { return p.currentAz(); },
       [](COrvDome& d) { return d.getCurrentAz(); }},
      {"park", "l#", [](COrvDome& d, double& v) { return d.getDomeParkAz(v); },
       [](OrvDomeProbe& p) -> double& { return p.parkAz(); },
       [](COrvDome& d) { return d.getParkAz(); }},
      {"home", "i#", [](COrvDome& d, double& v) { return d.getDomeHomeAz(v); },
       [](OrvDomeProbe& p) -> double& { return p.homeAz(); },
       [](COrvDome& d) { return d.getHomeAz(); }},
  };
  const struct {
    std::optional<std::string> payload;  // sent after the right reply code
    int result;
    double value;
  } replies[] = {{"271.5", orv::kOk, 271.5},
                 {" 12.25deg", orv::kOk, 12.25},
                 {"abc", orv::kOk, 0.0},
                 {std::nullopt, orv::kTimeout, -7.0}};
  for (const auto& q : queries) {
    for (const auto& r : replies) {
      SCOPED_TRACE(std::string(q.name) + " " + r.payload.value_or("(silent)"));
      answers[q.request] =
          r.payload ? std::optional<std::string>(q.request[0] + *r.payload + "#") : std::nullopt;
      double out = -7.0;
      q.field(probe) = -7.0;
      serial.requests.clear();
      EXPECT_EQ(q.query(dome, out), r.result);
      EXPECT_EQ(serial.requests, Requests{q.request});
      EXPECT_DOUBLE_EQ(out, r.value);
      answers[q.request] = std::nullopt;
      EXPECT_DOUBLE_EQ(q.stored(dome), r.value);
    }
  }
}

TEST_F(Connection, NumberOnlyFirmwareQueryReadsOnceAndThenAnswersFromTheField) {
  attach();
  float number = -1.0f;
  EXPECT_EQ(dome.getFirmwareVersion(number), orv::kOk);
  EXPECT_FLOAT_EQ(number, 2.645f);
  EXPECT_EQ(serial.requests, Requests{"v#"});

  // Known already: no exchange, even without a link.
  probe.connected() = false;
  number = -1.0f;
  EXPECT_EQ(dome.getFirmwareVersion(number), orv::kOk);
  EXPECT_FLOAT_EQ(number, 2.645f);
  EXPECT_EQ(serial.requests.size(), 1u);

  // Unknown and the read fails: the failure is returned and the output kept.
  probe.connected() = true;
  probe.firmwareVersionNumber() = 0.0f;
  answers["v#"] = std::nullopt;
  number = -1.0f;
  EXPECT_EQ(dome.getFirmwareVersion(number), orv::kCommandFailed);
  EXPECT_FLOAT_EQ(number, -1.0f);
}

TEST_F(Connection, ShutterFirmwareTextIsTheFirstField) {
  attach();
  const struct {
    std::optional<std::string> reply;
    int result;
    const char* text;
    float number;
  } cases[] = {{"V1.3#", orv::kOk, "1.3", 1.3f},
               {"V2.1Vbeta#", orv::kOk, "2.1", 2.1f},
               {"Vbeta#", orv::kOk, "beta", 0.0f},
               {"V#", orv::kOk, "N/A", 0.0f},
               {std::nullopt, orv::kTimeout, "old", -1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("(silent)"));
    answers["V#"] = c.reply;
    std::string text = "old";
    float number = -1.0f;
    EXPECT_EQ(dome.getShutterFirmwareVersion(text, number), c.result);
    EXPECT_EQ(text, c.text);
    EXPECT_FLOAT_EQ(number, c.number);
  }
}

// The shutter firmware is fetched when a shutter is seen and its text is still empty.
TEST_F(Connection, ShutterPresenceFetchesTheShutterFirmwareWhileItIsUnknown) {
  attach();
  const struct {
    const char* name;
    std::optional<std::string> presence;
    std::optional<std::string> firmware;
    const char* knownText;
    int result;
    bool present;
    Requests requests;
    const char* textAfter;
  } cases[] = {
      {"first seen", "o1#", "V1.3#", "", orv::kOk, true, {"o#", "V#"}, "1.3"},
      {"already known", "o1#", "V9.9#", "1.3", orv::kOk, true, {"o#"}, "1.3"},
      {"firmware read failed", "o1#", std::nullopt, "", orv::kOk, true, {"o#", "V#"}, ""},
      {"no shutter", "o0#", "V1.3#", "", orv::kOk, false, {"o#"}, ""},
      {"empty payload", "o#", "V1.3#", "", orv::kOk, false, {"o#"}, ""},
      {"time-out keeps the flag", std::nullopt, "V1.3#", "", orv::kTimeout, true, {"o#"}, ""},
      {"garbled flag keeps it", "oj1#", "V1.3#", "", orv::kBadReply, true, {"o#"}, ""},
      {"garbled byte keeps it", "o\xd6#", "V1.3#", "", orv::kBadReply, true, {"o#"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers["o#"] = c.presence;
    answers["V#"] = c.firmware;
    probe.shutterFirmwareVersion() = c.knownText;
    probe.shutterPresent() = true;
    serial.requests.clear();
    bool present = true;
    EXPECT_EQ(dome.getShutterPresent(present), c.result);
    EXPECT_EQ(present, c.present);
    EXPECT_EQ(serial.requests, c.requests);
    EXPECT_EQ(probe.shutterFirmwareVersion(), c.textAfter);
    // The flag kept or taken decides whether the shutter's state is asked for.
    serial.requests.clear();
    int state = -7;
    EXPECT_EQ(dome.getShutterState(state), orv::kOk);
    EXPECT_EQ(serial.requests, c.present ? Requests{"M#"} : Requests{});
  }
}

TEST_F(Connection, ShutterStateIsEightWithoutShutterOrReadableAnswer) {
  attach();
  const struct {
    const char* name;
    bool shutter;
    std::optional<std::string> reply;
    int result;
    int state;
  } cases[] = {
      {"no shutter", false, "M0#", orv::kOk, 8},
      {"open", true, "M0#", orv::kOk, 0},
      {"closed", true, "M1#", orv::kOk, 1},
      {"moving", true, "M3#", orv::kOk, 3},
      {"no number", true, "Mx2#", orv::kBadReply, 8},
      {"garbled byte", true, "M\xff#", orv::kBadReply, 8},
      {"empty", true, "M#", orv::kBadReply, 8},
      {"time-out", true, std::nullopt, orv::kTimeout, 8},
      {"wrong code", true, "m1#", orv::kBadReply, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.shutterPresent() = c.shutter;
    answers["M#"] = c.reply;
    serial.requests.clear();
    int state = -7;
    EXPECT_EQ(dome.getShutterState(state), c.result);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(serial.requests, c.shutter ? Requests{"M#"} : Requests{});
  }
}

// Outputs in the order rotator volts, rotator cut-off, shutter volts, shutter cut-off.
TEST_F(Connection, BatteryLevelsOfRotatorAndShutter) {
  attach();
  using Volts = std::array<double, 4>;
  const double k = -7.0;  // an output that was not written
  const struct {
    const char* name;
    bool shutter;
    std::optional<std::string> rotator, unit;
    int result;
    Volts volts;
    Requests requests;
  } cases[] = {
      {"no shutter", false, "k998,950#", "K1#", orv::kOk, {9.98, 9.5, 0, 0}, {"k#"}},
      {"with shutter",
       true,
       "k998,950#",
       "K1210,1100#",
       orv::kOk,
       {9.98, 9.5, 12.1, 11.0},
       {"k#", "K#"}},
      {"shutter time-out",
       true,
       "k998,950#",
       std::nullopt,
       orv::kTimeout,
       {9.98, 9.5, -1, -1},
       {"k#", "K#"}},
      {"shutter reply empty",
       true,
       "k998,950#",
       "K#",
       orv::kCommandFailed,
       {9.98, 9.5, -1, -1},
       {"k#", "K#"}},
      {"shutter reply one field",
       true,
       "k998,950#",
       "K1210#",
       orv::kCommandFailed,
       {9.98, 9.5, -1, -1},
       {"k#", "K#"}},
      {"rotator one field",
       true,
       "k998#",
       "K1210,1100#",
       orv::kCommandFailed,
       {0, 0, k, k},
       {"k#"}},
      {"rotator empty", true, "k#", "K1210,1100#", orv::kOk, {k, k, k, k}, {"k#"}},
      {"rotator time-out", true, std::nullopt, "K1210,1100#", orv::kTimeout, {k, k, k, k}, {"k#"}},
      {"rotator not a number", false, "kab,950#", "K1#", orv::kOk, {0, 0, 0, 0}, {"k#"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.shutterPresent() = c.shutter;
    answers["k#"] = c.rotator;
    answers["K#"] = c.unit;
    serial.requests.clear();
    BatteryLevels levels{k, k, k, k};
    EXPECT_EQ(dome.getBatteryLevels(levels), c.result);
    const Volts out{levels.domeVolts, levels.domeCutOff, levels.shutterVolts, levels.shutterCutOff};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_DOUBLE_EQ(out[i], c.volts[i]) << i;
    EXPECT_EQ(serial.requests, c.requests);
  }
}

TEST_F(Connection, NetworkQueriesGiveThePayloadInEveryCase) {
  attach();
  const struct {
    std::optional<std::string> reply;
    int result;
    const char* text;
  } cases[] = {{"j10.0.0.7#", orv::kOk, "10.0.0.7"},
               {"x10.0.0.7#", orv::kBadReply, "10.0.0.7"},
               {"j#", orv::kOk, ""},
               {std::nullopt, orv::kTimeout, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("(silent)"));
    answers["j#"] = c.reply;
    std::string text = "old";
    EXPECT_EQ(dome.getIpAddress(text), c.result);
    EXPECT_EQ(text, c.text);
  }
  std::string mask, gateway;
  EXPECT_EQ(dome.getSubnetMask(mask), orv::kOk);
  EXPECT_EQ(dome.getIPGateway(gateway), orv::kOk);
  EXPECT_EQ(mask, "255.255.255.0");
  EXPECT_EQ(gateway, "192.168.1.1");
}

TEST_F(Connection, DhcpIsOnForAnyFirstCharacterButZero) {
  attach();
  const struct {
    std::optional<std::string> reply;
    int result;
    bool dhcp;
  } cases[] = {{"w1#", orv::kOk, true},       {"w0#", orv::kOk, false},
               {"wyes#", orv::kOk, true},     {"w#", orv::kOk, false},
               {"x1#", orv::kBadReply, true}, {std::nullopt, orv::kTimeout, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.value_or("(silent)"));
    answers["w#"] = c.reply;
    bool dhcp = !c.dhcp;
    EXPECT_EQ(dome.getUseDHCP(dhcp), c.result);
    EXPECT_EQ(dhcp, c.dhcp);
  }
}

// Every operation of the link: its result without a link, and whether a calibration makes
// it skip the exchange.
struct Operation {
  const char* name;
  // Calls the operation with outputs set to known values: its result, and whether the
  // outputs kept those values.
  std::function<std::pair<int, bool>(COrvDome&)> call;
  int withoutLink;
  bool skippedWhileCalibrating;
};

template <class... T>
std::function<std::pair<int, bool>(COrvDome&)> untouched(int (COrvDome::*op)(T&...), T... initial) {
  return [=](COrvDome& d) {
    std::tuple<T...> out{initial...};
    const int result = std::apply([&](T&... v) { return (d.*op)(v...); }, out);
    return std::make_pair(result, out == std::make_tuple(initial...));
  };
}

const std::string kOld = "old";
const Operation kOperations[] = {
    {"getDomeAz", untouched(&COrvDome::getDomeAz, -7.0), orv::kNotConnected, true},
    {"getDomeParkAz", untouched(&COrvDome::getDomeParkAz, -7.0), orv::kNotConnected, true},
    {"getDomeHomeAz", untouched(&COrvDome::getDomeHomeAz, -7.0), orv::kNotConnected, true},
    {"getFirmwareVersion", untouched(&COrvDome::getFirmwareVersion, kOld, -7.0f),
     orv::kNotConnected, true},
    {"getFirmwareVersion (number)", untouched(&COrvDome::getFirmwareVersion, -7.0f),
     orv::kNotConnected, false},
    {"getShutterFirmwareVersion", untouched(&COrvDome::getShutterFirmwareVersion, kOld, -7.0f),
     orv::kNotConnected, true},
    {"getShutterState", untouched(&COrvDome::getShutterState, -7), orv::kNotConnected, true},
    {"getBatteryLevels",
     [](COrvDome& d) {
       BatteryLevels levels{-7.0, -7.0, -7.0, -7.0};
       const int result = d.getBatteryLevels(levels);
       return std::make_pair(result, levels.domeVolts == -7.0 && levels.domeCutOff == -7.0 &&
                                         levels.shutterVolts == -7.0 &&
                                         levels.shutterCutOff == -7.0);
     },
     orv::kNotConnected, true},
    {"getShutterPresent", untouched(&COrvDome::getShutterPresent, false), orv::kLinkClosed, false},
    {"getIpAddress", untouched(&COrvDome::getIpAddress, kOld), orv::kNotConnected, false},
    {"getSubnetMask", untouched(&COrvDome::getSubnetMask, kOld), orv::kNotConnected, false},
    {"getIPGateway", untouched(&COrvDome::getIPGateway, kOld), orv::kNotConnected, false},
    {"getUseDHCP", untouched(&COrvDome::getUseDHCP, true), orv::kNotConnected, false},
    {"sendShutterHello", untouched(&COrvDome::sendShutterHello), orv::kNotConnected, false},
    {"abortCurrentCommand", untouched(&COrvDome::abortCurrentCommand), orv::kNotConnected, false},
};

TEST_F(Connection, EveryOperationRefusesWithoutLinkAndSendsNothing) {
  probe.shutterPresent() = true;
  for (const auto& op : kOperations) {
    SCOPED_TRACE(op.name);
    const auto [result, outputsKept] = op.call(dome);
    EXPECT_EQ(result, op.withoutLink);
    EXPECT_TRUE(outputsKept);
  }
  EXPECT_TRUE(serial.requests.empty());
}

TEST_F(Connection, CalibrationSkipsTheQueriesOfTheDomeState) {
  attach();
  for (const auto& op : kOperations) {
    if (!op.skippedWhileCalibrating) continue;
    SCOPED_TRACE(op.name);
    probe.calibrating() = true;
    probe.shutterPresent() = true;
    const auto [result, outputsKept] = op.call(dome);
    EXPECT_EQ(result, orv::kOk);
    EXPECT_TRUE(outputsKept);
  }
  EXPECT_TRUE(serial.requests.empty());
}

}  // namespace
