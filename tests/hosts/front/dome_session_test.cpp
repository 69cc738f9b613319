// The hosts' dome session: the real libOrvDome.so against the in-process simulator, its
// motions run whole and step by step, their bounds, stops and words, and the motion slots'
// park and unpark sequences under faults.
#include "dome_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "host_fixtures.h"
#include "link_claim.h"
#include "link_watch.h"
#include "motion_slots.h"
#include "ini_settings.h"
#include "serial_errors.h"
#include "quiet_simulator.h"
#include "sim/simulator.h"

namespace orv::host {
namespace {

using test::ScopedEnv;
using test::ScratchFolder;
using State = Motion::State;

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A host's layer around a serial service: passes every call through, counts the opens, and
// once cut reports the link lost on every call without passing it on, as a port whose peer
// has gone does.
class HostLayer : public SerXInterface {
 public:
  explicit HostLayer(std::unique_ptr<SerXInterface> port) : port_(std::move(port)) {}

  int open(const char* name, const std::uint64_t& baud, const Parity& parity,
           const char* options) override {
    ++opens;
    return cut ? kSerialDisconnected : port_->open(name, baud, parity, options);
  }
  int close() override { return port_->close(); }
  int flushTx() override { return cut ? kSerialDisconnected : port_->flushTx(); }
  int purgeTxRx() override { return cut ? kSerialDisconnected : port_->purgeTxRx(); }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& read,
               const std::uint64_t& timeoutMs) override {
    read = 0;
    return cut ? kSerialDisconnected : port_->readFile(buffer, count, read, timeoutMs);
  }
  int writeFile(const void* buffer, const std::uint64_t& count, std::uint64_t& written) override {
    written = 0;
    if (cut) return kSerialDisconnected;
    if (!mute) return port_->writeFile(buffer, count, written);
    written = count;  // taken, never delivered: the controller stays silent
    return 0;
  }
  int bytesWaitingRx(int& waiting) override {
    waiting = 0;
    return cut ? kSerialDisconnected : port_->bytesWaitingRx(waiting);
  }

  int opens = 0;
  bool cut = false;
  bool mute = false;

 private:
  std::unique_ptr<SerXInterface> port_;
};

// The session's serial service wrapped in a HostLayer, which `layer` is set to.
std::function<std::unique_ptr<SerXInterface>(std::unique_ptr<SerXInterface>)> layeredAs(
    HostLayer*& layer) {
  return [&layer](std::unique_ptr<SerXInterface> port) {
    auto own = std::make_unique<HostLayer>(std::move(port));
    layer = own.get();
    return own;
  };
}

class DomeSessionTest : public ::testing::Test {
 protected:
  std::unique_ptr<DomeSession> open(SessionOptions options = {}) {
    options.pluginPath = ORVDOME_PLUGIN_PATH;
    options.settingsPath = folder.file("settings.ini");
    if (options.portOverride.empty()) options.portOverride = port;
    auto [session, opened] = DomeSession::open(std::move(options));
    EXPECT_NE(session, nullptr) << opened.words;
    return std::move(session);
  }
  std::unique_ptr<DomeSession> linked(SessionOptions options = {}) {
    std::unique_ptr<DomeSession> session = open(std::move(options));
    if (!session) return nullptr;
    const Result link = session->link();
    EXPECT_TRUE(link.ok()) << link.words;
    return session;
  }
  // Linked through a HostLayer on the real port, which `layer` is set to.
  std::unique_ptr<DomeSession> linkedThrough(HostLayer*& layer) {
    auto line = std::make_unique<HostLayer>(std::make_unique<SerialPort>());
    layer = line.get();
    SessionOptions options;
    options.serial = std::move(line);
    return linked(std::move(options));
  }
  // Its own port under a HostLayer, which `layer` is set to; not linked.
  std::unique_ptr<DomeSession> openWrapped(HostLayer*& layer) {
    SessionOptions options;
    options.wrapSerial = layeredAs(layer);
    return open(std::move(options));
  }
  // The simulator's rotation has come to rest, waited for with a bound.
  bool domeComesToRest() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (simulator.state().moving) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  ScratchFolder folder;
  ScopedEnv home{"HOME", folder.path().string()};
  ScopedEnv runtime{"XDG_RUNTIME_DIR", folder.path().string()};  // where links claim ports
  ScopedEnv noPlugin{"ORVDOME_PLUGIN", std::nullopt};
  sim::Simulator simulator{orv::test::quietSimulator(50)};
  std::string port = simulator.start();
};

TEST_F(DomeSessionTest, ANightRunsEveryMotionOfTheTableToItsEnd) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  struct Step {
    MotionKind kind;
    double azimuth;
    const char* title;
    const char* wordsEnd;  // the words after "done in N s"
  };
  const Step night[] = {
      {MotionKind::Unpark, 0, "unpark", ", az 200.0"},  // the dome wakes parked
      {MotionKind::Open, 0, "open", ", shutter open"},
      {MotionKind::Goto, 123.4, "goto 123.4", ", az 123.4"},
      {MotionKind::FindHome, 0, "find home", ", az 15.0"},
      {MotionKind::Close, 0, "close", ", shutter closed"},
      {MotionKind::Park, 0, "park", ", az 200.0"},
  };
  for (const Step& step : night) {
    SCOPED_TRACE(step.title);
    Motion motion(*session, step.kind, step.azimuth);
    EXPECT_EQ(motion.title(), step.title);
    EXPECT_EQ(motion.run(20), State::Done) << motion.words();
    EXPECT_EQ(motion.code(), 0);
    EXPECT_EQ(motion.words().rfind("done in ", 0), 0u) << motion.words();
    EXPECT_TRUE(endsWith(motion.words(), step.wordsEnd)) << motion.words();
  }
  const sim::WorldState world = simulator.state();
  EXPECT_NEAR(world.az, 200, 0.5);
  EXPECT_EQ(world.shutterOpenPercent, 0);
}

