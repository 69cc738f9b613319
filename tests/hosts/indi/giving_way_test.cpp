// A status reading on the INDI driver's worker gives way to a client's command: the serial
// service holds back the reading's requests while a command waits, and the cut reading is
// thrown away. First the service on its own, then the real plug-in against the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "giving_way_serial.h"
#include "host_fixtures.h"
#include "linked_plugin.h"
#include "plugin_dome.h"
#include "serial_errors.h"
#include "sim/simulator.h"
#include "status_worker.h"
#include "request_list.h"

namespace orv::indi {
namespace {

using host::test::ScopedEnv;
using host::test::ScratchFolder;

// Records which calls reached it; every call succeeds, a read brings "k#".
class RecordingSerial : public SerXInterface {
 public:
  explicit RecordingSerial(std::vector<std::string>& calls) : calls_(calls) {}

  int open(const char*, const std::uint64_t&, const Parity&, const char*) override {
    return note("open");
  }
  int close() override { return note("close"); }
  int flushTx() override { return note("flush"); }
  int purgeTxRx() override { return note("purge"); }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& read,
               const std::uint64_t&) override {
    read = std::min<std::uint64_t>(count, 2);
    std::copy_n("k#", read, static_cast<char*>(buffer));
    return note("read");
  }
  int writeFile(const void*, const std::uint64_t& count, std::uint64_t& written) override {
    written = count;
    return note("write");
  }
  int bytesWaitingRx(int& count) override {
    count = 2;
    return note("waiting");
  }

