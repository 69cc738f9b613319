// The INDI driver's hold on the plug-in: the real libOrvDome.so against the in-process
// simulator, its status and azimuths through the scripted settings dialog, and its words.
#include "plugin_dome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "host_fixtures.h"
#include "linked_plugin.h"
#include "ini_settings.h"
#include "serial_port.h"
#include "settings_keys.h"
#include "dialog_controls.h"
#include "quiet_simulator.h"
#include "sim/simulator.h"

namespace orv::indi {
namespace {

using host::test::ScopedEnv;
using host::test::ScratchFolder;

// The real port, except that the controller's reply to `request` is lost the next few times
// it is sent, as on a noisy line: the plug-in then sees nothing within its time-out.
class LosingSerial : public SerXInterface {
 public:
  // The text is matched against the whole of a write, terminator included, so "r#" never matches a
  // longer request that merely contains it.
  explicit LosingSerial(std::string request) : request_(std::move(request)) {}

  // Sets the count anew instead of adding to it. It falls by one for each matching write, not for
  // each read, so 2 loses the replies to the next two sends and lets the third through.
  void loseNext(int times) { remaining_ = times; }

  int open(const char* name, const std::uint64_t& baud, const Parity& parity,
           const char* options) override {
    return port_.open(name, baud, parity, options);
  }
  int close() override { return port_.close(); }
  int flushTx() override { return port_.flushTx(); }
  // Passes through even while a reply is being lost: that reply was never read and may still sit
  // in the port, and a purge before the next request clears it away.
  int purgeTxRx() override { return port_.purgeTxRx(); }
  // While losing, reports success with zero bytes, which a caller sees as a time-out. It returns
  // at once without using up timeoutMs, so a lost reply costs the test no waiting here.
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& read,
               const std::uint64_t& timeoutMs) override {
    if (losing_) {
      read = 0;
      return 0;
    }
    return port_.readFile(buffer, count, read, timeoutMs);
  }
  // Each write decides afresh whether its reply is lost, so the loss ends with the next request.
  // The bytes still go to the real port: the simulator receives the request and acts on it, and
  // only its answer disappears.
  int writeFile(const void* buffer, const std::uint64_t& count, std::uint64_t& written) override {
    losing_ = false;
    if (remaining_ > 0 && std::string(static_cast<const char*>(buffer), count) == request_) {
      losing_ = true;
      --remaining_;
    }
    return port_.writeFile(buffer, count, written);
  }
  // Has to agree with readFile: if waiting bytes were reported here, the caller would learn that a
  // reply had come.
  int bytesWaitingRx(int& waiting) override {
    if (losing_) {
      waiting = 0;
      return 0;
    }
    return port_.bytesWaitingRx(waiting);
  }

 private:
  host::SerialPort port_;
  const std::string request_;
  std::atomic<int> remaining_{0};
  // True from a matching write until the next write; both receiving calls look at it.
  bool losing_ = false;
};

// Members are built in the order they stand: the folder exists before HOME points into it, and the
// simulator before start() gives its port. A test's dome is a local variable, so it is gone before
// any of them.
class PluginDomeTest : public ::testing::Test {
 protected:
  // Each call loads a plug-in on the same settings file and simulator port. Tests that link in a
  // loop therefore unlink at the end of each pass.
  std::unique_ptr<PluginDome> linked(std::unique_ptr<SerXInterface> serial = nullptr) {
    return test::linkedPlugin(folder.file("settings.ini"), port, std::move(serial));
  }

