// orvdome as a user runs it: the built program loads the built plug-in, which talks through
// the real serial or TCP service to orvdome-sim in a process of its own.
#include <gtest/gtest.h>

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
#include <sstream>

#include "child_process.h"

namespace orv::e2e {
namespace {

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
// SIGTERM, a closed terminal (SIGHUP) and a closed output (0 here: the reading end of its
// standard output closed, as `| head -n 1` does, so that its next line raises SIGPIPE).
class OrvdomeEnding : public OrvdomeLongGoto, public testing::WithParamInterface<int> {};

TEST_P(OrvdomeEnding, StopsTheDomeAndExitsWith130) {
  waitUntilUnderWay();
  if (GetParam() == 0) {
    host.closeOutput();
  } else {
    host.signal(GetParam());
  }

  EXPECT_EQ(host.wait(Milliseconds(5000)), 130) << host.err();
  EXPECT_NE(host.err().find("interrupted: the dome was stopped"), std::string::npos)
      << host.err();
  const auto state = sim.state();
  EXPECT_EQ(state.at("moving"), "0");
  EXPECT_LT(number(state, "az"), 299);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrvdomeEnding, testing::Values(SIGINT, SIGTERM, SIGHUP, 0),
                         [](const testing::TestParamInfo<int>& how) {
                           switch (how.param) {
                             case SIGINT: return std::string("CtrlC");
                             case SIGTERM: return std::string("Sigterm");
                             case SIGHUP: return std::string("ClosedTerminal");
                           }
                           return std::string("ClosedOutput");
                         });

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

TEST(OrvdomeEndToEnd, SettingsSendTheHomePositionAndShowTheDialog) {
  ChildHome home;
  SimProcess sim(kFast, home.path());

  const RunResult run =
      runOrvdome({"--port", sim.port(), "settings", "--set", "homePosition=12.5"}, home.path());

  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(sim.state()["home_az"], "12.50");
  EXPECT_NE(run.out.find("shutterPresent"), std::string::npos);
  EXPECT_NE(run.out.find("Shutter present"), std::string::npos);
  EXPECT_NE(run.out.find("set homePosition to 12.5"), std::string::npos) << run.out;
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
  EXPECT_NE(run.out.find("set panID to 1A2B\n"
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

TEST(OrvdomeEndToEnd, PortOverrideLeavesTheStoredPortAndPortStoresIt) {
  ChildHome home;
  SimProcess sim(kFast, home.path());

  ASSERT_EQ(runOrvdome({"--port", sim.port(), "status"}, home.path()).exitCode, 0);
  EXPECT_EQ(runOrvdome({"port"}, home.path()).out, "/dev/cu.Bluetooth-Incoming-Port\n");

  ASSERT_EQ(runOrvdome({"port", sim.port()}, home.path()).exitCode, 0);
  const RunResult run = runOrvdome({"status"}, home.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("port       " + sim.port()), std::string::npos) << run.out;
}

// Bad command lines: exit 1 with one message naming the program, and nothing sent to the
// controller (the trace of the run holds no write).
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
      {{"frobnicate"}, "orvdome: unknown command 'frobnicate' (commands: info, status, watch,"},
      {{}, "orvdome: a command is required (commands: info,"},
      {{"--timeout", "0", "home"}, "orvdome: --timeout: "},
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

// A TCP relay between orvdome and the simulator that swallows the controller's reply to the
// first request of one letter, as a line that loses one reply would.
class ReplyEatingRelay {
 public:
  ReplyEatingRelay(const std::string& simPort, char letter) : letter_(letter) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    port_ = "TCP:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    simPort_ = std::stoi(simPort.substr(simPort.rfind(':') + 1));
    thread_ = std::thread([this] { serve(); });
  }
  ~ReplyEatingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  const std::string& port() const { return port_; }
  bool ate() const { return ate_; }

 private:
  void serve() {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&waiting, 1, 100) == 0) {
    }
    if (stop_) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    const int sim = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(simPort_));
    if (client >= 0 && ::connect(sim, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      relay(client, sim);
    if (client >= 0) ::close(client);
    ::close(sim);
  }
  void relay(int client, int sim) {
    bool armed = false, eating = false, startOfRequest = true;
    char buffer[512];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
          if (startOfRequest && buffer[i] == letter_ && !ate_) armed = true;
          startOfRequest = buffer[i] == '#';
        }
        if (::write(sim, buffer, static_cast<std::size_t>(n)) != n) return;
      }
      if (fds[1].revents) {
        const ssize_t n = ::read(sim, buffer, sizeof buffer);
        if (n <= 0) return;
        std::string pass;
        for (ssize_t i = 0; i < n; ++i) {
          if (armed && !eating && buffer[i] == letter_) eating = true;
          if (!eating) pass += buffer[i];
          if (eating && buffer[i] == '#') eating = armed = false, ate_ = true;
        }
        if (!pass.empty() && ::write(client, pass.data(), pass.size()) !=
                                 static_cast<ssize_t>(pass.size()))
          return;
      }
    }
  }

  char letter_;
  int listener_ = -1;
  int simPort_ = 0;
  std::string port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ate_{false};
  std::thread thread_;
};

// status reads the azimuth once; when that reply is lost it says the shown azimuth is stale
// and exits non-zero instead of printing an old number as if it were current.
TEST(OrvdomeEndToEnd, StatusWithALostAzimuthReplySaysItIsStale) {
  ChildHome home;
  SimProcess sim(with({"--listen"}, kFast), home.path());
  ReplyEatingRelay relay(sim.port(), 'g');
  ASSERT_FALSE(relay.port().empty());

  const RunResult run = runOrvdome({"--port", relay.port(), "status"}, home.path());

  EXPECT_TRUE(relay.ate());
  EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
  EXPECT_NE(run.out.find("(stale: no reply from the controller)"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("orvdome: status: no reply from the controller"), std::string::npos)
      << run.err;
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
  ReplyEatingRelay relay(sim.port(), 't');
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
