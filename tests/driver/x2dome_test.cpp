// X2Dome linked directly, on the stepped clock: construction from the settings store, the port
// name against awkward stores and buffers, a missing mutex, and the refusal of null outputs.
#include "x2dome.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>

#include "fake_clock.h"
#include "fake_host.h"
#include "fake_controller.h"
#include "fake_dialog.h"
#include "temporary_home.h"
#include "dialog_controls.h"
#include "result_codes.h"
#include "x2dome_probe.h"
#include "request_list.h"

namespace {

using namespace orv::test;

// The built-in port.
#if defined(_WIN32)
constexpr const char* kDefaultPort = "COM1";
#else
constexpr const char* kDefaultPort = "/dev/cu.Bluetooth-Incoming-Port";
#endif

struct DriverFixture : ::testing::Test {
  // The driver over the fake host's services; any of them may be left out (null).
  DriverFixture() { controller.firmware = "2.1"; }

  std::unique_ptr<X2Dome> make(bool withSettings = true, bool withMutex = true) {
    host.serial->responder = [this](const std::string& request) { return controller(request); };
    host.handOver();
    if (!withSettings) keptSettings.reset(host.settings);
    if (!withMutex) keptMutex.reset(host.mutex);
    return std::make_unique<X2Dome>("", 3, host.serial, host.facade, host.sleeper,
                                    withSettings ? host.settings : nullptr, host.logger,
                                    withMutex ? host.mutex : nullptr, host.tickCount);
  }

  FakeClock clock;
  FakeHost host;
  FakeController controller;
  std::unique_ptr<RecordingSettings> keptSettings;  // services not handed to the driver
  std::unique_ptr<CountingMutex> keptMutex;
};

// The driver keeps the flags for its dialog's check boxes and hands them to the dome, which
// parks and unparks by homing, and writes the rain status file, as they say.
TEST_F(DriverFixture, ConstructionReadsTheThreeFlagsAndHandsThemToTheDome) {
  struct Case {
    int logRain, homeOnPark, homeOnUnpark;
    const char* parkStarts;    // the last request of dapiPark
    const char* unparkStarts;  // the last request of dapiUnpark
  };
  const Case cases[] = {{1, 0, 0, "g180.00#", "s180.00#"},
                        {0, 7, 0, "h#", "s180.00#"},
                        {0, 0, -1, "g180.00#", "h#"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.logRain) + " " + std::to_string(c.homeOnPark) + " " +
                 std::to_string(c.homeOnUnpark));
    TemporaryHome home;  // where the dome writes its rain status file
    FakeHost fresh;
    FakeController answering;
    answering.firmware = "2.1";
    answering.movePolls = 0;
    answering.attach(*fresh.serial);
    FakeDialogLoader loader;
    fresh.facade->loader = &loader;
    fresh.settings->ints = {{"Orv-Dome/LogRainStatus", c.logRain},
                            {"Orv-Dome/HomeOnPark", c.homeOnPark},
                            {"Orv-Dome/HomeOnUnpark", c.homeOnUnpark}};
    fresh.handOver();
    X2Dome driver("", 0, fresh.serial, fresh.facade, fresh.sleeper, fresh.settings, fresh.logger,
                  fresh.mutex, fresh.tickCount);
    EXPECT_EQ(fresh.settings->calls, (std::vector<std::string>{"readInt Orv-Dome/LogRainStatus",
                                                               "readInt Orv-Dome/HomeOnPark",
                                                               "readInt Orv-Dome/HomeOnUnpark"}));
    EXPECT_FALSE(driver.isLinked());
    EXPECT_EQ(fresh.serial->requests.size(), 0u);

    std::map<std::string, std::string> shown;
    loader.whileShown = [&shown](FakeDialogControls& controls) { shown = controls.snapshot(); };
    ASSERT_EQ(driver.execModalSettingsDialog(), 0);
    EXPECT_EQ(shown[orv::dialog::kRainFileCheck], c.logRain ? "checked=1" : "checked=0");
    EXPECT_EQ(shown[orv::dialog::kHomeOnPark], c.homeOnPark ? "checked=1" : "checked=0");
    EXPECT_EQ(shown[orv::dialog::kHomeOnUnpark], c.homeOnUnpark ? "checked=1" : "checked=0");

    EXPECT_EQ(fresh.serial->requests.size(), 0u) << "the unlinked dialog asks nothing";
    ASSERT_EQ(driver.establishLink(), 0);  // through the serial service it was given
    EXPECT_EQ(fresh.serial->openedName, kDefaultPort);
    fresh.serial->requests.clear();
    ASSERT_EQ(driver.dapiPark(), 0);
    EXPECT_EQ(orv::test::lastOf(fresh.serial->requests), c.parkStarts);
    ASSERT_EQ(driver.dapiUnpark(), 0);
    EXPECT_EQ(orv::test::lastOf(fresh.serial->requests), c.unparkStarts);

    clock.advanceSeconds(11.0);  // past the rain check's interval
    double az = 0, el = 0;
    ASSERT_EQ(driver.dapiGetAzEl(&az, &el), 0);
    EXPECT_EQ(std::filesystem::exists(home.path() / "Orv_Rain.txt"), c.logRain != 0);
  }
}

