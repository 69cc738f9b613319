// The built plug-in driven as a host drives it: loaded with dlopen, the driver made by the
// exported factory, and every call made through DomeDriverInterface and the interfaces that
// queryAbstraction hands out. The library runs on the operating system's clock, so the
// controller answers every request at once; each link costs the connect sequence's real pause.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "driver_interfaces.h"
#include "fake_host.h"
#include "host_texts.h"
#include "monotonic_skip.h"
#include "fake_controller.h"
#include "result_codes.h"
#include "temporary_home.h"
#include "x2dome.h"

namespace {

using namespace orv::test;

using NameFunction = int (*)(BasicStringInterface&);
using FactoryFunction = int (*)(const char*, const int&, SerXInterface*,
                                TheSkyXFacadeForDriversInterface*, SleeperInterface*,
                                BasicIniUtilInterface*, LoggerInterface*, MutexInterface*,
                                TickCountInterface*, void**);

// The library and its two entry points, loaded once for the whole program.
struct Plugin {
  // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here and
  // not in the middle of a test. RTLD_LOCAL keeps its symbols out of the lookup of libraries
  // loaded later. When the load fails, all three pointers stay null and the tests assert on them.
  // The handle is not closed, so the entry points stay valid until the process ends.
  Plugin() {
    handle = dlopen(ORVDOME_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
    name = reinterpret_cast<NameFunction>(dlsym(handle, "sbPlugInName2"));
    factory = reinterpret_cast<FactoryFunction>(dlsym(handle, "sbPlugInFactory2"));
  }
  void* handle = nullptr;
  NameFunction name = nullptr;
  FactoryFunction factory = nullptr;
};

// The function-local static loads the library on first use, whichever test runs first, and hands
// the same handle to all later callers.
const Plugin& plugin() {
  static const Plugin loaded;
  return loaded;
}

// Passes the fake services in the order of FactoryFunction's parameters and returns the factory's
// code, 0 for success. It calls the entry point without a check, so the caller must know that
// plugin().factory is not null.
int create(FakeHost& host, void** object) {
  const int instance = 0;
  return plugin().factory("", instance, host.serial, host.facade, host.sleeper, host.settings,
                          host.logger, host.mutex, host.tickCount, object);
}

// A driver made by the factory over fake host services and the fake controller. Every test
// that uses one also checks, when it ends, that the host mutex was balanced and held around
// every call to the serial service.
struct HostedDriver {
  // `prepare` sets up the host (its stored settings) before the factory makes the driver.
  explicit HostedDriver(const std::function<void(FakeHost&)>& prepare = {}) {
    if (prepare) prepare(host);
    controller.firmware = "2.1";
    controller.shutterFirmware = "2.0";
    // A first figure above the second lets a goto through; the failure case further down swaps in
    // "900,1000" and expects a refusal.
    controller.shutterBattery = "1200,1000";
    controller.homeAz = 0.0;
    // The responder captures this object's address, which is why copying is deleted below: a
    // copy's requests would still go to the first object's controller.
    host.serial->responder = [this](const std::string& request) { return controller(request); };
    void* object = nullptr;
    // If the entry point is missing or the factory fails, driver stays null and handOver is
    // skipped, so the host keeps its services. Tests must assert on driver before they use it.
    if (plugin().factory && create(host, &object) == 0) {
      host.handOver();
      // A cast from void* adjusts nothing, so it is right only if the factory stored a
      // DomeDriverInterface pointer, not the address of some other base or of the derived object.
      driver = static_cast<DomeDriverInterface*>(object);
    }
  }
  ~HostedDriver() {
    // The check must come before the delete, because the driver's destructor deletes the mutex and
    // serial services that it reads.
    if (driver) expectLockDiscipline();
    delete driver;
  }
  // Also called directly by the destruction test, which deletes the driver itself and so bypasses
  // the check in the destructor.
  void expectLockDiscipline() const {
    EXPECT_TRUE(host.mutex->balanced());
    EXPECT_EQ(host.serial->callsUnlocked, 0);
  }
  HostedDriver(const HostedDriver&) = delete;
  HostedDriver& operator=(const HostedDriver&) = delete;