 private:
  int note(const char* call) {
    calls_.push_back(call);
    return 0;
  }
  std::vector<std::string>& calls_;
};

// Every call once, as the plug-in's exchange makes them; the codes in order.
std::vector<int> exchange(SerXInterface& serial) {
  std::vector<int> codes;
  char buffer[8] = {};
  std::uint64_t done = 0;
  int waiting = 0;
  codes.push_back(serial.purgeTxRx());
  codes.push_back(serial.writeFile("k#", 2, done));
  codes.push_back(serial.flushTx());
  codes.push_back(serial.bytesWaitingRx(waiting));
  codes.push_back(serial.readFile(buffer, 2, done, 500));
  return codes;
}

TEST(GivingWaySerial, HoldsBackTheReadingsRequestsOnlyWhileACommandWaits) {
  constexpr int kHeld = host::kSerialNotOpen;
  const std::vector<std::string> all = {"purge", "write", "flush", "waiting", "read"};
  // Reads are never held back: the reply to a request already sent is taken as usual.
  const std::vector<std::string> readsOnly = {"waiting", "read"};
  struct Case {
    const char* what;
    bool readingThread;
    int raised;    // commands that came
    int released;  // of them, those done again
    std::vector<std::string> reached;
    std::vector<int> codes;
    std::uint64_t heldBack;
  };
  const Case cases[] = {
      {"the reading, no command", true, 0, 0, all, {0, 0, 0, 0, 0}, 0},
      {"the reading, a command waits", true, 1, 0, readsOnly, {kHeld, kHeld, kHeld, 0, 0}, 3},
      {"the reading, one of two commands done", true, 2, 1, readsOnly,
       {kHeld, kHeld, kHeld, 0, 0}, 3},
      {"the reading, the command done", true, 1, 1, all, {0, 0, 0, 0, 0}, 0},
      {"the command itself", false, 1, 0, all, {0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> calls;
    CommandGate gate;
    GivingWaySerial serial(std::make_unique<RecordingSerial>(calls), gate);
    std::vector<CommandGate::Waiting> waiting;
    waiting.reserve(c.raised);
    for (int i = 0; i < c.raised; ++i) waiting.emplace_back(gate);
    for (int i = 0; i < c.released; ++i) waiting.pop_back();
    std::vector<int> codes;
    std::thread caller([&] {
      std::optional<GivingWay> givingWay;
      if (c.readingThread) givingWay.emplace();
      codes = exchange(serial);
    });
    caller.join();
    EXPECT_EQ(calls, c.reached);
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(serial.heldBack(), c.heldBack);
  }
}

// The simulator's requests as it receives them. When the request named by holdAt arrives
// for the first time a client's command "comes": it holds the plug-in's gate from then on,
// while the plug-in still waits for that request's reply.
class GivingWayTest : public ::testing::Test {
 protected:
  sim::Options simulatorOptions() {
    sim::Options options;
    options.timeScale = 50;
    options.verbose = true;
    options.log = [this](const std::string& line) {
      constexpr const char* kRequest = "request ";
      if (line.rfind(kRequest, 0) != 0) return;
      const std::string request = line.substr(8, line.find(' ', 8) - 8);
      const std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      if (dome_ && !command_ && request == holdAt_) command_.emplace(dome_->commandFirst());
    };
    return options;
  }

  std::unique_ptr<PluginDome> linked() {
    return test::linkedPlugin(folder.file("settings.ini"), port);
  }

  // From now on the command comes with the first `request`.
  void commandAt(PluginDome& dome, const std::string& request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    dome_ = &dome;
    holdAt_ = request;
    command_.reset();
    requests_.clear();
  }
  bool commandCame() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return command_.has_value();
  }
  void commandDone() {
    const std::lock_guard<std::mutex> lock(mutex_);
    command_.reset();
    dome_ = nullptr;
  }
  // The requests received since commandAt.
  std::vector<std::string> requests() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

  ScratchFolder folder;
  ScopedEnv home{"HOME", folder.path().string()};
  std::mutex mutex_;
  std::vector<std::string> requests_;
  PluginDome* dome_ = nullptr;
  std::string holdAt_;
  std::optional<CommandGate::Waiting> command_;
  sim::Simulator simulator{simulatorOptions()};
  std::string port = simulator.start();
};

// The request in flight when the command came gets its reply; nothing of the reading is sent
// after it, nothing of it is shown or kept, and the controller's settings stay as they were.
TEST_F(GivingWayTest, AReadingCutShortByACommandIsThrownAway) {
  struct Case {
    const char* holdAt;
    bool radio;
  };
  // "r#" is the rotation speed, early in the dialog's fill; the first "F#" is the rain
  // sensor, late in the fill, before the timer tick asks for the shutter unit again;
  // "R#" is the shutter speed, a query that waits out its time-out with the radio silent.
  for (const Case c : {Case{"r#", true}, Case{"F#", true}, Case{"R#", false}}) {
    SCOPED_TRACE(c.holdAt);
    simulator.setRadio(true);
    auto dome = linked();
    ASSERT_NE(dome, nullptr);
    DomeStatus status;
    ASSERT_EQ(dome->readStatus(status), 0);
    const PluginDome::Cost complete = dome->lastStatusCost();
    ASSERT_TRUE(status.shutterPresent);
    const sim::WorldState before = simulator.state();
    simulator.setRadio(c.radio);

    commandAt(*dome, c.holdAt);
    StatusWorker worker;
    ASSERT_TRUE(worker.start(*dome));
    EXPECT_FALSE(worker.start(*dome)) << "one reading at a time";
    const std::optional<StatusReading> reading = worker.wait();
    ASSERT_TRUE(reading.has_value());
    ASSERT_TRUE(commandCame()) << "the reading never sent " << c.holdAt;
    EXPECT_EQ(reading->code, kStatusGaveWay);
    EXPECT_EQ(orv::test::lastOf(requests()), c.holdAt) << "a request of the reading went out after it";
    EXPECT_EQ(reading->cost.requests, complete.requests) << "the last complete reading's cost";
    EXPECT_FALSE(worker.take().has_value()) << "taken once";

    // The command runs while the gate is still held, as in the driver.
    host::Motion command(dome->session(), host::MotionKind::Goto, 90);
    EXPECT_EQ(command.start(), host::Motion::State::UnderWay) << command.words();
    EXPECT_EQ(orv::test::lastOf(requests()), "g90.00#");
    commandDone();
    simulator.setRadio(true);
    // The cut reading left the plug-in's shutter unit flag as it was.
    EXPECT_NE(dome->session().shutter(), host::ShutterState::None);

    const sim::WorldState after = simulator.state();
    EXPECT_EQ(after.stepsPerRev, before.stepsPerRev);
    EXPECT_EQ(after.speed, before.speed);
    EXPECT_EQ(after.accel, before.accel);
    EXPECT_EQ(after.shutterSpeed, before.shutterSpeed);
    EXPECT_EQ(after.shutterAccel, before.shutterAccel);
    EXPECT_EQ(after.watchdogMs, before.watchdogMs);
    EXPECT_EQ(after.domeCutoff, before.domeCutoff);
    EXPECT_EQ(after.shutterCutoff, before.shutterCutoff);
    EXPECT_EQ(after.rainAction, before.rainAction);
    EXPECT_NEAR(after.parkAz, before.parkAz, 1e-9);

    // The next reading is whole again, and the azimuths written after it only change those.
    simulator.setRain(true);
    DomeStatus again;
    ASSERT_EQ(dome->readStatus(again), 0);
    EXPECT_EQ(again.rain, Rain::Raining);
    EXPECT_EQ(again.domeVolts, 12.5);
    const host::Result set = dome->setAzimuths(std::nullopt, 123.0);
    EXPECT_TRUE(set.ok()) << set.words;
    EXPECT_EQ(simulator.state().speed, before.speed);
    simulator.setRain(false);
    dome->session().unlink();
  }
}

// Without a command nothing is held back: a reading on the worker is as whole as one on the
// main loop.
TEST_F(GivingWayTest, AReadingOnTheWorkerWithoutACommandIsWhole) {
  simulator.setRain(true);
  auto dome = linked();
  ASSERT_NE(dome, nullptr);
  StatusWorker worker;
  EXPECT_FALSE(worker.running());
  ASSERT_TRUE(worker.start(*dome));
  const std::optional<StatusReading> reading = worker.wait();
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(reading->code, 0);
  EXPECT_TRUE(reading->status.shutterPresent);
  EXPECT_EQ(reading->status.rain, Rain::Raining);
  EXPECT_EQ(reading->status.shutterVolts, 12.4);
  EXPECT_GT(reading->cost.requests, 10u);
  EXPECT_FALSE(worker.running());
}

}  // namespace
}  // namespace orv::indi