TEST_F(DriverFixture, WithoutSettingsStoreFlagsStayFalseAndThePortIsTheDefault) {
  FakeDialogLoader loader;
  host.facade->loader = &loader;
  auto driver = make(/*withSettings=*/false);
  std::map<std::string, std::string> shown;
  loader.whileShown = [&shown](FakeDialogControls& controls) { shown = controls.snapshot(); };
  ASSERT_EQ(driver->execModalSettingsDialog(), 0);
  EXPECT_EQ(loader.loadedInstanceIndex, 3);
  for (const char* flag :
       {orv::dialog::kRainFileCheck, orv::dialog::kHomeOnPark, orv::dialog::kHomeOnUnpark})
    EXPECT_EQ(shown[flag], "checked=0") << flag;
  // No wait has started yet: its clock reads the driver's construction.
  X2DomeProbe x(*driver);
  EXPECT_EQ(x.panIdSetStart().seconds, clock.current.seconds);
  EXPECT_EQ(x.networkReconfigureStart().seconds, clock.current.seconds);

  driver->setPortName("/dev/ttyS0");
  TextSink name;
  driver->portName(name);
  EXPECT_EQ(name.text, kDefaultPort);
  EXPECT_TRUE(keptSettings->calls.empty());
}

TEST_F(DriverFixture, PortNameIsCutAndTerminatedWhateverTheStoreWrites) {
  auto driver = make();
  host.settings->terminate = false;  // fills the whole buffer without a terminator
  host.settings->strings["Orv-Dome/PortName"] = std::string(300, 'x');
  TextSink name;
  driver->portName(name);
  EXPECT_EQ(name.text, std::string(255, 'x'));
  EXPECT_EQ(host.settings->lastDefault, kDefaultPort);

  host.settings->strings.clear();
  char untouched[4] = {'a', 'b', 'c', '\0'};
  driver->portNameOnToCharPtr(untouched, 0);
  driver->portNameOnToCharPtr(nullptr, 8);
  EXPECT_EQ(std::string(untouched), "abc");
}

// A buffer of a few bytes: the default name is cut to size - 1 and terminated, and the bytes
// past the buffer stay as they were.
struct SmallBuffer {
  int size;
  const char* name;
};

void expectSmallBuffersFilledInBounds(const X2Dome& driver, const char* store,
                                      std::initializer_list<SmallBuffer> cases) {
  for (const auto& c : cases) {
    char buffer[16];
    std::memset(buffer, '*', sizeof buffer);
    driver.portNameOnToCharPtr(buffer, c.size);
    EXPECT_EQ(std::string(buffer, ::strnlen(buffer, sizeof buffer)), c.name) << c.size << store;
    EXPECT_EQ(std::string(buffer + c.size, sizeof buffer - c.size),
              std::string(sizeof buffer - c.size, '*'))
        << "written past " << c.size << " bytes" << store;
  }
}

TEST_F(DriverFixture, PortNameFitsASmallBufferWithoutASettingsStore) {
#ifdef _WIN32
  expectSmallBuffersFilledInBounds(*make(/*withSettings=*/false), " without a store",
                                   {{1, ""}, {2, "C"}, {5, "COM1"}, {8, "COM1"}});
#else
  expectSmallBuffersFilledInBounds(*make(/*withSettings=*/false), " without a store",
                                   {{1, ""}, {2, "/"}, {5, "/dev"}, {8, "/dev/cu"}});
#endif
}

