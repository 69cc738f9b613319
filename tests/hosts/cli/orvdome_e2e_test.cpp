// orvdome as a user runs it: the built program loads the built plug-in, which talks through
// the real serial or TCP service to orvdome-sim in a process of its own.
#include <gtest/gtest.h>
#ifdef ORVDOME_ALPACA
#include <httplib.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "child_process.h"
#include "environment.h"
#include "emulator.h"
#include "reply_relay.h"
#include "terminal_shell.h"

namespace orv::e2e {
namespace {

using test::ReplyRelay;

// Motions run 20 times faster than on the real dome.
const std::vector<std::string> kFast = {"--time-scale", "20"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double number(const std::map<std::string, std::string>& state, const std::string& key) {
  auto found = state.find(key);
  return found == state.end() ? -1e9 : std::strtod(found->second.c_str(), nullptr);
}

TEST(OrvdomeEndToEnd, GotoOverTcpReportsCompletionAtTheTarget) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  ASSERT_EQ(sim.port().rfind("TCP:127.0.0.1:", 0), 0u) << sim.port();

  const RunResult run = runOrvdome({"--port", sim.port(), "goto", "123.4"}, home.path());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("goto 123.4: done"), std::string::npos) << run.out;
  EXPECT_NEAR(number(sim.state(), "az"), 123.4, 0.01);
}

TEST(OrvdomeEndToEnd, SessionOverAPtyUnparksOpensClosesAndParks) {
  ChildHome home;
  SimProcess sim(kFast, home.path());
  ASSERT_EQ(sim.port().rfind("/dev/", 0), 0u) << sim.port();
  auto step = [&](std::vector<std::string> args) {
    const RunResult run = runOrvdome(with({"--port", sim.port()}, args), home.path());
    EXPECT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
    return sim.state();
  };

  step({"unpark"});
  EXPECT_EQ(step({"open"})["shutter"], "0");  // open
  EXPECT_NEAR(number(step({"goto", "45"}), "az"), 45, 0.01);
  EXPECT_EQ(step({"close"})["shutter"], "1");  // closed
  const auto parked = step({"park"});
  EXPECT_NEAR(number(parked, "az"), number(parked, "park_az"), 0.01);
  EXPECT_EQ(parked.at("moving"), "0");
}

// Each run is a new plug-in, which believes the dome parked: whether it is comes from the
// park memory the runs before left, so an unpark never syncs a dome standing elsewhere to
// the park azimuth.
struct UnparkCase {
  const char* name;
  std::vector<std::vector<std::string>> before;  // the runs before the unpark
  int exitCode;
  const char* err;  // what the unpark says on the error stream, or null for nothing
  double az;        // where the controller says the dome stands afterwards; < 0: park azimuth
};

void PrintTo(const UnparkCase& c, std::ostream* out) { *out << c.name; }

class OrvdomeUnpark : public testing::TestWithParam<UnparkCase> {};

TEST_P(OrvdomeUnpark, KnowsFromEarlierRunsWhetherTheDomeIsParked) {
  const UnparkCase& c = GetParam();
  ChildHome home;
  SimProcess sim(kFast, home.path());
  for (const std::vector<std::string>& args : c.before) {
    const RunResult run = runOrvdome(with({"--port", sim.port()}, args), home.path());
    ASSERT_EQ(run.exitCode, 0) << args[0] << ": " << run.err;
  }

  const RunResult run = runOrvdome({"--port", sim.port(), "unpark"}, home.path());

  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  if (c.err) {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
  const auto state = sim.state();
  EXPECT_NEAR(number(state, "az"), c.az < 0 ? number(state, "park_az") : c.az, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, OrvdomeUnpark,
    testing::Values(
        UnparkCase{"AfterAGoto", {{"goto", "20"}}, 3,
                   "orvdome: unpark: the dome is not parked (az 20.0): nothing to unpark\n", 20},
        UnparkCase{"AfterAParkAndAGoto", {{"park"}, {"goto", "20"}}, 3,
                   "the dome is not parked (az 20.0): nothing to unpark", 20},
        UnparkCase{"AfterAPark", {{"goto", "20"}, {"park"}}, 0, nullptr, -1},
        UnparkCase{"AfterAnUnpark", {{"park"}, {"unpark"}}, 3,
                   "the dome is not parked (az ", -1}),
    [](const testing::TestParamInfo<UnparkCase>& p) { return p.param.name; });

struct FaultCase {
  const char* name;
  std::vector<std::string> simArgs;
  const char* control;  // a command for the simulator before orvdome runs, or null
  std::vector<std::string> command;
  int exitCode;
  const char* words;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class OrvdomeFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(OrvdomeFaults, EndInTheirResultWithoutHanging) {
  const FaultCase& c = GetParam();
  ChildHome home;
  SimProcess sim(with(kFast, c.simArgs), home.path());
  if (c.control) {
    ASSERT_EQ(sim.command(c.control), "ok");
  }

  const RunResult run = runOrvdome(with({"--port", sim.port()}, c.command), home.path());

  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, OrvdomeFaults,
    testing::Values(
        FaultCase{"SilentController",
                  {"--fault", "silence=1"},
                  nullptr,
                  {"status"},
                  2,
                  "the controller did not answer: its firmware version could not be read [3017]"},
        // It is the shutter unit behind its radio that did not answer, not the controller.
        FaultCase{"RadioDropped",
                  {},
                  "fault radio 1",
                  {"open"},
                  3,
                  "orvdome: open: no reply from the shutter unit over its radio [0x01050005]"},
        FaultCase{"GarbageBytes",
                  {"--fault", "garbage=1"},
                  nullptr,
                  {"status"},
                  2,
                  "cannot link to the dome"},
        FaultCase{"RefusedFirmware",
                  {"--firmware", "1.9"},
                  nullptr,
                  {"status"},
                  2,
                  "the firmware of the controller is not supported [3017]"},
        // The plug-in lets a dome without a shutter unit through an open or a close; the
        // shutter did not move, so neither is done.
        FaultCase{"OpenWithTheShutterUnitRemoved",
                  {},
                  "shutter absent",
                  {"open"},
                  3,
                  "orvdome: open: no shutter unit answers: the shutter did not open\n"},
        FaultCase{"CloseWithTheShutterUnitRemoved",
                  {},
                  "shutter absent",
                  {"close"},
                  3,
                  "orvdome: close: no shutter unit answers: the shutter did not close\n"},
        FaultCase{"ShutterInTheRain",
                  {"--rain"},
                  nullptr,
                  {"open"},
                  3,
                  "it is raining: the shutter will not open [0x01050006]"},
        FaultCase{"ShutterBatteryBelowCutOff",
                  {},
                  "battery shutter 10.5",
                  {"goto", "90"},
                  3,
                  "goto refused: the shutter battery is below its cut-off [0x010500D8]"}),
    [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// A goto at the real speed, long enough to be caught under way.
class OrvdomeLongGoto : public testing::Test {
 protected:
  ChildHome home;
  SimProcess sim{{}, home.path()};
  ChildProcess host{orvdomeCommand({"--port", sim.port(), "goto", "300"}, home.path()),
                    home.path()};

  void waitUntilUnderWay() {
    ASSERT_TRUE(host.waitForOutput("  goto 300.0  az", Milliseconds(5000))) << host.err();
  }
};

TEST_F(OrvdomeLongGoto, DroppedLinkFailsTheMotionWithTheCause) {
  waitUntilUnderWay();
  sim.kill();

  EXPECT_EQ(host.wait(Milliseconds(10000)), 3) << host.out() << host.err();
  EXPECT_NE(host.err().find("was lost"), std::string::npos) << host.err();
}

// A controller that falls silent during a motion is told as such, not as the motion's own
// failure ("stopped outside the position window twice", "home not found after one retry").
struct SilentMotion {
  const char* name;
  std::vector<std::string> command;
  const char* underWay;  // the progress line that shows it under way
  const char* words;
};

void PrintTo(const SilentMotion& c, std::ostream* out) { *out << c.name; }

class OrvdomeSilentMidMotion : public testing::TestWithParam<SilentMotion> {};

TEST_P(OrvdomeSilentMidMotion, SaysTheControllerDidNotAnswer) {
  const SilentMotion& c = GetParam();
  ChildHome home;
  SimProcess sim({}, home.path());
  ASSERT_EQ(sim.command("az 150"), "ok");  // far from home and from 300
  ChildProcess host(orvdomeCommand(with({"--port", sim.port()}, c.command), home.path()),
                    home.path());
  ASSERT_TRUE(host.waitForOutput(c.underWay, Milliseconds(5000))) << host.err();
  ASSERT_EQ(sim.command("fault silence 1"), "ok");

  EXPECT_EQ(host.wait(Milliseconds(20000)), 3) << host.out() << host.err();
  EXPECT_NE(host.err().find(c.words), std::string::npos) << host.err();
  EXPECT_EQ(host.err().find("window"), std::string::npos) << host.err();
  EXPECT_EQ(host.err().find("home not found"), std::string::npos) << host.err();
}

INSTANTIATE_TEST_SUITE_P(
    Motions, OrvdomeSilentMidMotion,
    testing::Values(SilentMotion{"Goto", {"goto", "300"}, "  goto 300.0  az",
                                 "orvdome: goto 300.0: no reply from the controller [0x"},
                    SilentMotion{"FindHome", {"home"}, "  find home  az",
                                 "orvdome: find home: no reply from the controller [0x"}),
    [](const testing::TestParamInfo<SilentMotion>& p) { return p.param.name; });

// Every way the program is told to end during a motion stops the dome first: Ctrl-C,
// SIGTERM, SIGHUP, each also sent twice as a shell and then the kernel send SIGHUP, and a
// closed output (signal 0 here: the reading end of its standard output closed, as
// `| head -n 1` does, so that its next line raises SIGPIPE).
struct Ending {
  const char* name;
  int signal;
  int times;
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

class OrvdomeEnding : public OrvdomeLongGoto, public testing::WithParamInterface<Ending> {};

TEST_P(OrvdomeEnding, StopsTheDomeAndExitsWith130) {
  waitUntilUnderWay();
  if (GetParam().signal == 0) {
    host.closeOutput();
  } else {
    // The second comes once the first has been taken, as the kernel's SIGHUP follows the
    // shell's; sent together they would merge into one.
    for (int i = 0; i < GetParam().times; ++i) {
      if (i > 0) std::this_thread::sleep_for(Milliseconds(5));
      host.signal(GetParam().signal);
    }
  }

  EXPECT_EQ(host.wait(Milliseconds(5000)), 130) << host.err();
  EXPECT_NE(host.err().find("interrupted: the dome was stopped"), std::string::npos)
      << host.err();
  const auto state = sim.state();
  EXPECT_EQ(state.at("moving"), "0");
  EXPECT_LT(number(state, "az"), 299);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrvdomeEnding,
                         testing::Values(Ending{"CtrlC", SIGINT, 1}, Ending{"Sigterm", SIGTERM, 1},
                                         Ending{"SigtermTwice", SIGTERM, 2},
                                         Ending{"Sighup", SIGHUP, 1},
                                         Ending{"SighupTwice", SIGHUP, 2},
                                         Ending{"ClosedOutput", 0, 0}),
                         [](const testing::TestParamInfo<Ending>& e) { return e.param.name; });

// A terminal closed under an interactive shell while orvdome runs a motion in it, as a
// closed window or `tmux kill-session` does: the dome is stopped all the same.
TEST(OrvdomeEndToEnd, AClosedTerminalStopsTheDome) {
  if (!std::string(ORVDOME_TEST_EMULATOR).empty())
    GTEST_SKIP() << "the shell runs the programs natively";
  ChildHome home;
  SimProcess sim({}, home.path());  // at the real speed: 120 degrees take a while
  orv::test::TerminalShell shell(home.path());
  ASSERT_TRUE(shell.started());
  std::string line = "HOME=" + home.path().string() + " XDG_CONFIG_HOME=" + home.file("config");
  for (const std::string& word :
       orvdomeCommand({"--port", sim.port(), "--trace", home.file("goto.trace"), "goto", "300"},
                      home.path()))
    line += " '" + word + "'";
  shell.type(line);
  ASSERT_NE(shell.waitFor("az [0-9.]+ -> 300\\.0"), "") << shell.screen;
  bool moving = false;
  for (int look = 0; look < 100 && !moving; ++look) {
    moving = sim.state()["moving"] == "1";
    if (!moving) std::this_thread::sleep_for(Milliseconds(50));
  }
  ASSERT_TRUE(moving) << "the simulator never reported the dome moving";

  shell.closeTerminal();

  bool stopped = false;
  for (int look = 0; look < 100 && !stopped; ++look) {
    stopped = sim.state()["moving"] == "0";
    if (!stopped) std::this_thread::sleep_for(Milliseconds(50));
  }
  EXPECT_TRUE(stopped) << "the dome still turns after the terminal closed";
  EXPECT_LT(number(sim.state(), "az"), 299);
  std::ifstream trace(home.file("goto.trace"));
  const std::string recorded((std::istreambuf_iterator<char>(trace)), {});
  EXPECT_NE(recorded.find("TX \"a#\""), std::string::npos) << "no stop in the trace";
}

// `orvdome abort` from a second terminal while the first runs a motion: the port admits one
// program, so abort asks the orvdome that holds the link to stop the dome, then links itself.
struct PortKind {
  const char* name;
  std::vector<std::string> simArgs;
};

void PrintTo(const PortKind& c, std::ostream* out) { *out << c.name; }

class OrvdomeAbortFromAnotherRun : public testing::TestWithParam<PortKind> {};

TEST_P(OrvdomeAbortFromAnotherRun, StopsTheMotionShortOfItsTarget) {
  ChildHome home;
  SimProcess sim(GetParam().simArgs, home.path());  // at the real speed: 120° take a while
  ChildProcess running(orvdomeCommand({"--port", sim.port(), "goto", "300"}, home.path()),
                       home.path());
  ASSERT_TRUE(running.waitForOutput("  goto 300.0  az", Milliseconds(10000))) << running.err();
  bool moving = false;
  for (int look = 0; look < 100 && !moving; ++look) {
    moving = sim.state()["moving"] == "1";
    if (!moving) std::this_thread::sleep_for(Milliseconds(50));
  }
  ASSERT_TRUE(moving) << "the simulator never reported the dome moving";

  const RunResult abort = runOrvdome({"--port", sim.port(), "abort"}, home.path());

  EXPECT_EQ(abort.exitCode, 0) << abort.out << abort.err;
  EXPECT_NE(abort.out.find("abort: done, az "), std::string::npos) << abort.out;
  EXPECT_EQ(running.wait(Milliseconds(10000)), 130) << running.out() << running.err();
  EXPECT_NE(running.err().find("interrupted: the dome was stopped"), std::string::npos)
      << running.err();
  const RunResult status = runOrvdome({"--port", sim.port(), "status"}, home.path());
  ASSERT_EQ(status.exitCode, 0) << status.err;
  const std::size_t at = status.out.find("azimuth    ");
  ASSERT_NE(at, std::string::npos) << status.out;
  const double az = std::strtod(status.out.c_str() + at + 11, nullptr);
  EXPECT_GT(az, 180.0) << status.out;  // it had turned from 180 ...
  EXPECT_LT(az, 299.0) << status.out;  // ... and stopped well before 300
  EXPECT_EQ(sim.state().at("moving"), "0");
}

INSTANTIATE_TEST_SUITE_P(Ports, OrvdomeAbortFromAnotherRun,
                         testing::Values(PortKind{"Pty", {}}, PortKind{"Tcp", {"--listen"}}),
                         [](const testing::TestParamInfo<PortKind>& p) { return p.param.name; });

TEST(OrvdomeEndToEnd, SettingsShowTheDialogAlone) {
  ChildHome home;
  SimProcess sim(kFast, home.path());

  const RunResult run = runOrvdome({"--port", sim.port(), "settings"}, home.path());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("Orv-Dome settings:\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("shutterPresent"), std::string::npos);
  EXPECT_NE(run.out.find("Shutter present"), std::string::npos);
  EXPECT_NE(run.out.find("pressing Cancel\n"), std::string::npos) << run.out;
}

// A change is told by what it changed and the result, without the whole listing before it.
TEST(OrvdomeEndToEnd, SettingsSetSendsTheHomePositionAndTellsWhatChanged) {
  ChildHome home;
  SimProcess sim(kFast, home.path());

  const RunResult run = runOrvdome({"--port", sim.port(), "settings", "--set", "homePosition=12.5",
                                    "--set", "homeOnPark=0"},
                                   home.path());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(sim.state()["home_az"], "12.50");
  EXPECT_EQ(run.out.rfind("set homePosition to 12.50° (was 0.00°)\n"
                          "homeOnPark stays [ ]\n"
                          "pressing OK\n",
                          0),
            0u)
      << run.out;
  EXPECT_EQ(run.out.find("shutterPresent"), std::string::npos) << "no listing: " << run.out;
}

// A button of the dialog, pressed from the command line: its wait and its result shown, and
// Cancel pressed after it since no change for OK was given.
TEST(OrvdomeEndToEnd, SettingsPressSetsThePanIdAndWaitsForTheShutter) {
  ChildHome home;
  SimProcess sim(kFast, home.path());

  const RunResult run = runOrvdome(
      {"--port", sim.port(), "settings", "--set", "panID=1A2B", "--press", "set pan id"},
      home.path());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(sim.state()["pan_id"], "1A2B");
  EXPECT_NE(run.out.find("set panID to 1A2B (was 4F52)\n"
                         "pressing \"Set PAN ID\" (pushButton_2)\n"
                         "  waiting for the shutter to report the new PAN ID (at most 15 s)\n"
                         "  done after "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("pressing Cancel\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("settings applied"), std::string::npos) << run.out;
}

TEST(OrvdomeEndToEnd, TraceRecordsEveryRequestAndReply) {
  ChildHome home;
  SimProcess sim(kFast, home.path());
  const std::string trace = home.file("session.trace");

  const RunResult run = runOrvdome({"--port", sim.port(), "--trace", trace, "status"}, home.path());

  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::ifstream file(trace);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("OPEN \"" + sim.port() + "\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("TX \"v#\""), std::string::npos);
  EXPECT_NE(text.str().find("RX \"v2.645#\""), std::string::npos);
  EXPECT_NE(text.str().find("TX \"a#\""), std::string::npos);  // the unlink's abort
}

// The port waits for the reply after each request; --exact-timing answers every look at
// once, as the application's own service does. The trace tells which it was.
TEST(OrvdomeEndToEnd, ExactTimingAnswersEveryLookAtOnce) {
  ChildHome home;
  SimProcess sim(kFast, home.path());
  for (const bool exact : {false, true}) {
    SCOPED_TRACE(exact ? "--exact-timing" : "waiting for each reply");
    const std::string trace = home.file(exact ? "exact.trace" : "waiting.trace");
    std::vector<std::string> args = {"--port", sim.port(), "--trace", trace};
    if (exact) args.push_back("--exact-timing");
    args.push_back("status");
    const RunResult run = runOrvdome(args, home.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::ifstream file(trace);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("RX \"v2.645#\""), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find(" waited=") != std::string::npos, !exact) << text.str();
  }
}

TEST(OrvdomeEndToEnd, PortOverrideLeavesTheStoredPortAndPortStoresIt) {
  ChildHome home;
  SimProcess sim(kFast, home.path());

  ASSERT_EQ(runOrvdome({"--port", sim.port(), "status"}, home.path()).exitCode, 0);
  // Nothing stored yet: the plug-in's built-in name is told as its default, not as stored.
  const std::string none =
      "no port stored (the plug-in's default is /dev/cu.Bluetooth-Incoming-Port)";
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } unstored[] = {
      {{"port"}, none + "\n"},
      {{"info"}, "port       " + none + "\n"},
      {{"--port", "/dev/ttyUSB7", "port"}, "/dev/ttyUSB7 (this run; no port stored)\n"},
  };
  for (const auto& c : unstored) {
    const RunResult run = runOrvdome(c.args, home.path());
    EXPECT_EQ(run.exitCode, 0) << c.args.front() << ": " << run.err;
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << c.args.front() << ": " << run.out;
  }

  ASSERT_EQ(runOrvdome({"port", sim.port()}, home.path()).exitCode, 0);
  const RunResult run = runOrvdome({"status"}, home.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("port       " + sim.port()), std::string::npos) << run.out;
  EXPECT_EQ(runOrvdome({"port"}, home.path()).out, sim.port() + "\n");
  EXPECT_EQ(runOrvdome({"--port", "/dev/ttyUSB7", "port"}, home.path()).out,
            "/dev/ttyUSB7 (this run; stored: " + sim.port() + ")\n");
}

// Bad command lines: exit 1 with one message naming the program, and nothing sent to the
// controller (the trace of the run holds no write).
// A port another orvdome holds (here a watch) is refused at once with the holder named,
// over TCP as over a pseudo-terminal, instead of a wait for replies that never come.
TEST(OrvdomeEndToEnd, APortInUseNamesItsHolder) {
  for (const std::vector<std::string>& simArgs :
       {std::vector<std::string>{"--listen"}, std::vector<std::string>{}}) {
    ChildHome home;
    SimProcess sim(with(simArgs, kFast), home.path());
    ChildProcess watch(orvdomeCommand({"--port", sim.port(), "watch"}, home.path()), home.path());
    ASSERT_TRUE(watch.waitForOutput("az", Milliseconds(10000))) << watch.err();

    const RunResult run = runOrvdome({"--port", sim.port(), "status"}, home.path());

    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err.rfind("orvdome: cannot link: the dome on " + sim.port() +
                                " is in use by orvdome (process ",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
}

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The claim files in `home`, with what they say ("PROGRAM PID").
std::vector<std::string> claimsIn(const std::filesystem::path& home) {
  std::vector<std::string> claims;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(home / "orvdome", ignored)) {
    std::ifstream file(entry.path());
    std::string line;
    if (std::getline(file, line)) claims.push_back(line);
  }
  return claims;
}

// One of our programs, started to link to `port` and hold it: "orvdome" (a watch),
// "orvdome-alpaca" (a client set Connected) or "orvdome-settings" (its dialog open). Null,
// with the failure added, when it did not link.
std::unique_ptr<ChildProcess> startHolder(const std::string& program, const std::string& port,
                                          const ChildHome& home) {
  const std::string settings = home.file("settings.ini");
  std::unique_ptr<ChildProcess> holder;
  if (program == "orvdome") {
    holder = std::make_unique<ChildProcess>(orvdomeCommand({"--port", port, "watch"}, home.path()),
                                            home.path());
    if (!holder->waitForOutput(" az ", Milliseconds(10000))) holder.reset();
  }
#ifdef ORVDOME_ALPACA
  if (program == "orvdome-alpaca") {
    holder = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVDOME_ALPACA, "--port", port, "--settings", settings,
                                 "--http", "127.0.0.1:0", "--discovery", "off"},
        home.path());
    std::string url;
    const std::string scheme = "http://127.0.0.1:";
    if (!holder->readLine(url, Milliseconds(10000)) || url.rfind(scheme, 0) != 0) {
      ADD_FAILURE() << "orvdome-alpaca did not serve: " << url << holder->err();
      return nullptr;
    }
    httplib::Client client("127.0.0.1", std::atoi(url.c_str() + scheme.size()));
    client.set_read_timeout(20, 0);
    const auto answer = client.Put("/api/v1/dome/0/connected", "Connected=True",
                                   "application/x-www-form-urlencoded");
    if (!answer || answer->body.find("\"ErrorNumber\":0,") == std::string::npos) holder.reset();
  }
#endif
#ifdef ORVDOME_SETTINGS
  if (program == "orvdome-settings") {
    test::SavedVariable platform("QT_QPA_PLATFORM");
    test::setVariable("QT_QPA_PLATFORM", "offscreen");
    holder = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVDOME_SETTINGS, "--port", port, "--settings", settings},
        home.path());
    const std::string claim = "orvdome-settings " + std::to_string(holder->pid());
    bool claimed = false;
    for (int look = 0; look < 200 && !claimed; ++look) {
      const std::vector<std::string> claims = claimsIn(home.path());
      claimed = std::find(claims.begin(), claims.end(), claim) != claims.end();
      if (!claimed) std::this_thread::sleep_for(Milliseconds(50));
    }
    if (!claimed) holder.reset();
  }
#endif
  if (!holder) ADD_FAILURE() << program << " did not link to " << port;
  return holder;
}

// The programs this build has.
std::vector<std::string> builtHolders() {
  std::vector<std::string> programs = {"orvdome"};
#ifdef ORVDOME_ALPACA
  programs.push_back("orvdome-alpaca");
#endif
#ifdef ORVDOME_SETTINGS
  programs.push_back("orvdome-settings");
#endif
  return programs;
}

// Every host of ours claims the port it links to, with its name: another one refused that
// port says which program holds it, at once, before the port is opened.
TEST(OrvdomeEndToEnd, EveryHostHoldingAPortIsNamedToTheOthers) {
  for (const std::string& holding : builtHolders()) {
    SCOPED_TRACE(holding);
    ChildHome home;
    SimProcess sim(with({"--listen"}, kFast), home.path());
    const std::unique_ptr<ChildProcess> holder = startHolder(holding, sim.port(), home);
    if (!holder) continue;
    const std::string inUse = "the dome on " + sim.port() + " is in use by " + holding +
                              " (process " + std::to_string(holder->pid()) + ")";

    const std::string trace = home.file("refused.trace");
    const RunResult run =
        runOrvdome({"--port", sim.port(), "--trace", trace, "status"}, home.path());
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_EQ(run.err, "orvdome: cannot link: " + inUse + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fileText(trace).find(" OPEN "), std::string::npos) << "the port was opened";

#ifdef ORVDOME_SETTINGS
    if (holding != "orvdome-settings") {
      test::SavedVariable platform("QT_QPA_PLATFORM");
      test::setVariable("QT_QPA_PLATFORM", "offscreen");
      ChildProcess settings(
          {ORVDOME_SETTINGS, "--port", sim.port(), "--settings", home.file("settings.ini")},
          home.path());
      EXPECT_EQ(settings.wait(Milliseconds(20000)), 2) << settings.err();
      // The first line: a sanitized build's leak checker may add its summary after it.
      EXPECT_EQ(settings.err().rfind("error: cannot link: " + inUse + "\n", 0), 0u)
          << settings.err();
    }
#endif
  }
}

#ifdef ORVDOME_ALPACA
// `orvdome abort` never ends a server to stop the dome: the server's clients would lose it.
// It says who holds the port and how to stop the dome there; the server goes on, linked,
// with its slew, until its own abortslew stops it.
TEST(OrvdomeEndToEnd, AbortLeavesAServerRunningAndSaysHowToStopTheDomeThere) {
  ChildHome home;
  SimProcess sim({"--listen"}, home.path());  // at the real speed: the slew takes a while
  std::unique_ptr<ChildProcess> server = startHolder("orvdome-alpaca", sim.port(), home);
  ASSERT_NE(server, nullptr);
  const std::vector<std::string> claims = claimsIn(home.path());
  ASSERT_EQ(claims, std::vector<std::string>{"orvdome-alpaca " + std::to_string(server->pid())});
  // The server's port, from the first line it printed.
  const int http = std::atoi(server->out().c_str() + std::string("http://127.0.0.1:").size());
  httplib::Client client("127.0.0.1", http);
  client.set_read_timeout(20, 0);
  const auto put = [&client](const std::string& member, const std::string& body) {
    const auto answer = client.Put("/api/v1/dome/0/" + member, body,
                                   "application/x-www-form-urlencoded");
    return answer ? answer->body : std::string("no answer");
  };
  ASSERT_NE(put("slewtoazimuth", "Azimuth=300").find("\"ErrorNumber\":0,"), std::string::npos);
  bool moving = false;
  for (int look = 0; look < 100 && !moving; ++look) {
    moving = sim.state()["moving"] == "1";
    if (!moving) std::this_thread::sleep_for(Milliseconds(50));
  }
  ASSERT_TRUE(moving);

  const RunResult abort = runOrvdome({"--port", sim.port(), "abort"}, home.path());

  EXPECT_EQ(abort.exitCode, 2) << abort.out << abort.err;
  EXPECT_EQ(abort.err, "orvdome: abort: the dome on " + sim.port() +
                           " is in use by orvdome-alpaca (process " +
                           std::to_string(server->pid()) +
                           "): stop the dome there with its abortslew (the Alpaca client's "
                           "abort, or PUT /api/v1/dome/0/abortslew); it is not asked to end, as "
                           "it serves its clients\n");
  const auto connected = client.Get("/api/v1/dome/0/connected");
  ASSERT_TRUE(connected) << "the server no longer answers";
  EXPECT_NE(connected->body.find("\"Value\":true"), std::string::npos) << connected->body;
  EXPECT_EQ(sim.state()["moving"], "1") << "the slew was not the abort's to end";

  EXPECT_NE(put("abortslew", "").find("\"ErrorNumber\":0,"), std::string::npos);
  EXPECT_EQ(sim.state()["moving"], "0");
  server->signal(SIGTERM);
  EXPECT_EQ(server->wait(Milliseconds(10000)), 0) << server->err();
}
#endif

#ifdef ORVDOME_ALPACA
// A second orvdome-alpaca on the address one serves does not start: it prints no address,
// says the address is in use and exits 2, and the first goes on serving.
TEST(OrvdomeEndToEnd, ASecondAlpacaServerOnAnAddressInUseDoesNotStart) {
  ChildHome home;
  const std::vector<std::string> server = {ORVDOME_ALPACA, "--settings", home.file("settings.ini"),
                                           "--discovery", "off", "--http"};
  ChildProcess first(with(server, {"127.0.0.1:0"}), home.path());
  std::string url;
  ASSERT_TRUE(first.readLine(url, Milliseconds(10000))) << first.err();
  const std::string address = url.substr(std::string("http://").size(),
                                         url.size() - std::string("http://").size() - 1);

  ChildProcess second(with(server, {address}), home.path());

  EXPECT_EQ(second.wait(Milliseconds(10000)), 2);
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(second.err(), "orvdome-alpaca: the address " + address +
                              " is in use: another program (another orvdome-alpaca?) serves "
                              "there; give another with --http HOST:PORT\n");
  httplib::Client client("http://" + address);
  client.set_read_timeout(10, 0);
  const auto answer = client.Get("/management/apiversions");
  ASSERT_TRUE(answer) << "the first server no longer answers";
  EXPECT_EQ(answer->status, 200);
}
#endif

#ifdef ORVDOME_SETTINGS
// orvdome-settings is one person's dialog, as orvdome is one person's run: abort asks it to
// stop as Ctrl-C would (its dialog cancelled, the dome told to stop), then stops the dome.
TEST(OrvdomeEndToEnd, AbortAsksAnOpenSettingsDialogToStopAsCtrlCWould) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  std::unique_ptr<ChildProcess> dialog = startHolder("orvdome-settings", sim.port(), home);
  ASSERT_NE(dialog, nullptr);

  const RunResult abort = runOrvdome({"--port", sim.port(), "abort"}, home.path());

  EXPECT_EQ(abort.exitCode, 0) << abort.out << abort.err;
  EXPECT_NE(abort.out.find("abort: asked orvdome-settings (process " +
                           std::to_string(dialog->pid()) + "), linked to " + sim.port() +
                           ", to stop\n"),
            std::string::npos)
      << abort.out;
  EXPECT_NE(abort.out.find("abort: done, az "), std::string::npos) << abort.out;
  EXPECT_EQ(dialog->wait(Milliseconds(10000)), 130) << dialog->err();
}
#endif

// A network port that cannot be linked to is a bad value: told at once, exit 1, no link tried.
TEST(OrvdomeEndToEnd, ABadNetworkPortNameIsAUsageError) {
  ChildHome home;
  for (const char* name : {"TCP:127.0.0.1:PORT", "TCP:127.0.0.1:70000", "TCP:127.0.0.1:0",
                           "TCP::2323", "TCP:127.0.0.1"}) {
    const RunResult run = runOrvdome({"--port", name, "status"}, home.path());
    EXPECT_EQ(run.exitCode, 1) << name << run.err;
    EXPECT_EQ(run.err, std::string("orvdome: --port: '") + name +
                           "' is not TCP:HOST:PORT with a port from 1 to 65535\n")
        << name;
  }
}

TEST(OrvdomeEndToEnd, BadCommandLinesExitWithTheUsageCodeAndSendNothing) {
  ChildHome home;
  SimProcess sim({"--listen"}, home.path());
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"goto", "400"}, "orvdome: AZ: '400' is not an azimuth from 0 to 360 degrees\n"},
      {{"goto", "nan"}, "orvdome: AZ: 'nan' is not an azimuth from 0 to 360 degrees\n"},
      {{"sync", "nan"}, "orvdome: AZ: 'nan' is not an azimuth from 0 to 360 degrees\n"},
      {{"goto"}, "orvdome: AZ is required\n"},
      {{"port", "TCP:dome:"}, "orvdome: port: 'TCP:dome:' is not TCP:HOST:PORT"},
      {{"frobnicate"}, "orvdome: unknown command 'frobnicate' (commands: info, status, watch,"},
      {{}, "orvdome: a command is required (commands: info,"},
      {{"--timeout", "0", "home"}, "orvdome: --timeout takes a number from 1 to 86400, not '0'\n"},
      {{"settings", "--set", "noSuchControl=1"},
       "orvdome: settings --set: the settings dialog has no control noSuchControl\n"},
      {{"settings", "--set", "homePosition=twelve"},
       "orvdome: settings --set: homePosition (Home position (°)) takes a number such as 12.5, "
       "not 'twelve'\n"},
      {{"settings", "--set", "homeOnPark"},
       "orvdome: settings --set: 'homeOnPark' is not CONTROL=VALUE\n"},
      {{"settings", "--set", "homePosition=1e300"},
       "orvdome: settings --set: homePosition (Home position (°)) takes a number such as 12.5, "
       "not '1e300'\n"},
      {{"settings", "--set", "homePosition=400"},
       "orvdome: settings --set: homePosition (Home position (°)) takes 0.00 to 359.99°, not "
       "400\n"},
      {{"settings", "--set", "ticksPerRev=-7"},
       "orvdome: settings --set: ticksPerRev (Steps per revolution) takes 0 to 2147483647, not "
       "-7\n"},
      {{"settings", "--set", "comboBox=9"},
       "orvdome: settings --set: comboBox (Action on rain) is a list of 0 Do nothing, 1 Close "
       "shutter, 2 Close shutter and park: give an entry's number or text, not '9'\n"},
      {{"settings", "--set", "IPAddress=10.0.0.5"},
       "orvdome: settings --set: IPAddress (IP address) is applied by its own button, not by "
       "OK: add --press pushButton_5 (\"Apply network settings\"). OK applies homeOnPark, "},
      {{"settings", "--set", "panID=1A2B"},
       "orvdome: settings --set: panID (PAN ID (hex)) is applied by its own button, not by OK: "
       "add --press pushButton_2 (\"Set PAN ID\")"},
      {{"settings", "--set", "filePath=/x"},
       "orvdome: settings --set: filePath (The rain status file) is a label and takes no value. "
       "OK applies homeOnPark, "},
      {{"settings", "--set", "checkBox_3=1"},
       "orvdome: settings --set: checkBox_3 (Close shutter before park) is not applied by the "
       "dialog. OK applies homeOnPark, "},
      {{"settings", "--press", "Frobnicate"},
       "orvdome: settings --press: the dialog has no button \"Frobnicate\"; its buttons: "
       "\"Calibrate\" (pushButton), "},
  };
  for (const Case& c : cases) {
    const std::string trace = home.file("run.trace");
    std::filesystem::remove(trace);
    const RunResult run =
        runOrvdome(with({"--port", sim.port(), "--trace", trace}, c.args), home.path());
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << c.message;
    EXPECT_EQ(run.out, "");
    std::ifstream recorded(trace);
    const std::string calls((std::istreambuf_iterator<char>(recorded)),
                            std::istreambuf_iterator<char>());
    EXPECT_EQ(calls.find(" TX "), std::string::npos) << calls;
  }
}

// A settings file that cannot be used is told once, with its path and the reason, exit 5,
// before anything is linked; a failed link to the port nobody chose says how to choose one.
TEST(OrvdomeEndToEnd, UnusableSettingsFileAndUnchosenPortAreToldAsSuch) {
  ChildHome home;
  std::filesystem::create_directories(home.file("folder.ini"));
  std::ofstream(home.file("plain")) << "not a folder\n";
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
      {{"--settings", home.file("folder.ini"), "status"}, 5,
       "orvdome: the settings file " + home.file("folder.ini") +
           " cannot be used: it is a folder, not a file\n"},
      {{"--settings", home.file("folder.ini"), "--port", "TCP:127.0.0.1:1", "status"}, 5,
       "orvdome: the settings file " + home.file("folder.ini") +
           " cannot be used: it is a folder, not a file\n"},
      {{"--settings", home.file("plain/settings.ini"), "port", "/dev/ttyUSB0"}, 5,
       "orvdome: the settings file " + home.file("plain/settings.ini") +
           " cannot be used: its folder cannot be made: " + home.file("plain") + " is a file\n"},
      {{"--settings", home.file("plain/settings.ini"), "settings", "--no-link", "--set",
        "homeOnPark=1"},
       5, "orvdome: the settings file " + home.file("plain/settings.ini") + " cannot be used: "},
      {{"status"}, 2,
       "orvdome: no port is stored yet: choose one with 'orvdome port /dev/ttyUSB0' (kept), or "
       "give --port NAME for one run (a serial device, or TCP:HOST:PORT)\n"},
  };
  for (const Case& c : cases) {
    // The settings file of each case, not the test's own.
    std::vector<std::string> argv = {ORVDOME_CLI, "--plugin", ORVDOME_PLUGIN_PATH};
    if (c.args.front() != "--settings") argv.insert(argv.end(), {"--settings", home.file("s.ini")});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess run(argv, home.path());
    const int exitCode = run.wait(Milliseconds(25000));
    SCOPED_TRACE(run.err());
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_NE(run.err().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(std::count(run.err().begin(), run.err().end(), '\n'), c.exitCode == 5 ? 1 : 2);
  }
}

#ifdef ORVDOME_SETTINGS
// Qt takes a --plugin of its own: orvdome-settings' must still name the plug-in it loads.
TEST(OrvdomeEndToEnd, SettingsDialogLoadsThePluginItIsGiven) {
  ChildHome home;
  test::SavedVariable platform("QT_QPA_PLATFORM");
  test::setVariable("QT_QPA_PLATFORM", "offscreen");
  const std::string missing = home.file("missing/libOrvDome.so");
  const struct {
    std::vector<std::string> plugin;
    int exitCode;
    std::string firstLine;
  } cases[] = {
      {{"--plugin", missing}, 5, "error: the plug-in file " + missing + " does not exist\n"},
      {{"--plugin=" + missing}, 5, "error: the plug-in file " + missing + " does not exist\n"},
      {{"--plugin"}, 1, "error: --plugin needs a value\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {ORVDOME_SETTINGS, "--settings", home.file("s.ini"),
                                     "--simulator"};
    argv.insert(argv.end(), c.plugin.begin(), c.plugin.end());
    ChildProcess run(argv, home.path());
    EXPECT_EQ(run.wait(Milliseconds(20000)), c.exitCode) << run.err();
    const std::string& err = run.err();
    // Qt may warn first (no XDG_RUNTIME_DIR); a sanitized build may add a summary after.
    EXPECT_NE(err.find(c.firstLine), std::string::npos) << err;
  }
}
#endif

TEST(OrvdomeEndToEnd, QuietShowsTheResultAlone) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  const RunResult run = runOrvdome({"-q", "--port", sim.port(), "goto", "123.4"}, home.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.rfind("goto 123.4: done", 0), 0u) << run.out;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

// watch notices a controller that stopped answering: it shows no made-up reading, says the
// link is lost and exits non-zero within a few seconds.
TEST(OrvdomeEndToEnd, WatchSaysTheLinkIsLostWhenTheControllerFallsSilent) {
  ChildHome home;
  SimProcess sim(kFast, home.path());
  ChildProcess watch(orvdomeCommand({"--port", sim.port(), "watch", "--interval", "0.2"},
                                    home.path()),
                     home.path());
  ASSERT_TRUE(watch.waitForOutput(" s  az ", Milliseconds(10000))) << watch.err();
  ASSERT_EQ(sim.command("fault silence 1"), "ok");

  EXPECT_EQ(watch.wait(Milliseconds(15000)), 3) << watch.out() << watch.err();
  EXPECT_NE(watch.out().find("no reply from the controller"), std::string::npos) << watch.out();
  EXPECT_NE(watch.err().find("orvdome: watch: the link to the dome on " + sim.port() +
                             " is lost: the controller does not answer: no reply for "),
            std::string::npos)
      << watch.err();
}


// status reads the azimuth once; when that reply is lost it says the shown azimuth is stale
// and exits non-zero instead of printing an old number as if it were current.
TEST(OrvdomeEndToEnd, StatusWithALostAzimuthReplySaysItIsStale) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  ReplyRelay relay(sim.port(), "g#");
  ASSERT_FALSE(relay.port().empty());

  const RunResult run = runOrvdome({"--port", relay.port(), "status"}, home.path());

  EXPECT_TRUE(relay.ate());
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("(stale: no reply from the controller)"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("orvdome: status: no reply from the controller"), std::string::npos)
      << run.err;
}

// A value the dialog could not read while it filled is not written back on OK: the
// controller's own value stays, whether the shutter's radio is gone or one reply was lost.
TEST(OrvdomeEndToEnd, SettingsOkLeavesTheValuesThatCouldNotBeReadAsTheyWere) {
  struct Case {
    const char* name;
    const char* lostReply;  // the first reply to this request is lost; null: the radio drops
    std::vector<const char*> unchanged;
  };
  const Case cases[] = {
      {"radio dropped", nullptr, {"shutter_speed", "shutter_accel", "watchdog_ms"}},
      {"speed reply lost", "r#", {"speed"}},
      {"steps reply lost", "t#", {"steps_per_rev"}},
  };
  for (const Case& c : cases) {
    ChildHome home;
    SimProcess sim(with({"--listen"}, kFast), home.path());
    std::unique_ptr<ReplyRelay> relay;
    if (c.lostReply)
      relay = std::make_unique<ReplyRelay>(sim.port(), c.lostReply);
    else
      EXPECT_EQ(sim.command("radio drop").rfind("ok", 0), 0u) << c.name;
    const std::string port = relay ? relay->port() : sim.port();
    const auto before = sim.state();

    const RunResult run =
        runOrvdome({"--port", port, "settings", "--set", "homePosition=13"}, home.path());

    EXPECT_EQ(run.exitCode, 0) << c.name << run.out << run.err;
    EXPECT_NE(run.out.find("settings applied"), std::string::npos) << c.name << run.out;
    if (relay) {
      EXPECT_TRUE(relay->ate()) << c.name;
    }
    const auto after = sim.state();
    EXPECT_EQ(after.at("home_az"), "13.00") << c.name;
    for (const char* key : c.unchanged)
      EXPECT_EQ(after.at(key), before.at(key)) << c.name << ": " << key;
  }
}

// A write that got no answer is told by name, with exit 3, never as "settings applied".
TEST(OrvdomeEndToEnd, SettingsWriteWithoutAnAnswerIsToldByName) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  ReplyRelay relay(sim.port(), "i13");