  ScratchFolder folder;
  ScopedEnv home{"HOME", folder.path().string()};
  sim::Simulator simulator{orv::test::quietSimulator()};
  std::string port = simulator.start();
};

// The shutter battery and the rain are set before linking, to values the reading must fetch; the
// other expected numbers are the simulator's starting state.
TEST_F(PluginDomeTest, StatusShowsBatteriesRainShutterAndAzimuths) {
  simulator.setBattery(sim::Battery::Shutter, 11.8);
  simulator.setRain(true);
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  DomeStatus status;
  ASSERT_EQ(dome->readStatus(status), 0);
  EXPECT_TRUE(status.shutterPresent);
  EXPECT_EQ(status.domeVolts, 12.5);
  EXPECT_EQ(status.shutterVolts, 11.8);
  EXPECT_DOUBLE_EQ(status.domeCutOff, 11.0);
  EXPECT_DOUBLE_EQ(status.shutterCutOff, 11.0);
  EXPECT_EQ(status.rain, Rain::Raining);
  EXPECT_NEAR(status.homeAz, 15, 1e-4);
  EXPECT_NEAR(status.parkAz, 200, 1e-4);
  EXPECT_EQ(dome->session().firmware(), "2.645");
  EXPECT_EQ(dome->session().shutter(), host::ShutterState::Closed);
}

// An absent unit is no failure: the reading still returns 0, and the voltage is empty instead of
// 0, which would look like a flat battery.
TEST_F(PluginDomeTest, WithoutAShutterUnitItsVoltageIsMissing) {
  simulator.setShutterPresent(false);
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  DomeStatus status;
  ASSERT_EQ(dome->readStatus(status), 0);
  EXPECT_FALSE(status.shutterPresent);
  EXPECT_EQ(status.shutterVolts, std::nullopt);
  EXPECT_EQ(status.rain, Rain::Dry);
  EXPECT_EQ(dome->session().shutter(), host::ShutterState::None);
}

// Confirming the dialog writes the other settings along with the azimuths, so every one of them is
// compared with its value from before the change.
TEST_F(PluginDomeTest, SetAzimuthsChangesOnlyTheAzimuths) {
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  const sim::WorldState before = simulator.state();
  const host::Result set = dome->setAzimuths(12.345, 200.5);
  ASSERT_TRUE(set.ok()) << set.words;

  const sim::WorldState after = simulator.state();
  EXPECT_NEAR(after.homeAz, 12.35, 1e-9) << "the wire carries two decimals";
  EXPECT_NEAR(after.parkAz, 200.5, 1e-9);
  EXPECT_EQ(after.stepsPerRev, before.stepsPerRev);
  EXPECT_EQ(after.speed, before.speed);
  EXPECT_EQ(after.accel, before.accel);
  EXPECT_EQ(after.reversed, before.reversed);
  EXPECT_EQ(after.shutterSpeed, before.shutterSpeed);
  EXPECT_EQ(after.shutterAccel, before.shutterAccel);
  EXPECT_EQ(after.watchdogMs, before.watchdogMs);
  EXPECT_EQ(after.domeCutoff, before.domeCutoff);
  EXPECT_EQ(after.shutterCutoff, before.shutterCutoff);
  EXPECT_EQ(after.rainAction, before.rainAction);

  DomeStatus status;
  ASSERT_EQ(dome->readStatus(status), 0);
  EXPECT_NEAR(status.homeAz, 12.35, 1e-4);
  EXPECT_NEAR(status.parkAz, 200.5, 1e-4);
}

// The dialog shows 0 for a setting whose reply was lost, and OK would send that 0.
TEST_F(PluginDomeTest, LostReplyWhileTheDialogFillsIsNeverSentBack) {
  // One lost reply is made good by a later "r#", and the change goes through. Two lost in a row
  // leave the speed unknown, so the change must be refused before any write.
  struct Case {
    int lost;
    bool written;
  };
  for (const Case c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.lost);
    auto serial = std::make_unique<LosingSerial>("r#");  // the rotation speed query
    // Ownership moves into the plug-in with the next call, so this plain pointer is good only as
    // long as dome lives.
    LosingSerial* line = serial.get();
    auto dome = linked(std::move(serial));
    ASSERT_NE(dome, nullptr);
    DomeStatus status;
    ASSERT_EQ(dome->readStatus(status), 0);
    const sim::WorldState before = simulator.state();

    // Armed only after the link and a complete reading, so the loss falls on the queries of
    // setAzimuths itself.
    line->loseNext(c.lost);
    const host::Result set = dome->setAzimuths(std::nullopt, 90.0);
    EXPECT_EQ(set.ok(), c.written) << set.words;

    const sim::WorldState after = simulator.state();
    EXPECT_EQ(after.speed, before.speed);
    // A refused change must leave the old park azimuth too, not just the speed: no part of the
    // settings may go out.
    EXPECT_NEAR(after.parkAz, c.written ? 90.0 : before.parkAz, 1e-9);
    if (!c.written) {
      EXPECT_NE(set.words.find("nothing was sent"), std::string::npos) << set.words;
    }
    dome->session().unlink();
  }
}