TEST_F(DriverFixture, PortNameFitsASmallBufferWithANameStored) {
  host.settings->strings["Orv-Dome/PortName"] = "/dev/cu.stored";
  expectSmallBuffersFilledInBounds(*make(), " with a store",
                                   {{1, ""}, {2, "/"}, {5, "/dev"}, {8, "/dev/cu"}});
}

TEST_F(DriverFixture, WithoutMutexLinkingAndOperationsStillWork) {
  auto driver = make(/*withSettings=*/true, /*withMutex=*/false);
  ASSERT_EQ(driver->establishLink(), 0);
  EXPECT_EQ(host.serial->openedName, kDefaultPort);
  EXPECT_EQ(driver->dapiGotoAzEl(90.0, 0.0), 0);
  TextSink firmware;
  driver->deviceInfoFirmwareVersion(firmware);
  EXPECT_EQ(firmware.text, "2.1");
  EXPECT_EQ(driver->terminateLink(), 0);
  EXPECT_FALSE(driver->isLinked());
  EXPECT_EQ(keptMutex->locks, 0);
}

TEST_F(DriverFixture, FirmwareVersionIsReadAfreshAndEmptyWhenTheReadFails) {
  auto driver = make();
  ASSERT_EQ(driver->establishLink(), 0);
  host.serial->requests.clear();
  controller.firmware = "2.4";
  TextSink firmware;
  driver->deviceInfoFirmwareVersion(firmware);
  EXPECT_EQ(firmware.text, "2.4");
  EXPECT_EQ(host.serial->requests, (std::vector<std::string>{"v#"}));

  controller.fixed["v#"] = "x#";
  driver->deviceInfoFirmwareVersion(firmware);
  EXPECT_EQ(firmware.text, "");
  EXPECT_TRUE(host.mutex->balanced());
}

TEST_F(DriverFixture, SilentControllerStillGivesTheLastPositionAndAbortsWithZero) {
  auto driver = make();
  ASSERT_EQ(driver->establishLink(), 0);  // the dome starts at its park azimuth, 180
  host.serial->responder = nullptr;       // from now on nothing answers
  double az = -1, el = -1;
  EXPECT_EQ(driver->dapiGetAzEl(&az, &el), 0);
  EXPECT_EQ(az, 180.0);
  EXPECT_EQ(el, 0.0);
  EXPECT_EQ(driver->dapiAbort(), 0);
  EXPECT_EQ(driver->dapiGotoAzEl(10.0, 0.0), orv::toHostResult(orv::kTimeout));
  EXPECT_TRUE(host.mutex->balanced());
}

// A host that passes a null output gets a failure code, after the not-linked test and before
// anything is sent or locked.
TEST_F(DriverFixture, NullOutputsWhileLinkedAreRefusedWithoutAnExchange) {
  using Call = std::function<int(X2Dome&)>;
  const std::pair<const char*, Call> cases[] = {
      {"dapiGetAzEl az",
       [](X2Dome& d) {
         double el;
         return d.dapiGetAzEl(nullptr, &el);
       }},
      {"dapiGetAzEl el",
       [](X2Dome& d) {
         double az;
         return d.dapiGetAzEl(&az, nullptr);
       }},
      {"dapiIsGotoComplete", [](X2Dome& d) { return d.dapiIsGotoComplete(nullptr); }},
      {"dapiIsOpenComplete", [](X2Dome& d) { return d.dapiIsOpenComplete(nullptr); }},
      {"dapiIsCloseComplete", [](X2Dome& d) { return d.dapiIsCloseComplete(nullptr); }},
      {"dapiIsParkComplete", [](X2Dome& d) { return d.dapiIsParkComplete(nullptr); }},
      {"dapiIsUnparkComplete", [](X2Dome& d) { return d.dapiIsUnparkComplete(nullptr); }},
      {"dapiIsFindHomeComplete", [](X2Dome& d) { return d.dapiIsFindHomeComplete(nullptr); }},
  };
  auto driver = make();
  for (bool shutter : {true, false}) {
    controller.shutter = shutter;  // the link asks for it
    ASSERT_EQ(driver->establishLink(), 0);
    const std::size_t sent = host.serial->requests.size();
    for (const auto& [what, call] : cases) {
      EXPECT_EQ(call(*driver), orv::kCommandFailed) << what << (shutter ? "" : " without shutter");
    }
    EXPECT_EQ(host.serial->requests.size(), sent);
    ASSERT_EQ(driver->terminateLink(), 0);
  }
  EXPECT_TRUE(host.mutex->balanced());
}