  // Interface must be the type that belongs to the identifier, since the cast from void* cannot
  // detect a mismatch. An identifier the driver does not know also returns 0, so callers check the
  // result for null.
  template <typename Interface>
  Interface* query(const char* id) {
    void* out = nullptr;
    EXPECT_EQ(driver->queryAbstraction(id, &out), 0);
    return static_cast<Interface*>(out);
  }
  // Matches a whole request anywhere in the recorded list; clear the list first when only the
  // traffic of one step counts.
  bool sent(const std::string& request) const {
    const auto& r = host.serial->requests;
    return std::find(r.begin(), r.end(), request) != r.end();
  }

  // The destructor's body deletes the driver before these members are destroyed, so the host and
  // the controller behind the responder outlive it.
  FakeHost host;
  FakeController controller;
  DomeDriverInterface* driver = nullptr;
};

constexpr const char* kPortKey = "Orv-Dome/PortName";

TEST(PluginLibrary, LoadsWithBothEntryPoints) {
  // The constructor returns before any dlsym when the load fails, so dlerror still holds the
  // dlopen message here.
  ASSERT_NE(plugin().handle, nullptr) << dlerror();
  ASSERT_NE(plugin().name, nullptr);
  ASSERT_NE(plugin().factory, nullptr);

  TextSink name;
  EXPECT_EQ(plugin().name(name), 0);
  EXPECT_EQ(name.text, "X2Dome Orv-Dome");
}

TEST(PluginLibrary, FactoryWithoutAnOutPointerCreatesNothing) {
  ASSERT_NE(plugin().factory, nullptr);
  FakeHost host;  // keeps its services: the factory must not take or delete them
  EXPECT_NE(create(host, nullptr), 0);
  // handOver was not called, so an entry in this log could only come from the factory deleting a
  // service.
  EXPECT_TRUE(host.log.destroyed.empty());
}

TEST(PluginDriver, NamesTextsAndVersion) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  DomeDriverInterface& d = *h.driver;
  struct Case {
    const char* what;
    // A pointer to member lets one loop run getters that share a signature; the text names the
    // failing one.
    void (DomeDriverInterface::*get)(BasicStringInterface&) const;
    const char* text;
  };
  const Case cases[] = {
      {"name short", &DomeDriverInterface::deviceInfoNameShort, "Orv-Dome"},
      {"name long", &DomeDriverInterface::deviceInfoNameLong, "Orv-Dome"},
      {"description", &DomeDriverInterface::deviceInfoDetailedDescription,
       "Orv-Dome Dome Controller"},
      {"driver info", &DomeDriverInterface::driverInfoDetailedInfo,
       "Orv-Dome Dome Controller X2 plugin by Tarmelin"},
  };
  for (const Case& c : cases) {
    TextSink sink;
    (d.*c.get)(sink);
    EXPECT_EQ(sink.text, c.text) << c.what;
  }
  TextSink model, firmware;
  d.deviceInfoModel(model);
  d.deviceInfoFirmwareVersion(firmware);
  EXPECT_EQ(model.text, "Orv-Dome Dome Controller");
  // No link has been made yet. The end-to-end goto test reads "2.1" from the same getter after
  // linking.
  EXPECT_EQ(firmware.text, "N/A");
  // An exact comparison of doubles: the driver has to return the value of the literal 1.26, and a
  // result computed with rounding could miss it by the last bit.
  EXPECT_EQ(d.driverInfoVersion(), 1.26);
  EXPECT_EQ(d.deviceType(), 5);
  EXPECT_FALSE(d.isEstablishLinkAbortable());
  EXPECT_FALSE(d.isLinked());
}

TEST(PluginDriver, InterfaceQueryAnswersItsFourIdentifiersOnly) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  // The comparison is between plain addresses. Casting to LoggerInterface first gives the address
  // the factory received, which can differ from that of the fake object if it has several bases.
  EXPECT_EQ(h.query<void>(kLoggerInterfaceId), static_cast<LoggerInterface*>(h.host.logger));
  auto* settings = h.query<ModalSettingsDialogInterface>(kModalSettingsDialogInterfaceId);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->initModalSettingsDialog(), 0);
  EXPECT_NE(h.query<X2GUIEventInterface>(kX2GUIEventInterfaceId), nullptr);
  EXPECT_NE(h.query<SerialPortParams2Interface>(kSerialPortParams2InterfaceId), nullptr);

  // Near misses: the first differs in letter case, the second in the version at the end. Matching
  // must be exact, and an unknown identifier is reported by a null pointer with result 0, not by
  // an error code.
  const char* const others[] = {"com.bisque.TheSkyX.serialportparams2interface/1.0",
                                "com.bisque.TheSkyX.SerialPortParams2Interface/1.1", "", nullptr};
  for (const char* other : others) {
    void* out = &h;  // must be cleared
    EXPECT_EQ(h.driver->queryAbstraction(other, &out), 0);
    EXPECT_EQ(out, nullptr) << (other ? other : "(null)");
  }
  // A known identifier with nowhere to put the answer must still return 0 and write nothing.
  EXPECT_EQ(h.driver->queryAbstraction(kLoggerInterfaceId, nullptr), 0);
}