// Whether the dome is parked outlives the session: the next one (of any host on the same
// settings file) refuses to unpark a dome that was moved, and the stop, the goto, the park
// and the unpark each leave the memory the file then holds.
TEST_F(DomeSessionTest, ParkMemoryOutlivesTheSessionInTheHostsOwnSection) {
  auto stored = [&] {
    IniSettings file(folder.file("settings.ini"));
    return file.readInt("Orv-Dome hosts", "Parked", -1);
  };
  auto run = [&](MotionKind kind, double azimuth = 0) {
    auto session = linked();
    if (!session) return std::string("no session");
    Motion motion(*session, kind, azimuth);
    motion.run(20);
    return std::string(stateName(motion.state())) + ": " + motion.words();
  };
  EXPECT_EQ(stored(), -1) << "nothing known before a first motion";

  run(MotionKind::Goto, 20);
  EXPECT_EQ(stored(), 0);
  EXPECT_EQ(run(MotionKind::Unpark), "Failed: the dome is not parked (az 20.0): nothing to unpark");
  EXPECT_NEAR(simulator.state().az, 20, 0.01) << "the controller was not synced";

  EXPECT_EQ(run(MotionKind::Park).rfind("Done: ", 0), 0u);
  EXPECT_EQ(stored(), 1);
  {
    IniSettings file(folder.file("settings.ini"));
    EXPECT_EQ(file.readInt("Orv-Dome", "Parked", -1), -1) << "not in the plug-in's section";
  }
  const std::string unpark = run(MotionKind::Unpark);
  EXPECT_EQ(unpark.rfind("Done: ", 0), 0u) << unpark;
  EXPECT_EQ(stored(), 0);

  run(MotionKind::Park);
  auto session = linked();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->parked(), std::optional<bool>(true));
  EXPECT_TRUE(session->abort().ok());
  EXPECT_EQ(session->parked(), std::optional<bool>(false)) << "the plug-in forgets a park on a stop";
}

TEST_F(DomeSessionTest, RefusedStartFailsWithTheReasonInWords) {
  simulator.setRain(true);
  auto session = linked();
  ASSERT_NE(session, nullptr);
  Motion open(*session, MotionKind::Open);
  EXPECT_EQ(open.start(), State::Failed);
  EXPECT_EQ(open.code(), 0x01050006);
  EXPECT_EQ(open.words(), "it is raining: the shutter will not open [0x01050006]");
  EXPECT_EQ(open.poll(), State::Failed) << "a finished motion stays as it ended";
  EXPECT_EQ(simulator.state().shutterOpenPercent, 0);
}

TEST_F(DomeSessionTest, StepByStepPollsFollowTheDomeUntilItArrives) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  Motion motion(*session, MotionKind::Goto, 270);
  EXPECT_EQ(motion.target(), 270.0);
  EXPECT_EQ(motion.poll(), State::Ready) << "nothing to poll before the start";
  ASSERT_EQ(motion.start(), State::UnderWay) << motion.words();
  EXPECT_TRUE(motion.words().empty());
  int polls = 0;
  while (motion.poll() == State::UnderWay && polls < 2000) {
    ++polls;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(motion.state(), State::Done) << motion.words();
  EXPECT_NEAR(motion.az(), 270, 0.5);
  EXPECT_GT(motion.seconds(), 0);
}

TEST_F(DomeSessionTest, RunReportsProgressAfterEveryPoll) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  Motion motion(*session, MotionKind::Goto, 90);
  int reports = 0;
  double lastAz = -1;
  const State end = motion.run(10, nullptr, [&](const Motion& m) {
    ++reports;
    lastAz = m.az();
  });
  EXPECT_EQ(end, State::Done) << motion.words();
  EXPECT_GE(reports, 1);
  EXPECT_NEAR(lastAz, 90, 0.5);
}

TEST_F(DomeSessionTest, PassingTheTimeBoundStopsTheDome) {
  simulator.setTimeScale(1);  // a goto across half the dome takes longer than the test
  auto session = linked();
  ASSERT_NE(session, nullptr);
  Motion motion(*session, MotionKind::Goto, 20, /*timeoutSeconds=*/0);
  ASSERT_EQ(motion.start(), State::UnderWay) << motion.words();
  EXPECT_EQ(motion.poll(), State::TimedOut);
  EXPECT_EQ(motion.code(), 0);
  EXPECT_EQ(motion.words(), "not finished after 0 s: the dome was stopped");
  EXPECT_TRUE(domeComesToRest());
  EXPECT_GT(std::abs(simulator.state().az - 20), 10) << "stopped on its way";
}

TEST_F(DomeSessionTest, AnInterruptedWaitStopsTheDome) {
  simulator.setTimeScale(1);
  auto session = linked();
  ASSERT_NE(session, nullptr);
  Motion motion(*session, MotionKind::Goto, 20);
  int waits = 0;
  EXPECT_EQ(motion.run(10, [&](int ms) {
    EXPECT_EQ(ms, 10);
    return ++waits < 3;
  }),
            State::Interrupted);
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(motion.words(), "interrupted: the dome was stopped");
  EXPECT_TRUE(domeComesToRest());
  EXPECT_GT(std::abs(simulator.state().az - 20), 10) << "stopped on its way";

  Motion again(*session, MotionKind::Goto, 20);
  ASSERT_EQ(again.start(), State::UnderWay);
  EXPECT_EQ(again.abort("abort asked"), State::Interrupted);
  EXPECT_EQ(again.words(), "abort asked: the dome was stopped");
  EXPECT_EQ(again.abort(), State::Interrupted) << "once stopped, nothing more is sent";
}