  const RunResult run =
      runOrvdome({"--port", relay.port(), "settings", "--set", "homePosition=13"}, home.path());

  EXPECT_TRUE(relay.ate());
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_EQ(run.out.find("settings applied"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("orvdome: settings: the controller did not answer 1 of the 12 settings "
                         "writes: homePosition\n"),
            std::string::npos)
      << run.err;
}

// A network link that breaks during a goto is told as such, with the dome perhaps still
// turning, never with the plug-in's words for a stop it did not see.
TEST(OrvdomeEndToEnd, ALinkLostDuringAGotoSaysTheDomeMayStillMove) {
  ChildHome home;
  SimProcess sim({"--listen"}, home.path());  // at the real speed: the goto is still on
  const auto relay = ReplyRelay::closingOn(sim.port(), "m#");

  const RunResult run = runOrvdome({"--port", relay->port(), "goto", "300"}, home.path());

  EXPECT_TRUE(relay->ate());
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("was lost"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; the dome may still be moving"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("the plug-in reported"), std::string::npos) << run.err;
  EXPECT_EQ(sim.state().at("moving"), "1") << "the words are true: it still turns";
}

// Replies garbled on the line make a goto miss its window: the garbling is told first.
TEST(OrvdomeEndToEnd, GarbledRepliesAreToldBeforeTheMotionsOwnWords) {
  ChildHome home;
  SimProcess sim({"--listen"}, home.path());  // at the real speed: far from the target
  ReplyRelay relay(sim.port(), "m#", "M1#", /*everyOne=*/true);  // the wrong reply code

  const RunResult run = runOrvdome({"--port", relay.port(), "goto", "300"}, home.path());

  EXPECT_TRUE(relay.ate());
  EXPECT_EQ(run.exitCode, 3) << run.err;
  EXPECT_NE(run.err.find("goto 300.0: the controller's replies were garbled: "), std::string::npos)
      << run.err;
}

// A garbled firmware reply is no refused firmware: the link's words say so first.
TEST(OrvdomeEndToEnd, AGarbledFirmwareReplyIsToldAsGarbled) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  ReplyRelay relay(sim.port(), "v#", "V2.645#", /*everyOne=*/true);

  const RunResult run = runOrvdome({"--port", relay.port(), "status"}, home.path());

  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_NE(run.err.find(": the controller's replies were garbled: "), std::string::npos)
      << run.err;
}

// An at-home reply that only begins with a digit is garbled, never home: a find home is not
// taken as done where the dome stands, nor the dome synced to the home azimuth there.
TEST(OrvdomeEndToEnd, HomeWithAGarbledAtHomeReplyFails) {
  ChildHome home;
  SimProcess sim(with({"--listen", "--az", "90"}, kFast), home.path());
  ReplyRelay relay(sim.port(), "z#", "z2x#", /*everyOne=*/true);

  const RunResult run = runOrvdome({"--port", relay.port(), "home"}, home.path());

  EXPECT_TRUE(relay.ate());
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_EQ(run.out.find("find home: done"), std::string::npos) << run.out;
}

// A shutter state that only begins with a digit is garbled: the opening fails instead of
// reporting a shutter that stands part-way as open.
TEST(OrvdomeEndToEnd, OpenWithAGarbledShutterStateFails) {
  for (const char* garbled : {"M0x#", "M-0#"}) {
    ChildHome home;
    SimProcess sim(with({"--listen"}, kFast), home.path());
    ReplyRelay relay(sim.port(), "M#", garbled, /*everyOne=*/true);

    const RunResult run = runOrvdome({"--port", relay.port(), "open"}, home.path());

    EXPECT_TRUE(relay.ate()) << garbled;
    EXPECT_EQ(run.exitCode, 3) << garbled << run.out << run.err;
    EXPECT_EQ(run.out.find("open: done"), std::string::npos) << garbled << run.out;
  }
}

// OK sends every value the dialog shows: a reply lost while it filled would send a 0 for that
// setting. A lost reply to the steps-per-turn query makes the fills differ: the dialog is
// read again, OK goes out only with what the controller holds, and the change is made.
TEST(OrvdomeEndToEnd, SettingsSetPressesOkOnlyWhenTheDialogShowsWhatWasRead) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  const std::string stepsBefore = sim.state()["steps_per_rev"];
  ASSERT_NE(stepsBefore, "");
  ASSERT_NE(stepsBefore, "0");
  ReplyRelay relay(sim.port(), "t#");  // the first reply to the steps query is lost
  ASSERT_FALSE(relay.port().empty());