// The rain action goes through the same guarded OK; each reading reads it back with the
// ticks per turn.
TEST_F(PluginDomeTest, TheRainActionIsChangedAloneAndReadBack) {
  // The park azimuth is compared exactly, without a tolerance, so sending it back with the other
  // settings must not shift it at all.
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  const sim::WorldState before = simulator.state();
  const host::Result set = dome->setRainAction(2);
  ASSERT_TRUE(set.ok()) << set.words;
  const sim::WorldState after = simulator.state();
  EXPECT_EQ(after.rainAction, 2);
  EXPECT_EQ(after.stepsPerRev, before.stepsPerRev);
  EXPECT_EQ(after.speed, before.speed);
  EXPECT_EQ(after.parkAz, before.parkAz);
  EXPECT_EQ(after.shutterCutoff, before.shutterCutoff);

  DomeStatus status;
  ShownSettings settings;
  ASSERT_EQ(dome->readStatus(status, &settings), 0);
  EXPECT_EQ(settings.rainAction, 2);
  EXPECT_EQ(settings.ticksPerRev, 55080);
}

// A setting whose query got no answer shows a stand-in in the dialog: it is no value.
TEST_F(PluginDomeTest, ASettingWhoseQueryGotNoAnswerIsNotShown) {
  // "n#" asks for the rain action and "t#" for the ticks per turn. Losing one empties that field
  // alone; the other is still read and readStatus still returns 0. Unlike in setAzimuths, a single
  // loss is enough here.
  struct Case {
    const char* query;
    bool ticksRead;
    bool rainActionRead;
  };
  for (const Case c : {Case{"n#", true, false}, Case{"t#", false, true}}) {
    SCOPED_TRACE(c.query);
    auto serial = std::make_unique<LosingSerial>(c.query);
    LosingSerial* line = serial.get();
    auto dome = linked(std::move(serial));
    ASSERT_NE(dome, nullptr);
    line->loseNext(1);
    DomeStatus status;
    ShownSettings settings;
    ASSERT_EQ(dome->readStatus(status, &settings), 0);
    EXPECT_EQ(settings.ticksPerRev.has_value(), c.ticksRead);
    EXPECT_EQ(settings.rainAction.has_value(), c.rainActionRead);
    dome->session().unlink();
  }
}

// The order of the entries is checked as well as their text. Asking a control that is no list
// gives a failed result naming that control, not an empty list that looks valid.
TEST_F(PluginDomeTest, TheRainActionsAreTheDialogsList) {
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  const ListEntries list = dome->listEntries(x2::dialog::kRainAction);
  ASSERT_TRUE(list.result.ok()) << list.result.words;
  EXPECT_EQ(list.entries, (std::vector<std::string>{"Do nothing", "Close shutter",
                                                    "Close shutter and park"}));
  const ListEntries notAList = dome->listEntries(x2::dialog::kHomePosition);
  EXPECT_FALSE(notAList.result.ok());
  EXPECT_NE(notAList.result.words.find("has no list homePosition"), std::string::npos)
      << notAList.result.words;
}

// A settings write the controller does not answer fails the change, named.
TEST_F(PluginDomeTest, AWriteWithoutAnAnswerIsNamed) {
  // This is the park write for 90.0 with its two decimals; another azimuth or format would not
  // match and nothing would be lost. The write itself still reaches the simulator, so the failure
  // means unconfirmed, not unchanged.
  auto serial = std::make_unique<LosingSerial>("l90.00#");
  LosingSerial* line = serial.get();
  auto dome = linked(std::move(serial));
  ASSERT_NE(dome, nullptr);
  DomeStatus status;
  ASSERT_EQ(dome->readStatus(status), 0);

  line->loseNext(1);
  const host::Result set = dome->setAzimuths(std::nullopt, 90.0);
  EXPECT_FALSE(set.ok());
  // The one loss is counted against all the writes of the change, and the words name the dialog's
  // control, not the request on the wire.
  EXPECT_EQ(set.words, "the controller did not answer 1 of the 12 settings writes: parkPosition");
}