TEST_F(DomeSessionTest, EndingTheSessionMidMotionStopsTheDome) {
  simulator.setTimeScale(1);
  auto session = linked();
  ASSERT_NE(session, nullptr);
  auto motion = std::make_unique<Motion>(*session, MotionKind::Goto, 20);
  ASSERT_EQ(motion->start(), State::UnderWay);
  ASSERT_TRUE(simulator.state().moving);
  session.reset();
  EXPECT_TRUE(domeComesToRest());
  EXPECT_GT(std::abs(simulator.state().az - 20), 10) << "stopped on its way";
}

TEST_F(DomeSessionTest, ParkFindsHomeFirstWhenTheStoredSettingSaysSo) {
  IniSettings(folder.file("settings.ini")).writeInt("Orv-Dome", "HomeOnPark", 1);
  SessionOptions options;
  options.tracePath = folder.file("park.trace");
  auto session = linked(std::move(options));
  ASSERT_NE(session, nullptr);
  Motion park(*session, MotionKind::Park);
  EXPECT_TRUE(park.parkViaHome());
  EXPECT_EQ(park.run(20), State::Done) << park.words();
  EXPECT_NEAR(simulator.state().az, 200, 0.5);
  std::stringstream trace;
  trace << std::ifstream(folder.file("park.trace")).rdbuf();
  EXPECT_NE(trace.str().find("TX \"h#\""), std::string::npos) << trace.str();

  IniSettings(folder.file("settings.ini")).writeInt("Orv-Dome", "HomeOnPark", 0);
  EXPECT_FALSE(Motion(*session, MotionKind::Park).parkViaHome());
}

TEST_F(DomeSessionTest, SyncAndAbortAreSingleCallsWithTheirWords) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  const Result sync = session->sync(42.5);
  EXPECT_TRUE(sync.ok()) << sync.words;
  EXPECT_EQ(sync.words, "done, az 42.5");
  double az = 0, el = 0;
  session->position(az, el);
  EXPECT_NEAR(az, 42.5, 1e-9);
  const Result abort = session->abort();
  EXPECT_EQ(abort.code, 0);
  EXPECT_EQ(abort.words, "done, az 42.5");
}

TEST_F(DomeSessionTest, LinkFailuresSayWhy) {
  {
    SessionOptions options;
    options.portOverride = folder.file("no-such-port");
    auto session = open(std::move(options));
    ASSERT_NE(session, nullptr);
    const Result link = session->link();
    EXPECT_FALSE(link.ok());
    EXPECT_NE(link.words.find(folder.file("no-such-port") + " does not exist"), std::string::npos)
        << link.words;
    EXPECT_FALSE(session->linked());
  }
  {
    ASSERT_TRUE(simulator.setFault("silence", "1"));
    auto session = open();
    ASSERT_NE(session, nullptr);
    const Result link = session->link();
    EXPECT_EQ(link.code, 3017);
    EXPECT_EQ(link.words,
              "the controller did not answer: its firmware version could not be read [3017]");
    EXPECT_FALSE(session->linked());
  }
}

// The port's wait for each reply leaves the plug-in's time-out as it was: a controller that
// falls silent is given up after 20 empty looks, the first one waiting 25 ms on the port and
// 19 sleeps of 25 ms between them, 500 ms; answering at once, after the 475 ms of sleeps.
TEST_F(DomeSessionTest, ASilentControllerIsGivenUpAfterTwentyEmptyLooks) {
  struct Case {
    const char* what;
    bool exactTiming;
    long long leastMs;
    int waitedLooks;
  };
  for (const Case& c :
       {Case{"waiting for each reply", false, 500, 1}, Case{"answering at once", true, 475, 0}}) {
    SCOPED_TRACE(c.what);
    simulator.clearFaults();
    std::vector<std::string> wire;
    SessionOptions options;
    options.exactTiming = c.exactTiming;
    options.traceLines = [&wire](const std::string& line) { wire.push_back(line); };
    auto session = linked(std::move(options));
    ASSERT_NE(session, nullptr);
    ASSERT_TRUE(simulator.setFault("silence", "1"));
    wire.clear();
    const test::Stopwatch watch;
    const int code = session->dome().dapiSync(10, 0);
    const long long ms = watch.ms();
    EXPECT_EQ(code, 0x01050005);
    EXPECT_GE(ms, c.leastMs);
    EXPECT_LT(ms, 5000);
    int looks = 0, waited = 0, reads = 0;
    for (const std::string& line : wire) {
      looks += line.find(" WAITING 0") != std::string::npos;
      waited += line.find(" waited=") != std::string::npos;
      reads += line.find(" RX ") != std::string::npos;
    }
    EXPECT_EQ(looks, 20);
    EXPECT_EQ(waited, c.waitedLooks);
    EXPECT_EQ(reads, 0);
  }
}

TEST_F(DomeSessionTest, APortForOneSessionLeavesTheStoredPortAlone) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->portName(), port);
  EXPECT_EQ(session->storedPortName(), "/dev/cu.Bluetooth-Incoming-Port");
  const Result stored = session->storePortName("/dev/ttyUSB7");
  EXPECT_TRUE(stored.ok()) << stored.words;
  EXPECT_EQ(session->storedPortName(), "/dev/ttyUSB7");
  EXPECT_EQ(session->portName(), port);
  EXPECT_EQ(session->firmware(), "2.645");
  EXPECT_EQ(session->shutter(), ShutterState::Closed);
}