  const RunResult run = runOrvdome(
      {"--port", relay.port(), "settings", "--set", "homePosition=12.5"}, home.path());

  EXPECT_TRUE(relay.ate());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  auto state = sim.state();
  EXPECT_EQ(state["home_az"], "12.50");
  EXPECT_EQ(state["steps_per_rev"], stepsBefore) << "a lost reply was sent back as a value";
}

// The commands that end in a line on standard output and a state of the simulated dome.
struct CommandCase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> command;
  int exitCode;
  const char* out;  // a line the output holds
  const char* err;  // a line the error stream holds, or null for an empty one
  const char* stateKey;  // a number of the simulator's state afterwards, or null
  double stateValue;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class OrvdomeCommands : public testing::TestWithParam<CommandCase> {};

TEST_P(OrvdomeCommands, PrintTheirResultAndLeaveTheDomeAsTold) {
  const CommandCase& c = GetParam();
  ChildHome home;
  SimProcess sim(c.simArgs, home.path());

  const RunResult run = runOrvdome(with({"--port", sim.port()}, c.command), home.path());

  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
  if (c.err) {
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
  } else {
    EXPECT_EQ(run.err, "");
  }
  if (c.stateKey) {
    const auto state = sim.state();
    EXPECT_NEAR(number(state, c.stateKey), c.stateValue, 0.01) << c.stateKey;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, OrvdomeCommands,
    testing::Values(
        CommandCase{"Sync", kFast, {"sync", "42.5"}, 0, "sync 42.50: done, az 42.5\n", nullptr,
                    "az", 42.5},
        CommandCase{"Abort", kFast, {"abort"}, 0, "abort: done, az 180.0\n", nullptr, "moving", 0},
        CommandCase{"Info", kFast, {"info"}, 0,
                    "driver     Orv-Dome Dome Controller X2 plugin by Tarmelin, version 1.26\n"
                    "device     Orv-Dome (Orv-Dome Dome Controller)\n",
                    nullptr, nullptr, 0},
        // Ended by its own bound, with a reading on each line.
        CommandCase{"WatchFor", kFast, {"watch", "--for", "1", "--interval", "0.3"}, 0,
                    " s  az 180.00  shutter closed\n", nullptr, nullptr, 0},
        // At the real speed a 120° turn takes longer than the bound: exit 4, the dome stopped.
        CommandCase{"MotionTimeOut", {}, {"--timeout", "1", "goto", "300"}, 4, "goto 300.0 ...",
                    "orvdome: goto 300.0: not finished after 1 s: the dome was stopped\n",
                    "moving", 0}),
    [](const testing::TestParamInfo<CommandCase>& p) { return p.param.name; });

// The files that claim a port for the run linked to it, in `folder`.
std::vector<std::string> claimFiles(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    if (entry.path().filename().string().rfind("link-", 0) == 0)
      names.push_back(entry.path().filename().string());
  return names;
}

// Without XDG_RUNTIME_DIR a run claims its port in the settings folder; the claim goes with
// the run, so no file is left per port ever used (a demo's own ports included).
TEST(OrvdomeEndToEnd, APortClaimIsRemovedWhenItsRunEnds) {
  ChildHome home;
  SimProcess sim(kFast, home.path());
  const std::filesystem::path folder = home.file("config/orvdome");
  {
    ChildProcess watch(
        orvdomeCommand({"--port", sim.port(), "watch", "--for", "30", "--interval", "0.2"},
                       home.path()),
        home.path(), {"XDG_RUNTIME_DIR"});
    ASSERT_TRUE(watch.waitForOutput("az 180.00", Milliseconds(10000))) << watch.err();
    EXPECT_EQ(claimFiles(folder).size(), 1u) << "the watch holds its port";
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(Milliseconds(10000)), 0) << "a watch ends by Ctrl-C: " << watch.err();
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--port", sim.port(), "status"},
        std::vector<std::string>{"demo", "--time-scale", "200"}}) {
    ChildProcess run(orvdomeCommand(args, home.path()), home.path(), {"XDG_RUNTIME_DIR"});
    EXPECT_EQ(run.wait(Milliseconds(25000)), 0) << args.front() << ": " << run.err();
  }
  EXPECT_EQ(claimFiles(folder), std::vector<std::string>{}) << "left in " << folder;
}