TEST(PluginDriver, SerialParametersAreFixedWhateverIsSet) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  auto* port = h.query<SerialPortParams2Interface>(kSerialPortParams2InterfaceId);
  ASSERT_NE(port, nullptr);
  // The first round reads the values as constructed and then calls the setters; the second round
  // shows that those calls changed nothing.
  for (int round = 0; round < 2; ++round) {
    // This is the rate shown to the host, not the one used on the wire: establishLink opens the
    // port at 115200, as the port name test checks.
    EXPECT_EQ(port->baudRate(), 9600u);
    EXPECT_EQ(port->parity(), SerXInterface::NoParity);
    EXPECT_EQ(port->dataBits(), 8);
    EXPECT_EQ(port->stopBits(), 1);
    EXPECT_EQ(port->flowControl(), 0);
    EXPECT_TRUE(port->isBaudRateFixed());
    EXPECT_TRUE(port->isParityFixed());
    EXPECT_TRUE(port->isDataBitsFixed());
    EXPECT_TRUE(port->isStopBitsFixed());
    EXPECT_TRUE(port->isFlowControlFixed());
    port->setBaudRate(115200);
    port->setParity(SerXInterface::EvenParity);
    port->setDataBits(7);
    port->setStopBits(2);
    port->setFlowControl(1);
  }
}

TEST(PluginDriver, PortNameDefaultsPersistsAndWaitsForTheNextLink) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  auto* port = h.query<SerialPortParams2Interface>(kSerialPortParams2InterfaceId);
  ASSERT_NE(port, nullptr);
  TextSink name;
  port->portName(name);
  EXPECT_EQ(name.text, "/dev/cu.Bluetooth-Incoming-Port");

  ASSERT_EQ(h.driver->establishLink(), 0);
  EXPECT_TRUE(h.driver->isLinked());
  EXPECT_EQ(h.host.serial->openedName, "/dev/cu.Bluetooth-Incoming-Port");
  EXPECT_EQ(h.host.serial->openedBaud, 115200u);

  // The new name is stored and reported at once, but the open link keeps the old one until the
  // next establishLink.
  port->setPortName("/dev/ttyUSB1");
  EXPECT_EQ(h.host.settings->strings[kPortKey], "/dev/ttyUSB1");
  port->portName(name);
  EXPECT_EQ(name.text, "/dev/ttyUSB1");
  // The open link is left alone: no reopen, and it still carries the dome's traffic.
  EXPECT_EQ(h.host.serial->openCalls, 1);
  EXPECT_EQ(h.host.serial->closeCalls, 0);
  // Starting at -1 means that the 180 checked below must have been written by this call.
  double az = -1, el = -1;
  EXPECT_EQ(h.driver->dapiGetAzEl(&az, &el), 0);
  EXPECT_DOUBLE_EQ(az, 180.0);

  EXPECT_EQ(h.driver->terminateLink(), 0);
  EXPECT_FALSE(h.driver->isLinked());
  // Only this second link picks up the name set while the first was open.
  ASSERT_EQ(h.driver->establishLink(), 0);
  EXPECT_EQ(h.host.serial->openedName, "/dev/ttyUSB1");
}