// A host that keeps its own log gets the plug-in's calls with their results in words and
// the bytes on the line, one line each, the session's step notes left out of the wire.
TEST_F(DomeSessionTest, OperationsAndTheWireGoToTheHostsLineSinks) {
  simulator.setRain(true);
  std::vector<std::string> operations;
  std::vector<std::string> wire;
  SessionOptions options;
  options.operations = [&](const std::string& line) { operations.push_back(line); };
  options.traceLines = [&](const std::string& line) { wire.push_back(line); };
  auto session = linked(std::move(options));
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(Motion(*session, MotionKind::Goto, 90).run(10), State::Done);
  EXPECT_EQ(Motion(*session, MotionKind::Open).start(), State::Failed);
  EXPECT_TRUE(session->sync(42.5).ok());
  session->unlink();

  for (const char* line : {
           "establishLink -> 0: done",
           "dapiGotoAzEl 90.00 -> 0: done",
           "dapiIsGotoComplete -> 0: complete",
           "dapiGetAzEl -> 0: az 90.00, el 0",
           "dapiOpen -> 0x01050006: it is raining: the shutter will not open [0x01050006]",
           "dapiSync 42.50 -> 0: done",
           "terminateLink -> 0: done",
       })
    EXPECT_TRUE(hasLine(operations, line)) << line;

  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(wire.front().rfind("# ", 0), 0u) << "the trace's header: " << wire.front();
  const std::regex call(R"(\d+\.\d{6} (OPEN|CLOSE|FLUSH|PURGE|TX|RX|WAITING)( .*)? -> \d+.*)");
  for (std::size_t i = 1; i < wire.size(); ++i)
    EXPECT_TRUE(std::regex_match(wire[i], call)) << "one call a line: " << wire[i];
  EXPECT_NE(std::find_if(wire.begin(), wire.end(),
                         [](const std::string& l) { return l.find("TX \"g90.00#\"") != l.npos; }),
            wire.end());
}

// A host's layer between the plug-in and the session's serial service (e.g. one that holds
// a reading back for a client's command) leaves the port's own account of a failure, and
// what it keeps back never reaches the counts.
TEST_F(DomeSessionTest, AHostsLayerKeepsThePortsWordsAndWhatItHoldsBackIsNotCounted) {
  HostLayer* layer = nullptr;
  SessionOptions options;
  options.portOverride = folder.file("no-such-port");
  options.wrapSerial = layeredAs(layer);
  auto missing = open(std::move(options));
  ASSERT_NE(missing, nullptr);
  ASSERT_NE(layer, nullptr);
  const Result refused = missing->link();
  EXPECT_EQ(layer->opens, 1);
  EXPECT_NE(refused.words.find("no-such-port does not exist (No such file or directory)"),
            std::string::npos)
      << refused.words;

  options = SessionOptions();
  options.wrapSerial = layeredAs(layer);
  auto session = linked(std::move(options));
  ASSERT_NE(session, nullptr);
  const SerialCounts before = session->serial().counts();
  EXPECT_GT(before.requests, 0u) << "the link's requests went through the layer";
  layer->cut = true;
  EXPECT_EQ(Motion(*session, MotionKind::Goto, 90).start(), State::Failed);
  EXPECT_EQ(session->serial().counts().since(before).requests, 0u);
  EXPECT_FALSE(session->serial().linkLost()) << "the port itself never reported it";
}

// A port that reports the link gone is flagged until it opens again.
TEST_F(DomeSessionTest, ALostLinkIsFlaggedUntilThePortOpensAgain) {
  HostLayer* layer = nullptr;
  auto session = linkedThrough(layer);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->serial().linkLost());
  layer->cut = true;
  EXPECT_EQ(Motion(*session, MotionKind::Goto, 90).start(), State::Failed);
  EXPECT_TRUE(session->serial().linkLost());
  double az = 0, el = 0;
  session->position(az, el);
  EXPECT_TRUE(session->serial().linkLost()) << "flagged until the port opens again";
  layer->cut = false;
  const Result relinked = session->link();
  EXPECT_TRUE(relinked.ok()) << relinked.words;
  EXPECT_FALSE(session->serial().linkLost());
}

