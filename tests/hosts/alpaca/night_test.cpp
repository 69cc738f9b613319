// An unattended night through real HTTP, as an ASCOM sequencer runs it over the one connection
// it keeps open: the dome open and turning, then rain; the safety monitor turns unsafe, the
// client closes and parks, and only a dry reading after the rain makes it safe again.
#include "alpaca_fixture.h"
#include "ascom_errors.h"

namespace orv::alpaca::test {
namespace {

// ShutterStatus as the API numbers it.
constexpr int kShutterOpen = 0;
constexpr int kShutterClosed = 1;

class NightTest : public AlpacaTest {
 protected:
  // Waits for a dome member to read `value`, answered without an error.
  bool reads(const std::string& member, const json& value, double seconds = 30) {
    return waitFor(
        [&] {
          const Answer a = get(member);
          return a.status == 200 && a.error() == 0 && a.value() == value;
        },
        seconds);
  }
  std::string why() { return served->device->safety().words; }

  // Connects both devices, unparks with a slew and opens: the dome at work under a dry sky.
  void observing(const std::string& azimuth) {
    connect();
    ASSERT_EQ(toAnswer(http->Put("/api/v1/safetymonitor/0/connected", "Connected=True",
                                 "application/x-www-form-urlencoded"))
                  .error(),
              0);
    ASSERT_TRUE(safeBecomes(true, 20)) << why();
    ASSERT_EQ(put("slewtoazimuth", "Azimuth=" + azimuth).error(), 0);
    ASSERT_TRUE(slewingEnds()) << get("slewing").body;
    ASSERT_EQ(put("openshutter").error(), 0);
    ASSERT_TRUE(reads("shutterstatus", kShutterOpen)) << get("shutterstatus").body;
    EXPECT_EQ(get("atpark").value(), false);
  }

  // What a sequencer's safety trigger does: close, wait for closed; park, wait for parked.
  void closeAndPark() {
    const Answer close = put("closeshutter");
    ASSERT_EQ(close.error(), 0) << close.body;
    ASSERT_TRUE(reads("shutterstatus", kShutterClosed)) << get("shutterstatus").body;
    const Answer park = put("park");
    ASSERT_EQ(park.error(), 0) << park.body;
    ASSERT_TRUE(reads("atpark", true)) << get("slewing").body;
    EXPECT_EQ(get("slewing").value(), false);
  }

  void endsParkedAndClosed() {
    const sim::WorldState world = simulator.state();
    EXPECT_FALSE(world.moving);
    EXPECT_EQ(world.shutter, kShutterClosed);
    EXPECT_NEAR(world.az, 200, 0.5) << "the simulator's park azimuth";
  }
};

TEST_F(NightTest, RainOnAnOpenDomeTurnsUnsafeTheClientClosesAndParksAndDryIsSafeAgain) {
  ASSERT_NO_FATAL_FAILURE(observing("123.4"));
  simulator.setRain(true);
  // The sensor is read every 3 s of real time; the bound only keeps a broken server from
  // holding the test (docs/reliability.md has the figures).
  ASSERT_TRUE(safeBecomes(false, 15)) << why();
  EXPECT_EQ(why(), "it is raining");
  ASSERT_NO_FATAL_FAILURE(closeAndPark());
  endsParkedAndClosed();
  EXPECT_EQ(monitorGet("issafe").value(), false) << "it still rains";

  simulator.setRain(false);
  ASSERT_TRUE(safeBecomes(true, 15)) << why();
  EXPECT_EQ(why().rfind("dry (read ", 0), 0u) << why();
  EXPECT_EQ(get("atpark").value(), true) << "a dry sky moves nothing";
}

TEST_F(NightTest, RainDuringALongSlewIsSeenDuringItAndTheClientClosesAndParks) {
  ASSERT_NO_FATAL_FAILURE(observing("20"));
  // At the dome's real speed, so that the half turn to 195 lasts half a minute.
  simulator.setTimeScale(1);
  ASSERT_EQ(put("slewtoazimuth", "Azimuth=195").error(), 0);
  ASSERT_TRUE(reads("slewing", true, 15));
  simulator.setRain(true);
  // The sensor is read during the turn too, between its polls.
  ASSERT_TRUE(safeBecomes(false, 20)) << why() << " at az " << simulator.state().az;
  EXPECT_TRUE(simulator.state().moving) << "seen only once the slew ended, at az "
                                        << simulator.state().az;
  EXPECT_EQ(why(), "it is raining");
  simulator.setTimeScale(50);
  ASSERT_NO_FATAL_FAILURE(closeAndPark());
  endsParkedAndClosed();

  simulator.setRain(false);
  ASSERT_TRUE(safeBecomes(true, 15)) << why();
}

TEST_F(NightTest, AKilledControllerIsUnsafeWithTheReasonAndTheDomeAnswersNotConnected) {
  // A controller of its own on TCP, ended as a killed or unplugged one ends its side.
  sim::Options options = orv::test::quietSimulator();
  options.link = sim::Options::Link::Tcp;
  auto killed = std::make_unique<sim::Simulator>(options);
  const std::string line = killed->start();
  serveAgain(line);
  ASSERT_NO_FATAL_FAILURE(observing("123.4"));
  killed.reset();
  ASSERT_TRUE(safeBecomes(false, 15)) << why();
  EXPECT_EQ(why().rfind("the link to the dome on " + line + " is lost", 0), 0u) << why();
  EXPECT_NE(why().find("the rain sensor cannot be read"), std::string::npos) << why();
  EXPECT_EQ(monitorGet("connected").value(), true) << "the monitor stays connected";
  ASSERT_TRUE(reads("connected", false, 15));
  const Answer refused = put("closeshutter");
  EXPECT_EQ(refused.error(), kNotConnected) << refused.body;
  EXPECT_NE(refused.message().find("is lost"), std::string::npos) << refused.body;
}

}  // namespace
}  // namespace orv::alpaca::test