// One driver goes through all the cases, so a failed link must also leave it able to try again.
// The firmware cases set the open result back to 0, so their refusal comes from the version reply
// alone.
TEST(PluginDriver, EstablishLinkReturnsConnectsCodeUnchanged) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  struct Case {
    const char* what;
    int openResult;
    const char* firmware;
    int expected;
  };
  const Case cases[] = {
      {"the port cannot be opened", 0x3E9, "2.1", 0x3E9},
      {"firmware refused", 0, "0.4", orv::kFirmwareRejected},
      {"firmware unreadable", 0, "", orv::kFirmwareRejected},
  };
  for (const Case& c : cases) {
    h.host.serial->openResult = c.openResult;
    h.controller.firmware = c.firmware;
    EXPECT_EQ(h.driver->establishLink(), c.expected) << c.what;
    EXPECT_FALSE(h.driver->isLinked()) << c.what;
  }
}

// A linked driver's result for one operation, against a controller set up for the case.
TEST(PluginDriver, ControllerFailuresReachTheHostInItsForm) {
  struct Case {
    const char* what;
    std::function<void(FakeController&)> setUp;
    std::function<int(DomeDriverInterface&)> operation;
    // The numbers spelled out in the table pin what the host receives, while the goto battery case
    // calls toHostResult and would follow a change in it.
    int expected;
  };
  const Case cases[] = {
      {"goto answered with another reply code",
       [](FakeController& c) { c.fixed["g100.00#"] = "x#"; },
       [](DomeDriverInterface& d) { return d.dapiGotoAzEl(100.0, 0.0); }, 0x01050003},
      {"goto refused for the shutter battery",
       [](FakeController& c) { c.shutterBattery = "900,1000"; },
       [](DomeDriverInterface& d) { return d.dapiGotoAzEl(100.0, 0.0); },
       orv::toHostResult(orv::kShutterBatteryLow)},
      {"goto missed again after its re-issue",
       [](FakeController& c) {  // a goto leaves the dome where it is
         // Stopping at the current azimuth with no moving polls makes every goto end at once and
         // off target.
         c.gotoStopsAt = c.az;
         c.movePolls = 0;
       },
       [](DomeDriverInterface& d) {
         // The first poll finds the dome off target, sends the goto again and returns 0; the
         // second finds it missed again and returns the error. The -1 marks a failed earlier step
         // and equals no expected value.
         bool complete = true;
         if (d.dapiGotoAzEl(100.0, 0.0) != 0 || d.dapiIsGotoComplete(&complete) != 0) return -1;
         return d.dapiIsGotoComplete(&complete);
       },
       0x010500CE},
      {"open refused: raining", [](FakeController& c) { c.fixed["O#"] = "OR#"; },
       [](DomeDriverInterface& d) { return d.dapiOpen(); }, orv::kRefusedRain},
      {"open refused: battery low", [](FakeController& c) { c.fixed["O#"] = "OL#"; },
       [](DomeDriverInterface& d) { return d.dapiOpen(); }, orv::kRefusedLowBattery},
      {"close refused: battery low", [](FakeController& c) { c.fixed["C#"] = "CL#"; },
       [](DomeDriverInterface& d) { return d.dapiClose(); }, orv::kRefusedLowBattery},
      // A garbled state byte is no reading: it must not report a moving shutter as open.
      {"open polled with a garbled shutter state",
       [](FakeController& c) { c.fixed["M#"] = "Mx2#"; },
       [](DomeDriverInterface& d) {
         // The poll's result counts only if the elevation then reads 0.0, meaning not open. Since
         // el starts at -1, the driver must have written that zero. Otherwise -2 is returned,
         // which no case expects.
         bool complete = true;
         if (d.dapiOpen() != 0) return -1;
         const int result = d.dapiIsOpenComplete(&complete);
         double az = 0, el = -1;
         return d.dapiGetAzEl(&az, &el) == 0 && el == 0.0 ? result : -2;
       },
       0x010500CE},
      // Nor is a garbled presence flag "no shutter unit", which would let the open end at once.
      {"open with a garbled shutter presence flag",
       [](FakeController& c) { c.fixed["o#"] = "oj1#"; c.fixed["M#"] = "M2#"; },
       [](DomeDriverInterface& d) {
         // Starts true so that the poll has to write false. Here the poll succeeds with 0, and
         // reporting completion is the failure, turned into -2.
         bool complete = true;
         if (d.dapiOpen() != 0) return -1;
         const int result = d.dapiIsOpenComplete(&complete);
         return complete ? -2 : result;
       },
       0},
      // Nor is a garbled at-home reply home: the dome would be synced to the home azimuth.
      {"find home with garbled at-home replies",
       [](FakeController& c) {
         // The escape ends at the byte 0xFF because '#' is not a hexadecimal digit, so the reply
         // keeps its terminator.
         c.fixed["z#"] = "z\xff#";
         c.movePolls = 0;  // the homing stops at once: only the at-home reply is in doubt
       },
       [](DomeDriverInterface& d) {
         // The first poll must return 0 and say not complete, which tolerates one garbled reply;
         // the second must give the error. The || order matters, since complete is read only after
         // the poll has written it.
         bool complete = true;
         if (d.dapiFindHome() != 0 || d.dapiIsFindHomeComplete(&complete) != 0 || complete)
           return -1;
         return d.dapiIsFindHomeComplete(&complete);
       },
       0x010500CE},
  };
  for (const Case& c : cases) {
    // A fresh driver and controller for each case keep fixed replies and goto state from leaking
    // into the next.
    HostedDriver h;
    ASSERT_NE(h.driver, nullptr);
    ASSERT_EQ(h.driver->establishLink(), 0) << c.what;
    // Applied after the link, so the altered replies meet the operation and not the connect
    // sequence.
    c.setUp(h.controller);
    EXPECT_EQ(c.operation(*h.driver), c.expected) << c.what;
    // A failed operation must not drop the link.
    EXPECT_TRUE(h.driver->isLinked()) << c.what;
  }
}