// The link watch on a stepped clock: a port that reports the link gone is lost at the next
// look, a silent controller once it has not answered for 2 s; either way the session is
// unlinked, tried again every 5 s, and linked again once the port answers, the park memory
// as the motions before left it: a goto cleared it, a loss alone changes nothing.
TEST_F(DomeSessionTest, ALostLinkIsSeenToldAndLinkedAgainWithTheParkKept) {
  struct Case {
    const char* name;
    bool portGone;
    bool midGoto;      // lost during a goto, else while parked and idle
    double seenAfter;  // seconds of silence at which the loss is seen
    const char* why;   // what the words say after "is lost: "
  };
  const Case cases[] = {
      {"port gone mid-goto", true, true, 0, "the link through the port"},
      {"controller silent mid-goto", false, true, 2.1,
       "the controller does not answer: no reply for 2.1 s"},
      {"port gone while parked", true, false, 0, "the link through the port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostLayer* layer = nullptr;
    auto session = linkedThrough(layer);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(Motion(*session, MotionKind::Park).run(20), State::Done);
    double clock = 100;
    LinkWatch watch(*session, [&clock] { return clock; });
    ASSERT_TRUE(watch.link().ok());
    EXPECT_FALSE(watch.check()) << "an answering link stands";

    Motion motion(*session, MotionKind::Goto, 90);
    if (c.midGoto) {
      ASSERT_EQ(motion.start(), State::UnderWay);
    }
    (c.portGone ? layer->cut : layer->mute) = true;
    if (!c.portGone) {
      EXPECT_FALSE(watch.check()) << "a reply under way when the line fell silent still counts";
      clock += 1.9;
      EXPECT_FALSE(watch.check()) << "silent for less than 2 s";
      EXPECT_EQ(watch.state(), LinkWatch::State::Linked);
      clock += c.seenAfter - 1.9;
    } else if (c.midGoto) {
      motion.poll();  // the port reports the loss to the call that meets it
    }
    EXPECT_TRUE(watch.check());
    EXPECT_EQ(watch.state(), LinkWatch::State::Lost);
    EXPECT_EQ(watch.words().rfind("the link to the dome on " + port + " is lost: " + c.why, 0), 0u)
        << watch.words();
    EXPECT_FALSE(session->linked());

    layer->cut = layer->mute = false;
    clock += 4.9;
    EXPECT_FALSE(watch.check()) << "not tried again before 5 s";
    clock += 0.2;
    EXPECT_TRUE(watch.check());
    EXPECT_EQ(watch.state(), LinkWatch::State::Linked);
    EXPECT_EQ(watch.words(), "linked to the dome on " + port + " again");
    EXPECT_TRUE(session->linked());
    EXPECT_EQ(session->parked(), std::optional<bool>(!c.midGoto));
    if (!c.midGoto) {
      Motion unpark(*session, MotionKind::Unpark);
      EXPECT_EQ(unpark.run(20), State::Done) << unpark.words();
    }
  }
}

// The two slots: a slew of a parked dome follows the unpark it needs, and a refused start
// says why. (What a park or unpark lets start is in the sequence table below.)
TEST_F(DomeSessionTest, MotionSlotsFollowAnUnparkAndSayWhyAStartIsRefused) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  MotionSlots slots(*session, 60);
  using Slot = MotionSlots::Slot;

  const MotionSlots::Started slew = slots.unpark(false, std::pair{MotionKind::Goto, 90.0});
  ASSERT_TRUE(slew.ok) << slew.words;
  EXPECT_EQ(slots.kindIn(Slot::Rotation), std::optional(MotionKind::Goto))
      << "a direct unpark is done at once and the slew follows";
  std::vector<MotionSlots::Ended> ended;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (slots.underWay(Slot::Rotation) && std::chrono::steady_clock::now() < limit) {
    for (const MotionSlots::Ended& e : slots.poll()) ended.push_back(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].kind, MotionKind::Unpark);
  EXPECT_TRUE(ended[0].followed);
  EXPECT_EQ(ended[1].kind, MotionKind::Goto);
  EXPECT_EQ(ended[1].state, State::Done) << ended[1].words;
  EXPECT_NEAR(simulator.state().az, 90, 0.01);
  const std::optional<MotionSlots::SequenceEnd> unparked = slots.takeSequenceEnd();
  ASSERT_TRUE(unparked.has_value());
  EXPECT_TRUE(unparked->done);
  EXPECT_FALSE(slots.takeSequenceEnd().has_value()) << "told once";

  simulator.setRain(true);
  const MotionSlots::Started open = slots.start(MotionKind::Open);
  EXPECT_FALSE(open.ok);
  EXPECT_EQ(open.code, 0x01050006);
  EXPECT_EQ(open.op, Operation::Open);
  EXPECT_EQ(open.words, "it is raining: the shutter will not open [0x01050006]");
}

// The front's sequences under faults, each case from its own simulator: the dome at 40 with
// the shutter open (or parked and closed), a park or unpark with its shutter policy, a
// fault before it starts or while it runs, and how it ends: the start's result, the
// sequence's one end event, where the dome and the shutter are and the park memory.
enum class Fault {
  None,
  Rain,              // before the start
  ShutterBattery,    // low before the start: the shutter refuses to move
  RadioMidClose,     // the shutter unit's radio falls silent once the close runs
  GotoUnderWay,      // a goto to 300 under way when the sequence is asked
  CloseUnderWay,     // a close under way when the park is asked (an ASCOM client's way)
  GotoMidSequence,   // a goto asked while the sequence runs (slaving sends them)
  LinkLost,          // the port reports the link gone while the motion runs
  Abandoned,         // the host's link watch gives the link up while the sequence runs
  SlowShutter,       // real time and a bound of 1 s on every step: the close passes it
  Reconnect,         // unlinked and linked again after the sequence
};

struct SequenceCase {
  const char* name;
  bool startParked;    // else at 40 with the shutter open
  MotionKind asked;    // Park, Unpark or a Goto to 300
  bool policy;         // close first / open after
  Fault fault;
  bool started;        // the start's result
  const char* startWords;  // a refused start's words, or what the park stopped first
  std::optional<bool> done;  // the sequence's end event; empty: none
  MotionKind failedStep;
  bool unparked;
  const char* endWords;  // how the end's words (or a goto's) begin
  double az;             // where the dome rests at the end; -1: anywhere
  int shutterPercent;    // -1: anything
  std::optional<bool> parked;  // the park memory at the end
};

std::ostream& operator<<(std::ostream& out, const SequenceCase& c) { return out << c.name; }

class SequenceTable : public DomeSessionTest, public ::testing::WithParamInterface<SequenceCase> {
 protected:
  using Slot = MotionSlots::Slot;
  // Polls until nothing is under way, with a bound; what ended, in order.
  std::vector<MotionSlots::Ended> pollToEnd(MotionSlots& slots,
                                            const std::function<void(int polls)>& each = {}) {
    std::vector<MotionSlots::Ended> ended;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int polls = 0; (slots.underWay(Slot::Rotation) || slots.underWay(Slot::Shutter)) &&
                        std::chrono::steady_clock::now() < limit;
         ++polls) {
      if (each) each(polls);
      for (const MotionSlots::Ended& e : slots.poll()) ended.push_back(e);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ended;
  }
};