// The driver keeps the port in a settings file of its own, and says why a link failed.
TEST_F(PluginDomeTest, LinkStoresThePortAndSaysWhyItFailed) {
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  char stored[256] = "";
  // Reads the file through a separate IniSettings with an empty default, so a port that was never
  // stored shows up as a mismatch.
  host::IniSettings(folder.file("settings.ini"))
      .readString(x2::settings::kSection, x2::settings::kPortName, "", stored, sizeof stored);
  EXPECT_EQ(std::string(stored), port);

  const std::string missing = folder.file("no-such-port");
  // Called while the first link still stands. After the failure the session is unlinked; it does
  // not fall back to the earlier port.
  const host::Result link = dome->link(missing);
  EXPECT_NE(link.code, 0);
  EXPECT_NE(link.words.find(missing + " does not exist (No such file or directory)"),
            std::string::npos)
      << link.words;
  EXPECT_FALSE(dome->session().linked());
  EXPECT_FALSE(dome->linkWatch().confirmLost()) << "nothing to lose without a link";
}

// A failure alone does not say the controller is gone: a position query that gets not one
// byte back does, and the front then holds the link lost.
TEST_F(PluginDomeTest, TheLinkIsLostOnlyWhenTheControllerAnswersNothing) {
  // confirmLost is called twice on the same link: with the controller answering it returns false
  // and the state stays Linked, and once silence is set it returns true and also ends the
  // session's link.
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  EXPECT_FALSE(dome->linkWatch().confirmLost());
  EXPECT_EQ(dome->linkWatch().state(), host::LinkWatch::State::Linked);
  ASSERT_TRUE(simulator.setFault("silence", "1"));
  EXPECT_TRUE(dome->linkWatch().confirmLost());
  EXPECT_EQ(dome->linkWatch().state(), host::LinkWatch::State::Lost);
  EXPECT_EQ(dome->linkWatch().words(),
            "the link to the dome on " + port + " is lost: the controller does not answer");
  EXPECT_FALSE(dome->session().linked());
}

// A name needs a host and an all-digit port from 1 to 65535, hence the refusals of "0", "65536"
// and "23x". An IPv6 address gets brackets to keep its colons apart from the port's, but brackets
// already there are not doubled.
TEST(TcpPortName, IsTheNamePluginOpensOverTheNetwork) {
  struct Case {
    const char* host;
    const char* port;
    const char* name;  // empty: refused
  };
  const Case cases[] = {
      {"192.168.1.50", "2323", "TCP:192.168.1.50:2323"},
      {"dome.local", "23", "TCP:dome.local:23"},
      {"::1", "23", "TCP:[::1]:23"},
      {"[::1]", "23", "TCP:[::1]:23"},
      {"", "23", ""},
      {"dome.local", "0", ""},
      {"dome.local", "65536", ""},
      {"dome.local", "23x", ""},
      {"dome.local", "", ""},
  };
  for (const Case& c : cases) {
    const auto [name, named] = tcpPortName(c.host, c.port);
    EXPECT_EQ(name, c.name) << c.host << " " << c.port;
    EXPECT_EQ(named.ok(), c.name[0] != '\0') << named.words;
    // Words and success exclude each other: a refusal has an empty name and a reason, an accepted
    // name has no words.
    EXPECT_EQ(named.words.empty(), named.ok()) << "a refusal says why";
  }
}

// Only a number followed by " V" and nothing more is a voltage, so a missing unit or a trailing
// space gives no value. "0.00 V" is a real reading of 0.0, distinct from "--", which gives none.
TEST(VoltageText, ReadsTheDialogsVoltages) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"12.50 V", 12.5},    {"0.00 V", 0.0},       {"--", std::nullopt}, {"12.50", std::nullopt},
      {" V", std::nullopt}, {"x V", std::nullopt}, {"", std::nullopt},   {"12.5 V ", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parseVoltageText(text), value) << text;
}

}  // namespace
}  // namespace orv::indi