TEST(PluginDriver, WithoutShutterOpenAndCloseSendNoCommandAndPollsComplete) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  h.controller.shutter = false;
  ASSERT_EQ(h.driver->establishLink(), 0);
  // Drops the connect traffic so that the exact list below holds only what open and close send.
  h.host.serial->requests.clear();

  EXPECT_EQ(h.driver->dapiOpen(), 0);
  EXPECT_EQ(h.driver->dapiClose(), 0);
  // Each call asks only whether a shutter is present; neither "O#" nor "C#" follows.
  EXPECT_EQ(h.host.serial->requests, (std::vector<std::string>{"o#", "o#"}));

  // The polls must answer without touching the port or the mutex, so both counts are compared with
  // those from before.
  const int locks = h.host.mutex->locks;
  bool opened = false, closed = false;
  EXPECT_EQ(h.driver->dapiIsOpenComplete(&opened), 0);
  EXPECT_EQ(h.driver->dapiIsCloseComplete(&closed), 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(closed);
  EXPECT_EQ(h.host.serial->requests.size(), 2u);
  EXPECT_EQ(h.host.mutex->locks, locks);
}

TEST(PluginDriver, DestructionDeletesEachServiceOnceAndSendsNothing) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  ASSERT_EQ(h.driver->establishLink(), 0);
  const std::size_t sent = h.host.serial->requests.size();
  const DestructionLog& log = h.host.log;
  // The destructor skips this check once driver is null, so it runs here while the mutex still
  // exists.
  h.expectLockDiscipline();

  delete h.driver;
  // Keeps the destructor from reading the deleted mutex and from deleting the driver twice.
  h.driver = nullptr;
  // Comparing vectors checks the order as well as the count: the services go in the order in which
  // the factory takes them.
  EXPECT_EQ(log.destroyed, (std::vector<std::string>{"serial", "facade", "sleeper", "settings",
                                                     "logger", "mutex", "tickCount"}));
  // The link is still up when the driver is deleted, yet no further request and no close may reach
  // the serial service.
  EXPECT_EQ(log.serialRequestsAtDestruction, sent);
  EXPECT_EQ(log.serialClosesAtDestruction, 0);
}