TEST_P(SequenceTable, EndsAsOneEventWithTheDomeAtRest) {
  const SequenceCase& c = GetParam();
  HostLayer* layer = nullptr;
  auto session = linkedThrough(layer);
  ASSERT_NE(session, nullptr);
  MotionSlots slots(*session, 60);
  {
    Motion unpark(*session, MotionKind::Unpark);  // the dome wakes parked
    ASSERT_EQ(unpark.run(20), State::Done) << unpark.words();
    Motion open(*session, MotionKind::Open);
    ASSERT_EQ(open.run(20), State::Done) << open.words();
    Motion turn(*session, MotionKind::Goto, 40);
    ASSERT_EQ(turn.run(20), State::Done) << turn.words();
  }
  if (c.startParked) {
    ASSERT_TRUE(slots.park(true).ok);
    pollToEnd(slots);
    const std::optional<MotionSlots::SequenceEnd> parked = slots.takeSequenceEnd();
    ASSERT_TRUE(parked && parked->done) << (parked ? parked->words : "no end");
  }
  if (c.fault == Fault::Rain) simulator.setRain(true);
  if (c.fault == Fault::ShutterBattery) simulator.setBattery(sim::Battery::Shutter, 5);
  if (c.fault == Fault::SlowShutter) {
    simulator.setTimeScale(1);
    slots.setTimeout(1);
  }
  if (c.fault == Fault::GotoUnderWay || c.fault == Fault::CloseUnderWay) {
    ASSERT_TRUE(slots.start(c.fault == Fault::GotoUnderWay ? MotionKind::Goto : MotionKind::Close,
                            300)
                    .ok);
    slots.poll();
  }

  const MotionSlots::Started started = c.asked == MotionKind::Park     ? slots.park(c.policy)
                                       : c.asked == MotionKind::Unpark ? slots.unpark(c.policy)
                                                                       : slots.start(c.asked, 300);
  EXPECT_EQ(started.ok, c.started) << started.words;
  const std::string startWords = c.started ? started.stopped : started.words;
  EXPECT_EQ(startWords.rfind(c.startWords, 0), 0u) << startWords;
  if (c.asked == MotionKind::Park && c.policy && c.started && !c.startParked) {
    EXPECT_EQ(slots.kindIn(Slot::Shutter), std::optional(MotionKind::Close))
        << "the shutter closes before the dome turns";
    EXPECT_FALSE(slots.underWay(Slot::Rotation));
  }

  std::string refusal;
  std::vector<MotionSlots::Ended> ended = pollToEnd(slots, [&](int polls) {
    if (polls != 2) return;
    if (c.fault == Fault::RadioMidClose) simulator.setRadio(false);
    if (c.fault == Fault::LinkLost) layer->cut = true;
    if (c.fault == Fault::Abandoned) slots.abandon("the link to the dome was lost");
    if (c.fault == Fault::GotoMidSequence) refusal = slots.start(MotionKind::Goto, 100.5).words;
  });
  if (c.fault == Fault::GotoMidSequence) {
    EXPECT_EQ(refusal, "goto 100.5 refused: the dome is parking (abort stops the park)");
  }

  const std::optional<MotionSlots::SequenceEnd> end = slots.takeSequenceEnd();
  ASSERT_EQ(end.has_value(), c.done.has_value());
  if (end) {
    EXPECT_EQ(end->kind, c.asked);
    EXPECT_EQ(end->done, *c.done) << end->words;
    if (!end->done) {
      EXPECT_EQ(end->failedStep, c.failedStep);
    }
    EXPECT_EQ(end->unparked, c.unparked);
    EXPECT_EQ(end->words.rfind(c.endWords, 0), 0u) << end->words;
  } else if (c.started) {
    // A motion of its own: it ends, with the words.
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back().kind, c.asked);
    EXPECT_NE(ended.back().state, State::Done);
    EXPECT_EQ(ended.back().words.rfind(c.endWords, 0), 0u) << ended.back().words;
  }
  EXPECT_FALSE(slots.underWay(Slot::Rotation));
  EXPECT_FALSE(slots.underWay(Slot::Shutter));
  EXPECT_TRUE(domeComesToRest());
  if (c.az >= 0) {
    EXPECT_NEAR(simulator.state().az, c.az, 0.5);
  }
  if (c.shutterPercent >= 0) {
    EXPECT_EQ(simulator.state().shutterOpenPercent, c.shutterPercent);
  }

  if (c.fault == Fault::LinkLost) {
    layer->cut = false;
    ASSERT_TRUE(session->link().ok());
  }
  if (c.fault == Fault::Reconnect) {
    session->unlink();
    ASSERT_TRUE(session->link().ok());
  }
  EXPECT_EQ(session->parked(), c.parked);
}

