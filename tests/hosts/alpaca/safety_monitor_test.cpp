// The safety monitor beside the dome through real HTTP, against the real plug-in and the
// simulator: rain, a rain sensor that does not answer and a lost link are unsafe; only a
// fresh dry reading is safe.
#include "alpaca_fixture.h"
#include "ascom_errors.h"
#include "dialog_controls.h"
#include "reply_relay.h"

namespace orv::alpaca::test {
namespace {

class SafetyMonitorTest : public AlpacaTest {
 protected:
  Answer monitorPut(const std::string& member, const std::string& body = "ClientID=2") {
    return toAnswer(
        http->Put("/api/v1/safetymonitor/0/" + member, body, "application/x-www-form-urlencoded"));
  }
  void connectMonitor() {
    const Answer a = monitorPut("connected", "Connected=True");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.error(), 0) << a.body;
  }
  std::string why() { return served->device->safety().words; }
  // Served anew with a dry reading fresh for 3 s (read every 1.5 s while the dome moves), and
  // with the setup pages; the dome turns at its real speed.
  void serveWithShortFreshness() {
    http.reset();
    served = std::make_unique<ServedDome>(port, folder.file("settings.ini"), "", true,
                                          SetupTiming{}, [](DomeDevice::Options& options) {
                                            options.rainFreshMs = 3000;
                                            options.rainEveryMs = 300;
                                          });
    http = served->client();
    simulator.setTimeScale(1);
    connectMonitor();
    ASSERT_TRUE(safeBecomes(true, 20)) << why();
  }
  // The verdicts read while `busy` holds, at most for `seconds`: every one that was unsafe.
  std::vector<std::string> unsafeWhile(const std::function<bool()>& busy, double seconds) {
    std::vector<std::string> unsafe;
    waitFor(
        [&] {
          const Answer a = monitorGet("issafe");
          if (a.error() != 0 || a.value() != true) unsafe.push_back(a.body + " " + why());
          return !busy();
        },
        seconds);
    return unsafe;
  }
};

TEST_F(SafetyMonitorTest, AnswersTheCommonMembersAndRefusesWhatItHasNot) {
  struct Case {
    const char* member;
    json value;
  };
  const Case cases[] = {
      {"connected", false},
      {"connecting", false},
      {"interfaceversion", 3},
      {"name", "Orv-Dome rain sensor"},
      {"supportedactions", json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    const Answer a = monitorGet(c.member);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.error(), 0) << a.body;
    EXPECT_EQ(a.value(), c.value);
  }
  EXPECT_EQ(monitorGet("issafe").error(), kNotConnected);
  EXPECT_EQ(monitorGet("devicestate").error(), kNotConnected);
  EXPECT_EQ(toAnswer(http->Get("/api/v1/safetymonitor/1/issafe")).status, 400);
  EXPECT_EQ(monitorGet("slewing").status, 404);
  EXPECT_EQ(monitorPut("issafe", "IsSafe=True").status, 400);
  EXPECT_EQ(monitorPut("action", "Action=close&Parameters=").error(), kActionNotImplemented);
}

TEST_F(SafetyMonitorTest, ConfiguredDevicesListsTheMonitorWithItsOwnId) {
  http.reset();
  served.reset();
  DomeDevice::Options options;
  options.pluginPath = ORVDOME_PLUGIN_PATH;
  options.settingsPath = folder.file("settings.ini");
  options.portOverride = port;
  auto [device, opened] = DomeDevice::open(options);
  ASSERT_TRUE(opened.ok()) << opened.words;
  ServerInfo info;
  info.uniqueId = "6f0c8b4e-1d2a-4c3b-9e8f-0a1b2c3d4e5f";
  info.safetyMonitorId = "0b6a2f7e-3c41-4d5a-8e9f-112233445566";
  info.location = "Roof of the barn";
  AlpacaServer server(*device, info);
  const host::Result bound = server.bind("127.0.0.1", 0);
  ASSERT_TRUE(bound.ok()) << bound.words;
  std::thread running([&server] { server.run(); });
  httplib::Client client("127.0.0.1", server.port());
  const Answer devices = toAnswer(client.Get("/management/v1/configureddevices"));
  const Answer description = toAnswer(client.Get("/management/v1/description"));
  server.stop();
  running.join();
  EXPECT_EQ(devices.value(), json::array({{{"DeviceName", "Orv-Dome"},
                                           {"DeviceType", "Dome"},
                                           {"DeviceNumber", 0},
                                           {"UniqueID", "6f0c8b4e-1d2a-4c3b-9e8f-0a1b2c3d4e5f"}},
                                          {{"DeviceName", "Orv-Dome rain sensor"},
                                           {"DeviceType", "SafetyMonitor"},
                                           {"DeviceNumber", 0},
                                           {"UniqueID", "0b6a2f7e-3c41-4d5a-8e9f-112233445566"}}}));
  EXPECT_EQ(description.value().value("Location", ""), "Roof of the barn");
}

TEST_F(SafetyMonitorTest, RainIsUnsafeAndTheNextDryReadingSafeAgain) {
  connectMonitor();
  ASSERT_TRUE(safeBecomes(true, 20)) << why();
  EXPECT_EQ(why().rfind("dry (read ", 0), 0u) << why();

  simulator.setRain(true);
  ASSERT_TRUE(safeBecomes(false, 20)) << why();
  EXPECT_EQ(why(), "it is raining");
  const Answer state = monitorGet("devicestate");
  ASSERT_EQ(state.error(), 0) << state.body;
  ASSERT_EQ(state.value().size(), 2u) << state.body;
  EXPECT_EQ(state.value()[0], json({{"Name", "IsSafe"}, {"Value", false}}));
  EXPECT_EQ(state.value()[1].value("Name", ""), "TimeStamp");

  simulator.setRain(false);
  ASSERT_TRUE(safeBecomes(true, 20)) << why();
}

// A turn longer than the dry reading's freshness does not make the dome unsafe by itself:
// the sensor is read during it, and rain that starts during it shows.
TEST_F(SafetyMonitorTest, AMotionLongerThanTheFreshnessStaysSafeAndShowsRainDuringIt) {
  ASSERT_NO_FATAL_FAILURE(serveWithShortFreshness());
  simulator.placeDome(0);
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=40").error(), 0);
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> unsafe =
      unsafeWhile([this] { return simulator.state().moving; }, 60);
  const double lasted =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GT(lasted, 6.0) << "the turn outlasts twice the freshness";
  EXPECT_TRUE(unsafe.empty()) << unsafe.size()
                              << " unsafe, the first: " << (unsafe.empty() ? "" : unsafe.front());

  ASSERT_EQ(put("slewtoazimuth", "Azimuth=0").error(), 0);
  ASSERT_TRUE(waitFor([this] { return simulator.state().moving; }));
  simulator.setRain(true);
  EXPECT_TRUE(safeBecomes(false, 5)) << why();
  EXPECT_TRUE(simulator.state().moving) << "the rain showed during the turn";
  EXPECT_EQ(why(), "it is raining");
  ASSERT_EQ(put("abortslew").error(), 0);
}

// A calibration holds the plug-in for a whole turn: the reading before it speaks for it, and
// the verdict ages again from where it was once it is over.
TEST_F(SafetyMonitorTest, ACalibrationLongerThanTheFreshnessStaysSafe) {
  ASSERT_NO_FATAL_FAILURE(serveWithShortFreshness());
  ASSERT_EQ(served->device->startPress(x2::dialog::kCalibrate, "Calibrate", {}, 100).message, "");
  const std::vector<std::string> unsafe =
      unsafeWhile([this] { return served->device->pressing(); }, 7);
  EXPECT_TRUE(served->device->pressing()) << "the calibration outlasts twice the freshness";
  EXPECT_TRUE(unsafe.empty()) << unsafe.size()
                              << " unsafe, the first: " << (unsafe.empty() ? "" : unsafe.front());
  EXPECT_NE(why().find("(not read while the dialog's Calibrate runs)"), std::string::npos) << why();
  ASSERT_EQ(put("abortslew").error(), 0);
  ASSERT_TRUE(waitFor([this] { return !served->device->pressing(); }));
  EXPECT_EQ(monitorGet("issafe").value(), true) << why();
}

TEST_F(SafetyMonitorTest, ARainSensorThatDoesNotAnswerIsUnsafe) {
  sim::Options options = orv::test::quietSimulator();
  options.link = sim::Options::Link::Tcp;
  sim::Simulator tcpSimulator(options);
  orv::test::ReplyRelay relay(tcpSimulator.start(), "F#", "", /*everyOne=*/true);
  ASSERT_FALSE(relay.port().empty());
  serveAgain(relay.port());
  connectMonitor();
  ASSERT_TRUE(waitFor([&relay] { return relay.ate(); }, 20));
  ASSERT_TRUE(
      waitFor([this] { return why() == "the rain sensor cannot be read (it did not answer)"; }, 30))
      << why();
  EXPECT_EQ(monitorGet("issafe").value(), false);
  EXPECT_EQ(get("connected").value(), true) << "the rest of the controller answers";
}

TEST_F(SafetyMonitorTest, ALostLinkIsUnsafeUntilADryReadingAfterTheRelink) {
  connectMonitor();
  ASSERT_TRUE(safeBecomes(true, 20)) << why();
  ASSERT_TRUE(simulator.setFault("silence", "1"));
  ASSERT_TRUE(safeBecomes(false, 20)) << why();
  EXPECT_EQ(why().rfind("the link to the dome on " + port + " is lost", 0), 0u) << why();
  EXPECT_EQ(monitorGet("connected").value(), true) << "the monitor stays connected";

  simulator.clearFaults();
  ASSERT_TRUE(waitFor([this] { return get("connected").value() == true; }, 30));
  ASSERT_TRUE(safeBecomes(true, 20)) << why();
}

TEST_F(SafetyMonitorTest, AControllerSilentFromAReadingsFirstQueryIsNotWaitedOutQueryByQuery) {
  sim::Options options = orv::test::quietSimulator();
  options.link = sim::Options::Link::Tcp;
  sim::Simulator tcpSimulator(options);
  // "y#" is the reading's first query to the rotator; about twenty follow it.
  const auto relay = orv::test::ReplyRelay::silentFrom(tcpSimulator.start(), "y");
  serveAgain(relay->port());
  connectMonitor();
  ASSERT_TRUE(waitFor([&relay] { return relay->ate(); }, 20));
  ASSERT_TRUE(waitFor([this] { return get("connected").value() == false; }, 30)) << why();
  // The three queries that waited out their time-outs and the link watch's looks; without the
  // hold-back every query of the reading (24) waits out its own.
  EXPECT_LE(relay->unanswered(), 8) << "each query of the reading waited out its time-out";
  EXPECT_EQ(why().rfind("the link to the dome on " + relay->port() + " is lost", 0), 0u) << why();
  EXPECT_EQ(monitorGet("issafe").value(), false);
}

TEST_F(SafetyMonitorTest, LettingGoOfTheMonitorLeavesTheDomeLinked) {
  connect();
  connectMonitor();
  ASSERT_EQ(monitorPut("connected", "Connected=False").error(), 0);
  EXPECT_EQ(monitorGet("connected").value(), false);
  EXPECT_EQ(monitorGet("issafe").error(), kNotConnected);
  EXPECT_EQ(get("connected").value(), true);

  // The dome let go of: the monitor, connected again, is unsafe.
  connectMonitor();
  ASSERT_EQ(put("connected", "Connected=False").error(), 0);
  EXPECT_EQ(monitorGet("issafe").value(), false);
  EXPECT_EQ(why(), "the dome is not connected: the rain sensor cannot be read");
}

}  // namespace
}  // namespace orv::alpaca::test