TEST(PluginDriver, EveryDomeOperationReturns215WhileUnlinked) {
  struct Case {
    const char* what;
    // One signature for all operations: each lambda passes on the output pointers its operation
    // takes and ignores the rest.
    std::function<int(DomeDriverInterface&, double*, double*, bool*)> call;
  };
  using D = DomeDriverInterface;
  const Case cases[] = {
      {"dapiGetAzEl", [](D& d, double* az, double* el, bool*) { return d.dapiGetAzEl(az, el); }},
      {"dapiGotoAzEl", [](D& d, double*, double*, bool*) { return d.dapiGotoAzEl(10, 0); }},
      {"dapiAbort", [](D& d, double*, double*, bool*) { return d.dapiAbort(); }},
      {"dapiOpen", [](D& d, double*, double*, bool*) { return d.dapiOpen(); }},
      {"dapiClose", [](D& d, double*, double*, bool*) { return d.dapiClose(); }},
      {"dapiPark", [](D& d, double*, double*, bool*) { return d.dapiPark(); }},
      {"dapiUnpark", [](D& d, double*, double*, bool*) { return d.dapiUnpark(); }},
      {"dapiFindHome", [](D& d, double*, double*, bool*) { return d.dapiFindHome(); }},
      {"dapiIsGotoComplete",
       [](D& d, double*, double*, bool* c) { return d.dapiIsGotoComplete(c); }},
      {"dapiIsOpenComplete",
       [](D& d, double*, double*, bool* c) { return d.dapiIsOpenComplete(c); }},
      {"dapiIsCloseComplete",
       [](D& d, double*, double*, bool* c) { return d.dapiIsCloseComplete(c); }},
      {"dapiIsParkComplete",
       [](D& d, double*, double*, bool* c) { return d.dapiIsParkComplete(c); }},
      {"dapiIsUnparkComplete",
       [](D& d, double*, double*, bool* c) { return d.dapiIsUnparkComplete(c); }},
      {"dapiIsFindHomeComplete",
       [](D& d, double*, double*, bool* c) { return d.dapiIsFindHomeComplete(c); }},
      {"dapiSync", [](D& d, double*, double*, bool*) { return d.dapiSync(10, 0); }},
  };
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  // Unlinked after a link that failed: the port was opened, the firmware refused.
  h.controller.firmware = "0.4";
  ASSERT_EQ(h.driver->establishLink(), orv::kFirmwareRejected);
  const std::size_t sent = h.host.serial->requests.size();
  const int locks = h.host.mutex->locks;

  for (const Case& c : cases) {
    // Marker values that must survive the call: an unlinked operation may not write its outputs,
    // complete included.
    double az = -7.0, el = -8.0;
    bool complete = true;
    EXPECT_EQ(c.call(*h.driver, &az, &el, &complete), orv::kNotLinked) << c.what;
    EXPECT_EQ(az, -7.0) << c.what;
    EXPECT_EQ(el, -8.0) << c.what;
    EXPECT_TRUE(complete) << c.what;
    // Null outputs must give the same code, so the link check has to come before any use of the
    // pointers.
    EXPECT_EQ(c.call(*h.driver, nullptr, nullptr, nullptr), orv::kNotLinked) << c.what;
  }
  // The refusals above are made without a request and without taking the host mutex.
  EXPECT_EQ(h.host.serial->requests.size(), sent);
  EXPECT_EQ(h.host.mutex->locks, locks);
}