// A park with nothing under way stops nothing first.
const char* const kParkStopped = "";
const SequenceCase kSequences[] = {
    {"ParkWithTheShutterOpenClosesThenTurns", false, MotionKind::Park, true, Fault::None, true,
     kParkStopped, true, MotionKind::Park, false, "done in ", 200, 0, true},
    {"ParkWithoutThePolicyLeavesTheShutter", false, MotionKind::Park, false, Fault::None, true,
     kParkStopped, true, MotionKind::Park, false, "done in ", 200, 100, true},
    {"ParkInRainStillCloses", false, MotionKind::Park, true, Fault::Rain, true, kParkStopped,
     true, MotionKind::Park, false, "done in ", 200, 0, true},
    {"CloseRefusedFailsThePark", false, MotionKind::Park, true, Fault::ShutterBattery, false,
     "the shutter did not close (the shutter battery is low [0x01050007]), so the dome was not "
     "parked",
     std::nullopt, MotionKind::Close, false, "", 40, 100, false},
    {"RadioSilentMidCloseFailsThePark", false, MotionKind::Park, true, Fault::RadioMidClose, true,
     kParkStopped, false, MotionKind::Close, false,
     "the shutter did not close (the shutter state could not be read [0x010500CE]), so the dome "
     "was not parked",
     40, -1, false},
    {"AStepPastItsBoundStopsTheDome", false, MotionKind::Park, true, Fault::SlowShutter, true,
     kParkStopped, false, MotionKind::Close, false,
     "the shutter did not close (not finished after 1 s: the dome was stopped), so the dome was "
     "not parked",
     40, -1, false},
    {"GotoAskedDuringAParkIsRefused", false, MotionKind::Park, true, Fault::GotoMidSequence,
     true, kParkStopped, true, MotionKind::Park, false, "done in ", 200, 0, true},
    {"ParkStopsAGotoUnderWayWithOneStop", false, MotionKind::Park, true, Fault::GotoUnderWay,
     true, "goto 300.0: stopped for the park: the dome was stopped", true, MotionKind::Park,
     false, "done in ", 200, 0, true},
    {"ParkBesideACloseUnderWayLetsItFinish", false, MotionKind::Park, false,
     Fault::CloseUnderWay, true, kParkStopped, true, MotionKind::Park, false, "done in ", 200, 0,
     true},
    {"ParkTakesACloseUnderWayAsItsFirstStep", false, MotionKind::Park, true, Fault::CloseUnderWay,
     true, kParkStopped, true, MotionKind::Park, false, "done in ", 200, 0, true},
    {"LinkLostMidParkFailsIt", false, MotionKind::Park, false, Fault::LinkLost, true,
     kParkStopped, false, MotionKind::Park, false, "the link through the port ", -1, 100, false},
    {"AbandonedMidCloseEndsThePark", false, MotionKind::Park, true, Fault::Abandoned, true,
     kParkStopped, false, MotionKind::Close, false,
     "the shutter did not close (the link to the dome was lost), so the dome was not parked", 40,
     -1, false},
    {"LinkLostMidGotoEndsIt", false, MotionKind::Goto, false, Fault::LinkLost, true, "",
     std::nullopt, MotionKind::Goto, false, "the link through the port ", -1, 100, false},
    {"ReconnectWhileParkedStaysParked", false, MotionKind::Park, false, Fault::Reconnect, true,
     kParkStopped, true, MotionKind::Park, false, "done in ", 200, 100, true},
    {"UnparkWhenNotParkedIsRefused", false, MotionKind::Unpark, false, Fault::None, false,
     "the dome is not parked (az 40.0): nothing to unpark", std::nullopt, MotionKind::Unpark,
     false, "", 40, 100, false},
    {"UnparkOpensAfter", true, MotionKind::Unpark, true, Fault::None, true, "", true,
     MotionKind::Open, false, "done in ", 200, 100, false},
    {"UnparkInRainIsUnparkedTheOpenRefused", true, MotionKind::Unpark, true, Fault::Rain, true,
     "", false, MotionKind::Open, true,
     "the dome is unparked, but the shutter did not open: it is raining: the shutter will not "
     "open [0x01050006]",
     200, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Sequences, SequenceTable, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<SequenceCase>& param) {
                           return std::string(param.param.name);
                         });

// One stop for both slots: a time bound's stop ends the shutter's motion too, and stop()
// stops through the first motion under way and forgets them all.
TEST_F(DomeSessionTest, MotionSlotsStopBothWithOneStop) {
  simulator.setTimeScale(1);
  auto session = linked();
  ASSERT_NE(session, nullptr);
  MotionSlots slots(*session, 60);
  using Slot = MotionSlots::Slot;

  slots.setTimeout(0.2);
  ASSERT_TRUE(slots.start(MotionKind::Goto, 20).ok);
  ASSERT_TRUE(slots.start(MotionKind::Open).ok);
  std::vector<MotionSlots::Ended> ended;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ended.empty() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = slots.poll();
  }
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].kind, MotionKind::Goto);
  EXPECT_EQ(ended[0].state, State::TimedOut);
  EXPECT_EQ(ended[1].kind, MotionKind::Open);
  EXPECT_EQ(ended[1].state, State::Interrupted);
  EXPECT_EQ(ended[1].words, "stopped with the goto 20.0 that did not finish in time");
  EXPECT_FALSE(slots.underWay(Slot::Shutter));
  EXPECT_TRUE(domeComesToRest());

  slots.setTimeout(60);
  ASSERT_TRUE(slots.start(MotionKind::Goto, 300).ok);
  const Result stop = slots.stop("stopped for the park");
  EXPECT_EQ(stop.code, 0);
  EXPECT_EQ(stop.words, "stopped for the park: the dome was stopped");
  EXPECT_FALSE(slots.underWay(Slot::Rotation));
  EXPECT_TRUE(domeComesToRest());
}

// Without a shutter unit the plug-in takes an open or a close as done at once, the shutter
// unmoved: the motion fails with words that say so; with one it reads the shutter and is done.
TEST_F(DomeSessionTest, AShutterMotionWithoutAShutterUnitIsNeverDone) {
  struct Case {
    MotionKind kind;
    bool unit;
    State state;
    const char* words;  // the end of the words
  };
  const Case cases[] = {
      {MotionKind::Open, false, State::Failed, "no shutter unit answers: the shutter did not open"},
      {MotionKind::Close, false, State::Failed,
       "no shutter unit answers: the shutter did not close"},
      {MotionKind::Open, true, State::Done, ", shutter open"},
      {MotionKind::Close, true, State::Done, ", shutter closed"},
  };
  auto session = linked();
  ASSERT_NE(session, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(motionRow(c.kind).title) + (c.unit ? " with" : " without"));
    simulator.setShutterPresent(c.unit);
    Motion motion(*session, c.kind);
    EXPECT_EQ(motion.run(20), c.state) << motion.words();
    EXPECT_TRUE(endsWith(motion.words(), c.words)) << motion.words();
    EXPECT_EQ(motion.code(), c.unit ? 0 : kNoShutterUnit);
  }
}