// Whatever is thrown inside the plug-in (here: out of memory while the serial service answers)
// never unwinds into the host: the operation fails with the code of a failed command, the
// host mutex is released, and the next call works again.
TEST_F(DriverFixture, NothingThrownInsideReachesTheHost) {
  using Call = std::function<int(X2Dome&)>;
  const std::pair<const char*, Call> cases[] = {
      {"dapiGotoAzEl", [](X2Dome& d) { return d.dapiGotoAzEl(90.0, 0.0); }},
      {"dapiIsGotoComplete",
       [](X2Dome& d) {
         bool done = false;
         return d.dapiIsGotoComplete(&done);
       }},
      {"dapiPark", [](X2Dome& d) { return d.dapiPark(); }},
      {"execModalSettingsDialog", [](X2Dome& d) { return d.execModalSettingsDialog(); }},
      {"uiEvent",
       [](X2Dome& d) {
         FakeDialogControls controls;
         d.uiEvent(&controls, orv::dialog::kEventTimer);
         return -1;
       }},
      {"deviceInfoFirmwareVersion",
       [](X2Dome& d) {
         TextSink firmware;
         d.deviceInfoFirmwareVersion(firmware);
         return firmware.text.empty() ? -1 : 0;
       }},
      {"terminateLink", [](X2Dome& d) { return d.terminateLink(); }},
  };
  const int expected[] = {0x010500CE, 0x010500CE, 0x010500CE, 0x010500CE, -1, -1, 0};
  FakeDialogLoader loader;
  host.facade->loader = &loader;
  auto driver = make();
  auto throwing = [](const std::string&) -> ScriptedSerial::Bursts { throw std::bad_alloc(); };
  auto answering = [this](const std::string& request) { return controller(request); };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [what, call] = cases[i];
    SCOPED_TRACE(what);
    ASSERT_EQ(driver->establishLink(), 0);
    host.serial->responder = throwing;
    EXPECT_EQ(call(*driver), expected[i]);
    EXPECT_TRUE(host.mutex->balanced());
    host.serial->responder = answering;
    if (driver->isLinked()) {
      EXPECT_EQ(driver->dapiGotoAzEl(45.0, 0.0), 0);
    }
    driver->terminateLink();
  }
  // A link whose sequence throws is not made.
  host.serial->responder = throwing;
  EXPECT_EQ(driver->establishLink(), 0x010500CE);
  EXPECT_FALSE(driver->isLinked());
  EXPECT_TRUE(host.mutex->balanced());
}

TEST_F(DriverFixture, LinkRefreshesShutterPresenceAndThePollsFollowIt) {
  auto driver = make();
  ASSERT_EQ(driver->establishLink(), 0);
  // A shutter's poll asks the controller; without a shutter the poll ends at once.
  auto pollAsks = [&] {
    host.serial->requests.clear();
    bool complete = false;
    EXPECT_EQ(driver->dapiIsOpenComplete(&complete), 0);
    return !host.serial->requests.empty();
  };
  EXPECT_TRUE(pollAsks());

  // dapiOpen refreshes the presence; a failed query keeps the last one.
  controller.fixed["o#"] = "x#";
  controller.fixed["O#"] = "O#";
  EXPECT_EQ(driver->dapiOpen(), 0);
  EXPECT_TRUE(pollAsks());
  controller.fixed.erase("o#");
  controller.shutter = false;
  EXPECT_EQ(driver->dapiClose(), 0);
  EXPECT_FALSE(pollAsks());
  bool complete = false;
  EXPECT_EQ(driver->dapiIsOpenComplete(&complete), 0);
  EXPECT_TRUE(complete) << "nothing to wait for without a shutter";
  EXPECT_TRUE(host.mutex->balanced());
  EXPECT_EQ(host.serial->callsUnlocked, 0);
}

}  // namespace