// One file with what a bug report needs: versions, info, the settings without secrets, a
// status reading with its wire trace, the system; also when the controller does not answer.
TEST(OrvdomeEndToEnd, ReportGathersWhatABugReportNeedsIntoOneFile) {
  if (!std::string(ORVDOME_TEST_EMULATOR).empty())
    GTEST_SKIP() << "the report starts the other programs natively";
  ChildHome home;
  // Over TCP: the name of a pseudo-terminal whose simulator is gone may soon be another
  // program's terminal, and the report's link would write into it.
  SimProcess sim(with({"--listen"}, kFast), home.path());
  ASSERT_EQ(runOrvdome({"port", sim.port()}, home.path()).exitCode, 0);
  {
    std::ofstream settings(home.file("settings.ini"), std::ios::app);
    settings << "[Orv-Dome Alpaca]\nApiToken=abc123secret\nUniqueID=42\n";
  }
  const std::string file = home.file("report.txt");
  const RunResult run = runOrvdome({"report", file}, home.path(), Milliseconds(60000));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "report written to " + file +
                         ": attach it to the bug report (it holds no secret settings)\n");
  const std::string report = fileText(file);
  for (const std::string& piece :
       {std::string("orvdome    ") + ORVDOME_PROJECT_VERSION + " (",
        std::string("orvdome-sim: orvdome-sim ") + ORVDOME_PROJECT_VERSION,
        std::string("driver     Orv-Dome Dome Controller X2 plugin by Tarmelin, version ") +
            ORVDOME_PROJECT_VERSION,
        "port       " + sim.port() + "\n", std::string("PortName=") + sim.port() + "\n",
        std::string("ApiToken=(left out)\n"), std::string("UniqueID=42\n"),
        std::string("firmware   2.645\n"), std::string("TX \"v#\""),
        std::string("RX \"v2.645#\""), std::string("\nmachine    "),
        std::string("\nsystem     ")})
    EXPECT_NE(report.find(piece), std::string::npos) << piece << "\n" << report;
  EXPECT_EQ(report.find("abc123secret"), std::string::npos) << report;

  // A controller that is gone: the report is still written, and tells the failed link.
  sim.kill();
  const RunResult gone = runOrvdome({"report", file}, home.path(), Milliseconds(60000));
  EXPECT_EQ(gone.exitCode, 0) << gone.err;
  EXPECT_NE(fileText(file).find("orvdome: cannot link to the dome on " + sim.port()),
            std::string::npos)
      << fileText(file);
  EXPECT_NE(fileText(file).find("(exit 2)"), std::string::npos) << fileText(file);

  const RunResult folder = runOrvdome({"report", home.path().string()}, home.path());
  EXPECT_EQ(folder.exitCode, 5);
  EXPECT_EQ(folder.err, "orvdome: report: " + home.path().string() + " is a folder; name a file\n");
}