TEST(PluginDriver, GotoRunsEndToEndThroughTheDomeOperations) {
  HostedDriver h;
  ASSERT_NE(h.driver, nullptr);
  h.controller.movePolls = 2;
  ASSERT_EQ(h.driver->establishLink(), 0);

  TextSink firmware;
  h.driver->deviceInfoFirmwareVersion(firmware);
  EXPECT_EQ(firmware.text, "2.1");

  ASSERT_EQ(h.driver->dapiGotoAzEl(123.456, 45.0), 0);
  // The azimuth goes out with two decimals, so 123.456 is sent as 123.46, and the reading below is
  // compared with the rounded value.
  EXPECT_TRUE(h.sent("g123.46#"));
  int polls = 0;
  bool complete = false;
  // The limit of ten makes a goto that never completes fail the test instead of hanging it.
  while (!complete && polls < 10) {
    ++polls;
    ASSERT_EQ(h.driver->dapiIsGotoComplete(&complete), 0) << "poll " << polls;
  }
  EXPECT_TRUE(complete);
  EXPECT_EQ(polls, 3);  // two polls while moving, then stopped inside the window

  double az = 0, el = -1;
  EXPECT_EQ(h.driver->dapiGetAzEl(&az, &el), 0);
  EXPECT_NEAR(az, 123.46, 1e-4);  // the controller's azimuth is read in single precision
  EXPECT_EQ(el, 0.0);
  // Shows that the check for unlocked calls is not met merely because no call was made.
  EXPECT_GT(h.host.serial->callsLocked, 0);
  // A depth of 1 means that the driver does not take the host mutex again while holding it.
  EXPECT_EQ(h.host.mutex->maxDepth, 1);
}

// A file that cannot be opened reads as an empty string, so a missing status file fails the
// comparison instead of stopping the test.
std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The rain status file as the library keeps it: the check runs on an azimuth read more than
// ten seconds after the last one, which the test skips on the process's monotonic clock.
TEST(PluginRainFile, WrittenOnlyFromAnsweredReadingsAndNeverThroughAPlantedLink) {
  // Declared before the driver, so it is in place when the driver is made and outlives it.
  TemporaryHome home;
  const std::filesystem::path status = home.path() / "Orv_Rain.txt";
  const std::filesystem::path victim = home.path() / "private";
  { std::ofstream(victim) << "secret\n"; }
  // Set explicitly because the mode of a newly created file depends on the umask; the test later
  // checks that it is still 0600.
  chmod(victim.c_str(), 0600);
  // The name the temporary file used to have: the status file's, the process id, ".tmp".
  const std::string planted = status.string() + "." + std::to_string(getpid()) + ".tmp";
  // A write that followed this link would replace the text of the private file, which is compared
  // after the rain file is written.
  std::filesystem::create_symlink(victim, planted);

  // The setting is stored through the prepare hook, so it is there before the factory makes the
  // driver.
  HostedDriver h([](FakeHost& host) { host.settings->ints["Orv-Dome/LogRainStatus"] = 1; });
  ASSERT_NE(h.driver, nullptr);
  ASSERT_EQ(h.driver->establishLink(), 0);
  // Clearing the list first ties the "F#" found at the end to this azimuth read and not to an
  // earlier check.
  auto checkRain = [&] {
    h.host.serial->requests.clear();
    // Half a second more than the interval. The skips add up, so the three checks move the clock
    // by 31.5 seconds in all.
    orv::test::skipMonotonicClock(10.5);
    double az = 0, el = 0;
    EXPECT_EQ(h.driver->dapiGetAzEl(&az, &el), 0);
    EXPECT_TRUE(h.sent("F#"));
  };

  h.controller.fixed["F#"] = "F1#";
  checkRain();
  EXPECT_EQ(contents(status), "Raining:YES\n");
  EXPECT_EQ(contents(victim), "secret\n");
  struct stat victimStat {};
  ASSERT_EQ(stat(victim.c_str(), &victimStat), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(victimStat.st_mode & 0777, 0600u);

  // A sensor that answers with another reply code gave no reading: the file still says rain.
  h.controller.fixed["F#"] = "x0#";
  checkRain();
  // "YES" from the first check must remain: an unusable reply may neither clear the file nor turn
  // it to "NO".
  EXPECT_EQ(contents(status), "Raining:YES\n");

  h.controller.fixed["F#"] = "F0#";
  checkRain();
  // An answered dry reading does replace the text, which shows that the file was kept above
  // because of the reply and not because updates had stopped.
  EXPECT_EQ(contents(status), "Raining:NO\n");
  EXPECT_EQ(contents(victim), "secret\n");
}

}  // namespace
