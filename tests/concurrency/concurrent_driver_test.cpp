// Several host threads at once on one driver: dome operations and polls, linking and
// unlinking, the settings dialog and the information calls, all through the hosts' real
// recursive mutex and serial service while the simulator answers over a pseudo-terminal.
// Run under ThreadSanitizer it shows that the driver's state is touched only under the lock.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basic_services.h"
#include "dialog_controls.h"
#include "fake_dialog.h"
#include "ini_settings.h"
#include "result_codes.h"
#include "serial_port.h"
#include "sim/simulator.h"
#include "temporary_home.h"
#include "x2dome.h"

namespace {

namespace fs = std::filesystem;

// The hosts' recursive mutex, counting locks, unlocks and refused unlocks.
class CheckedMutex : public MutexInterface {
 public:
  int lock() override {
    const int result = mutex.lock();
    ++locks;
    return result;
  }
  int unlock() override {
    const int result = mutex.unlock();
    if (result == 0)
      ++unlocks;
    else
      ++refused;
    return result;
  }
  orv::host::RecursiveMutex mutex;
  std::atomic<int> locks{0}, unlocks{0}, refused{0};
};

// Hands out a fresh dialog per request, from any thread. While shown, the dialog delivers a
// few events as the host's timer and the user would, then closes with OK or Cancel.
class DialogFacade : public TheSkyXFacadeForDriversInterface {
 public:
  int request(const int& code, X2GUIEventInterface* events, void* out) override {
    auto* slot = static_cast<X2GUIInterface**>(out);
    std::lock_guard<std::mutex> lock(mutex);
    if (code == 101) {
      auto loader = std::make_unique<orv::test::FakeDialogLoader>();
      loader->events = events;
      loader->pressOK = ++opened % 2 == 0;
      orv::test::FakeDialogLoader* raw = loader.get();
      loader->whileShown = [raw](orv::test::FakeDialogControls&) {
        for (const char* event : {orv::dialog::kEventTimer, orv::dialog::kEventDhcpChanged,
                                  orv::dialog::kEventTimer, orv::dialog::kEventRainFileChanged})
          raw->deliver(event);
      };
      *slot = raw;
      live.push_back(std::move(loader));
      return 0;
    }
    if (code == 102) {
      for (auto it = live.begin(); it != live.end(); ++it)
        if (it->get() == *slot) {
          live.erase(it);
          ++released;
          break;
        }
    }
    return 0;
  }
  std::mutex mutex;
  std::vector<std::unique_ptr<orv::test::FakeDialogLoader>> live;
  int opened = 0, released = 0;
};

bool isHostForm(int code) {
  return code == 0 || code == orv::kNotLinked ||
         (static_cast<unsigned>(code) & 0xFFFF0000u) == 0x01050000u;
}

class ConcurrentDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    orv::sim::Options options;
    options.timeScale = 20;
    options.log = [](const std::string&) {};
    simulator = std::make_unique<orv::sim::Simulator>(options);
    const std::string port = simulator->start();

    mutex = new CheckedMutex;
    facade = new DialogFacade;
    driver = std::make_unique<X2Dome>(
        "", 0, new orv::host::SerialPort, facade, new orv::host::RealSleeper,
        new orv::host::IniSettings(home.file("settings.ini")), nullptr, mutex,
        new orv::host::SteadyTickCount);
    driver->setPortName(port.c_str());
  }
  void TearDown() override {
    driver.reset();
    simulator.reset();
  }

  // Runs body(iteration) on its own thread `count` times; failures are collected.
  void spawn(int count, std::function<void(int)> body) {
    threads.emplace_back([count, body] {
      for (int i = 0; i < count; ++i) body(i);
    });
  }
  void expectHostForm(int code, const char* what) {
    if (isHostForm(code)) return;
    std::lock_guard<std::mutex> lock(failuresMutex);
    failures.push_back(std::string(what) + " gave " + std::to_string(code));
  }

  orv::test::TemporaryHome home;
  std::unique_ptr<orv::sim::Simulator> simulator;
  CheckedMutex* mutex = nullptr;
  DialogFacade* facade = nullptr;
  std::unique_ptr<X2Dome> driver;
  std::vector<std::thread> threads;
  std::mutex failuresMutex;
  std::vector<std::string> failures;
};

TEST_F(ConcurrentDriver, ThreadsShareTheDriverThroughTheHostMutex) {
  ASSERT_EQ(driver->establishLink(), 0);
  X2Dome& d = *driver;

  spawn(12, [&](int i) {
    expectHostForm(d.dapiGotoAzEl(30.0 * i, 0.0), "goto");
    bool complete = false;
    expectHostForm(d.dapiIsGotoComplete(&complete), "goto poll");
    double az = 0, el = 0;
    expectHostForm(d.dapiGetAzEl(&az, &el), "position");
  });
  spawn(6, [&](int i) {
    expectHostForm(i % 2 ? d.dapiClose() : d.dapiOpen(), "shutter");
    bool complete = false;
    expectHostForm(i % 2 ? d.dapiIsCloseComplete(&complete) : d.dapiIsOpenComplete(&complete),
                   "shutter poll");
    expectHostForm(d.dapiAbort(), "abort");
    expectHostForm(d.dapiSync(90.0, 0.0), "sync");
  });
  spawn(4, [&](int) {
    expectHostForm(d.terminateLink(), "unlink");
    const int link = d.establishLink();
    if (link != 0) expectHostForm(orv::toHostResult(link), "link");
  });
  spawn(3, [&](int) {
    const int result = d.execModalSettingsDialog();
    if (result != 0) {
      std::lock_guard<std::mutex> lock(failuresMutex);
      failures.push_back("dialog gave " + std::to_string(result));
    }
  });
  spawn(20, [&](int) {
    orv::host::StringSink sink;
    d.deviceInfoFirmwareVersion(sink);
    d.portName(sink);
    (void)d.isLinked();
    bool complete = false;
    expectHostForm(d.dapiIsOpenComplete(&complete), "open poll");
  });
  for (std::thread& t : threads) t.join();

  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(mutex->refused.load(), 0);
  EXPECT_EQ(mutex->locks.load(), mutex->unlocks.load());
  EXPECT_EQ(facade->opened, 3);
  EXPECT_EQ(facade->released, 3);

  // Afterwards the driver still tells where the dome stands.
  if (!d.isLinked()) {
    ASSERT_EQ(d.establishLink(), 0);
  }
  ASSERT_EQ(d.dapiGotoAzEl(123.45, 0.0), 0);
  // Polled as the application polls, between pauses, within a bound: a poll costs only the
  // line's time, so a count of polls is no measure of time.
  bool complete = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!complete && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(d.dapiIsGotoComplete(&complete), 0);
    if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(complete);
  double az = 0, el = 0;
  ASSERT_EQ(d.dapiGetAzEl(&az, &el), 0);
  EXPECT_NEAR(az, simulator->state().az, 0.011);
  EXPECT_NEAR(az, 123.45, 2.0);
}

}  // namespace