// The README's first command: a whole simulated night, every step done, no file left behind.
TEST(OrvdomeEndToEnd, DemoRunsTheNightAndKeepsItsSettingsToItself) {
  ChildHome home;
  const RunResult run = runOrvdome({"demo", "--time-scale", "200"}, home.path());

  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  for (const char* step : {"unpark: done", "open: done", "goto 90.0: done", "goto 270.0: done",
                           "sync 270.00: done, az 270.0", "find home: done", "close: done",
                           "park: done", "unlink: done", "\nSummary\n", "  total "})
    EXPECT_NE(run.out.find(step), std::string::npos) << step << "\n" << run.out;
  EXPECT_EQ(run.out.find(" failed"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists(home.file("settings.ini")))
      << "the demo wrote into the user's settings file";

  // --verbose adds the simulator's log of every request and reply.
  const RunResult verbose = runOrvdome({"demo", "--time-scale", "200", "--verbose"}, home.path());
  EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("orvdome-sim: request v# -> v2.645#\n"), std::string::npos)
      << verbose.err;
}

// Every program of ours answers --version alike, without a screen, a port or a settings file.
TEST(OrvdomeEndToEnd, EveryProgramPrintsItsVersion) {
  ChildHome home;
  std::vector<std::pair<std::string, std::string>> programs = {{ORVDOME_CLI, "orvdome"},
                                                               {ORVDOME_SIM, "orvdome-sim"}};
#ifdef ORVDOME_SETTINGS
  programs.emplace_back(ORVDOME_SETTINGS, "orvdome-settings");
#endif
  for (const auto& [path, name] : programs) {
    SCOPED_TRACE(name);
    ChildProcess child({path, "--version"}, home.path());
    EXPECT_EQ(child.wait(Milliseconds(10000)), 0);
    EXPECT_EQ(child.out(), name + " " + ORVDOME_PROJECT_VERSION + "\n");
    EXPECT_EQ(child.err(), "");
  }
}

}  // namespace
}  // namespace orv::e2e