// A port another program holds is refused before it is opened, with the holder named; the
// session claims it once it is free, for as long as it is linked.
TEST_F(DomeSessionTest, APortAnotherProgramHoldsIsRefusedBeforeItIsOpened) {
  HostLayer* layer = nullptr;
  auto session = openWrapped(layer);
  ASSERT_NE(session, nullptr);
  {
    LinkClaim other(port, "orvdome-alpaca");
    ASSERT_TRUE(other.held());
    const Result refused = session->link();
    EXPECT_EQ(refused.code, kRefusedInUse);
    EXPECT_EQ(refused.words, "the dome on " + port + " is in use by orvdome-alpaca (process " +
                                 std::to_string(::getpid()) + ")");
    EXPECT_FALSE(session->linked());
    EXPECT_EQ(layer->opens, 0) << "the port was opened";
    const std::optional<LinkHolder> holder = linkHolder(port);
    ASSERT_TRUE(holder.has_value());
    EXPECT_EQ(holder->program, "orvdome-alpaca");
  }
  ASSERT_TRUE(session->link().ok());
  EXPECT_TRUE(linkHolder(port).has_value());
  EXPECT_TRUE(LinkClaim(port, "orvdome").refusedBy().has_value()) << "linked, yet not claimed";
  session->unlink();
  EXPECT_FALSE(linkHolder(port).has_value()) << "the claim outlived the link";
}

// A lost link lets the port go; linking again claims it again, and waits while another
// program has taken it meanwhile.
TEST_F(DomeSessionTest, ALinkMadeAgainAfterALossClaimsThePortAgain) {
  HostLayer* layer = nullptr;
  auto session = openWrapped(layer);
  ASSERT_NE(session, nullptr);
  double clock = 100;
  LinkWatch watch(*session, [&clock] { return clock; });
  ASSERT_TRUE(watch.link().ok());
  EXPECT_TRUE(linkHolder(port).has_value());

  layer->mute = true;  // a controller fallen silent
  clock += 2.1;
  EXPECT_TRUE(watch.check());
  ASSERT_EQ(watch.state(), LinkWatch::State::Lost);
  EXPECT_FALSE(linkHolder(port).has_value()) << "a lost link still holds the port";
  layer->mute = false;
  {
    LinkClaim other(port, "orvdome");
    ASSERT_TRUE(other.held());
    clock += 5.1;
    EXPECT_FALSE(watch.check());
    EXPECT_EQ(watch.state(), LinkWatch::State::Lost);
    EXPECT_FALSE(session->linked());
  }
  clock += 5.1;
  EXPECT_TRUE(watch.check());
  EXPECT_EQ(watch.state(), LinkWatch::State::Linked);
  EXPECT_TRUE(LinkClaim(port, "orvdome").refusedBy().has_value()) << "linked again, not claimed";
}

// A stop that may not have reached the controller is not told as a stopped dome: a port that
// failed or a request left unanswered is the stop's result, though the plug-in reports 0.
TEST_F(DomeSessionTest, AStopThatMayHaveFailedSaysSo) {
  simulator.setTimeScale(1);
  for (const bool portGone : {true, false}) {
    SCOPED_TRACE(portGone ? "port gone" : "controller silent");
    HostLayer* layer = nullptr;
    auto session = linkedThrough(layer);
    ASSERT_NE(session, nullptr);
    Motion motion(*session, MotionKind::Goto, 20);
    ASSERT_EQ(motion.start(), State::UnderWay) << motion.words();
    (portGone ? layer->cut : layer->mute) = true;
    EXPECT_EQ(motion.abort("abort"), State::Interrupted);
    const Result stop = session->abort();
    if (portGone) {
      EXPECT_EQ(motion.code(), kSerialDisconnected);
      EXPECT_TRUE(std::regex_match(motion.words(),
                                   std::regex("abort: the dome may not have stopped: the link "
                                              "through the port .* was lost: .* \\[4017\\]")))
          << motion.words();
      EXPECT_EQ(stop.code, kSerialDisconnected);
    } else {
      EXPECT_EQ(motion.code(), 0x01050005);
      EXPECT_TRUE(endsWith(motion.words(), "[0x01050005]")) << motion.words();
      EXPECT_EQ(motion.words().rfind("abort: the dome may not have stopped: ", 0), 0u)
          << motion.words();
      EXPECT_EQ(stop.code, 0x01050005);
    }
    EXPECT_EQ(stop.words.rfind("the dome may not have stopped: ", 0), 0u) << stop.words;
    layer->cut = layer->mute = false;
    session.reset();
  }
}

// A host with a second thread on the plug-in (a status reading, say) beside a motion: each
// call holds the plug-in's mutex for its whole length, so that the counts a motion compares
// for its words are its own (under ThreadSanitizer an unguarded read of them fails here).
TEST_F(DomeSessionTest, AnotherThreadOnThePlugInLeavesAMotionItsOwnCounts) {
  auto session = linked();
  ASSERT_NE(session, nullptr);
  const SerialCounts before = session->serial().counts();
  std::thread reader([&] {
    for (int i = 0; i < 20; ++i) {
      double az = 0, el = 0;
      session->position(az, el);
    }
  });
  Motion motion(*session, MotionKind::Goto, 90);
  const State end = motion.run(5);
  reader.join();
  EXPECT_EQ(end, State::Done) << motion.words();
  EXPECT_EQ(motion.words().rfind("done in ", 0), 0u) << motion.words();
  EXPECT_EQ(session->serial().counts().since(before).unanswered(), 0u);
}

TEST(DomeSessionOpen, AMissingPlugInOrTraceFolderIsRefusedWithTheReason) {
  ScratchFolder folder;
  struct Case {
    const char* name;
    std::string plugin;
    std::string trace;
    std::string reason;  // a part of the error
  };
  const Case cases[] = {
      {"missing plug-in", folder.file("libNone.so"), "", "libNone.so"},
      {"trace folder missing", ORVDOME_PLUGIN_PATH, folder.file("none/x.trace"), "none/x.trace"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionOptions options;
    options.pluginPath = c.plugin;
    options.settingsPath = folder.file("settings.ini");
    options.tracePath = c.trace;
    const auto [session, opened] = DomeSession::open(std::move(options));
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(opened.code, kHostFailure);
    EXPECT_NE(opened.words.find(c.reason), std::string::npos) << opened.words;
  }
}

}  // namespace
}  // namespace orv::host
