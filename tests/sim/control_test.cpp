// The line commands that change the world while it runs.
#include "sim/control.h"

#include <string>

#include "sim_fixture.h"

namespace orv::sim::test {
namespace {

// Feeds text commands to Control and checks their effect in three places: the command's own reply,
// the controller's answers to wire requests, and the variables that Control was given. GoogleTest
// builds a new fixture for each test, so a changed battery, fault or time scale does not reach the
// next test; inside one test the changes add up.
class ControlTest : public ::testing::Test {
 protected:
  std::string run(const std::string& line) { return control.execute(line).reply; }

  SteppedController dome;
  FaultInjector faults{1};
  double timeScale = 1;
  // Commands act on dome.world and timeScale in place, so these members must be declared before
  // control: members are constructed in the order of their declaration.
  Control control{dome.world, faults, timeScale};
};

// The rows run in order on one dome, and later rows build on earlier ones. After "battery dome
// 12.05" the k# reply is k1205,1100#; "cutoff dome 11.5" then changes just the second number,
// giving k1205,1150#, in hundredths of a volt. Moving or removing a row can therefore change what
// a later one must expect.
TEST_F(ControlTest, ChangesWhatTheControllerReports) {
  struct Case {
    const char* command;
    const char* request;
    const char* reply;
  } cases[] = {
      {"rain on", "F#", "F1#"},
      {"rain off", "F#", "F0#"},
      {"battery dome 12.05", "k#", "k1205,1100#"},
      {"cutoff dome 11.5", "k#", "k1205,1150#"},
      {"battery shutter 10.5", "K#", "K1050,1100#"},
      {"cutoff shutter 10", "K#", "K1050,1000#"},
      {"shutter open", "M#", "M0#"},
      {"shutter closed", "M#", "M1#"},
      {"az 123.4", "g#", "g123.40#"},
      {"home 45", "i#", "i45.00#"},
      {"park 270", "l#", "l270.00#"},
      {"radio drop", "M#", ""},
      {"radio restore", "M#", "M1#"},
      {"shutter absent", "o#", "o0#"},
      {"shutter present", "o#", "o1#"},
      {"fault radio 1", "M#", ""},
      {"faults off", "M#", "M1#"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.command), "ok") << c.command;
    EXPECT_EQ(dome.ask(c.request), c.reply) << c.command;
  }
}

TEST_F(ControlTest, AnswersErrorsOnBadCommands) {
  const char* bad[] = {"",
                       "rain",
                       "rain maybe",
                       "battery dome",
                       "battery car 12",
                       "battery dome twelve",
                       "cutoff shutter 99",
                       "shutter ajar",
                       "radio",
                       "az north",
                       "fault",
                       "fault bogus 1",
                       "fault split 3",
                       "fault radio maybe",
                       "time-scale 0",
                       "state now",
                       "dance"};
  for (const char* line : bad) {
    std::string reply = run(line);
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test; the wording after "error " is left open.
    EXPECT_EQ(reply.rfind("error ", 0), 0u) << line << " -> " << reply;
  }
}

TEST_F(ControlTest, FaultsAreSetListedAndCleared) {
  EXPECT_EQ(run("faults"), "ok none");
  EXPECT_EQ(run("fault split 0.5"), "ok");
  EXPECT_EQ(run("fault radio 1"), "ok");
  // The gap was not set here: the list shows its value of 30 beside the split.
  EXPECT_EQ(run("faults"), "ok split=0.5,gap=30,radio=1");
  EXPECT_EQ(run("faults off"), "ok");
  EXPECT_EQ(run("faults"), "ok none");
  std::string error;
  EXPECT_TRUE(applyFaultList(dome.world, faults, "silence=1,radio=1", error)) << error;
  EXPECT_FALSE(dome.world.radioUp());
  // An entry without "=value" makes the list fail.
  EXPECT_FALSE(applyFaultList(dome.world, faults, "silence", error));
}

TEST_F(ControlTest, StateIsOneLineOfKeysInAFixedOrder) {
  dome.ask("g90#");
  dome.run(2);
  std::string state = run("state");
  ASSERT_EQ(state.rfind("ok time=2.", 0), 0u) << state;
  EXPECT_EQ(state.find('\n'), std::string::npos);
  std::size_t at = 0;
  for (const char* key :
       {"az=", "target=90.00", "moving=1", "mode=goto", "at_home=0", "steps_per_rev=55080",
        "home_az=0.00", "park_az=180.00", "shutter_present=1", "shutter=1", "dome_battery=12.50",
        "dome_cutoff=11.00", "shutter_battery=12.40", "shutter_cutoff=11.00", "rain=0", "radio=up",
        "pan_id=4F52", "shutter_pan_id=4F52", "ip=192.0.2.20"}) {
    // The search starts at the previous key, which enforces the order. The leading space keeps
    // "az=" from matching inside "home_az=", and "pan_id=" inside "shutter_pan_id=".
    std::size_t found = state.find(std::string(" ") + key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << state;
    at = found;
  }
}

TEST_F(ControlTest, QuitAndTimeScale) {
  EXPECT_EQ(run("time-scale 25"), "ok");
  EXPECT_EQ(timeScale, 25);
  Control::Result result = control.execute("quit");
  EXPECT_TRUE(result.quit);
  EXPECT_EQ(result.reply, "ok bye");
  // The quit flag belongs to the one result; the next command does not inherit it.
  EXPECT_FALSE(control.execute("state").quit);
}

}  // namespace
}  // namespace orv::sim::test
