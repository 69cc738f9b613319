// The settings dialog: fuzzer-chosen control values, event names and clock steps delivered
// through execModalSettingsDialog and uiEvent, over a small stateful controller.
//
// Input: one flags byte (bit 0 shutter unit present, bit 1 rain status file stored on,
// bit 2 texts read back without a terminator, bit 3 one settings write fails), then
// operations:
//   L link   U unlink   S shutter unit comes or goes   T<byte> clock step of byte*100 ms
//   Q<letters;> those requests go unanswered from now on
//   D<setup byte> run the dialog: bit 0 the facade refuses, bit 1 the load fails, bit 2 no
//     control access, bit 3 the run fails, bit 4 closed with OK. While it is shown:
//       i<control><n;> d<control><n;> t<control><text;> k<control><b> x<control><b>
//         enter an integer, a double, a text, a checked state or a list index
//       e<b> one of the dialog's events   E<name;> an event of that name
//       T<byte> M<byte> clock step of byte*100 ms or byte seconds   S as above   ] close
// A control is picked by a byte from the dialog's table of controls.
#include <cmath>
#include <cstring>
#include <string>

#include "dialog_controls.h"
#include "fake_clock.h"
#include "fake_controller.h"
#include "fake_dialog.h"
#include "fake_host.h"
#include "fuzz_support.h"
#include "x2dome.h"
#include "wire.h"

namespace {

using namespace orv::dialog;
using orv::fuzz::Input;
using orv::fuzz::require;

constexpr int kLoadFailure = 7;
constexpr int kRunFailure = 9;
constexpr std::size_t kControlCount = sizeof kControls / sizeof kControls[0];

const char* const kEvents[] = {kEventCancel,
                               kEventTimer,
                               kEventCalibrate,
                               kEventSetPanId,
                               kEventRestoreDomeMotor,
                               kEventRestoreShutterMotor,
                               kEventRainFileChanged,
                               kEventApplyNetwork,
                               kEventDhcpChanged,
                               "on_timer ",
                               "ON_TIMER",
                               ""};

bool isKnownControl(const std::string& name) {
  for (const ControlUse& described : kControls)
    if (name == described.name) return true;
  return false;
}

// A message box names a failure in one of the three forms, with a code the controller gives.
void requireKnownMessage(const std::string& title, const std::string& text) {
  if (text == kTextSetPanIdTimeout) {
    require(title == kTitleSetPanId, "the time-out message has its title");
    return;
  }
  for (const auto& [expectedTitle, prefix] :
       {std::pair{kTitleCalibrate, kTextCalibrateError}, {kTitleSetPanId, kTextSetPanIdError}}) {
    const std::size_t n = std::strlen(prefix);
    if (title != expectedTitle || text.compare(0, n, prefix) != 0) continue;
    std::int32_t code = 0;
    const std::string digits = text.substr(n);
    require(orv::wire::readInt(digits, code) && orv::wire::formatInt(code) == digits,
            "a message ends in a decimal code", text);
    require(code != 0 && orv::fuzz::isControllerResult(code), "a message shows a result", text);
    return;
  }
  require(false, "a message box has a known form", title + ": " + text);
}

bool isVoltageText(const std::string& text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  const std::size_t first = i;
  while (i < text.size() && digit(text[i])) ++i;
  if (i == first || text.size() != i + 5 || text[i] != '.') return false;
  return digit(text[i + 1]) && digit(text[i + 2]) && text.compare(i + 3, 2, " V") == 0;
}

// Battery texts are "--" or a voltage with two decimals and " V".
void requireVoltageText(const std::string& text) {
  require(text == kMissing || isVoltageText(text), "a battery shows a voltage or --", text);
}

struct Run {
  explicit Run(std::uint8_t flags) {
    controller.shutter = flags & 1;
    serial->responder = [this](const std::string& request) { return controller(request); };
    settings->ints["Orv-Dome/LogRainStatus"] = (flags >> 1) & 1;
    if (flags & 8) settings->failWritesOf = "Orv-Dome/HomeOnUnpark";
    loader.controls.terminateStrings = !(flags & 4);
    driver = new X2Dome("", 0, serial, facade, new orv::test::FakeSleeper, settings,
                        new orv::test::FakeLogger, mutex, new orv::test::FakeTickCount);
    void* events = nullptr;
    driver->queryAbstraction(kX2GUIEventInterfaceId, &events);
    loader.events = static_cast<X2GUIEventInterface*>(events);
  }
  ~Run() { delete driver; }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // What must hold after every call the host makes.
  void check() {
    require(mutex->balanced(), "the host mutex is balanced after every call");
    require(serial->callsUnlocked == 0, "the serial service is used under the host mutex");
    for (; checkedRequests < serial->requests.size(); ++checkedRequests)
      orv::fuzz::requireWellFormedRequest(serial->requests[checkedRequests]);
    int created = 0;
    for (const int code : facade->codes) created += code == 101;
    require(facade->releases <= created, "each loader is released once");
  }

  void runDialog(Input& in) {
    const std::uint8_t setup = in.byte();
    facade->result = setup & 1 ? 1 : 0;
    loader.loadResult = setup & 2 ? kLoadFailure : 0;
    loader.provideControls = !(setup & 4);
    loader.execResult = setup & 8 ? kRunFailure : 0;
    loader.pressOK = setup & 16;
    loader.whileShown = [&](orv::test::FakeDialogControls& controls) {
      require(mutex->held(), "the dialog runs under the host mutex");
      while (!in.empty() && in.peek() != ']') dialogStep(in, controls);
      in.byte();
    };
    const std::size_t messagesBefore = loader.controls.messages.size();
    const int releasesBefore = facade->releases;
    const int result = driver->execModalSettingsDialog();
    check();
    const bool hadLoader = facade->result == 0;
    require(facade->releases == releasesBefore + (hadLoader ? 1 : 0),
            "the loader is released when the dialog ends");
    require(result == 0 || result == orv::kNoDialog || result == kLoadFailure ||
                result == kRunFailure || result == 1,
            "the dialog gives 0, 211, the host's code or the store's", std::to_string(result));
    for (std::size_t i = messagesBefore; i < loader.controls.messages.size(); ++i)
      requireKnownMessage(loader.controls.messages[i].first, loader.controls.messages[i].second);
    for (const auto& entry : loader.controls.controls)
      require(isKnownControl(entry.first), "the dialog addresses only its own controls",
              entry.first);
    for (const std::string& call : loader.controls.callsOf("setPropertyString")) {
      for (const char* battery : {kDomeBatteryLevel, kShutterBatteryLevel}) {
        const std::string prefix = std::string("setPropertyString ") + battery + " text ";
        if (call.compare(0, prefix.size(), prefix) == 0)
          requireVoltageText(call.substr(prefix.size()));
      }
    }
    loader.controls.clearLog();
  }

  void dialogStep(Input& in, orv::test::FakeDialogControls& controls) {
    const char op = static_cast<char>(in.byte());
    auto control = [&] { return std::string(kControls[in.byte() % kControlCount].name); };
    switch (op) {
      case 'i': {
        const std::string name = control();
        const double value = orv::fuzz::numberArgument(in);
        controls.enterInt(name, std::isfinite(value) && std::fabs(value) < 2147483647.0
                                    ? static_cast<int>(value)
                                    : 0);
        break;
      }
      case 'd': {
        const std::string name = control();
        controls.enterDouble(name, orv::fuzz::numberArgument(in));
        break;
      }
      case 't': {
        const std::string name = control();
        controls.type(name, in.until(';', 400));
        break;
      }
      case 'k': {
        const std::string name = control();
        controls.check(name, in.byte() & 1);
        break;
      }
      case 'x': {
        const std::string name = control();
        controls.select(name, static_cast<std::int8_t>(in.byte()));
        break;
      }
      case 'e':
        deliver(kEvents[in.byte() % (sizeof kEvents / sizeof kEvents[0])]);
        break;
      case 'E':
        deliver(in.until(';', 64));
        break;
      case 'M':
        clock.advanceSeconds(in.byte());
        break;
      default:
        sharedStep(op, in);
        break;
    }
  }

  // An event as the host delivers it, inside the dialog's hold of the mutex.
  void deliver(const std::string& event) {
    const int depth = mutex->depth;
    loader.deliver(event.c_str());
    require(mutex->depth == depth, "an event leaves the mutex as it found it");
    for (; checkedRequests < serial->requests.size(); ++checkedRequests)
      orv::fuzz::requireWellFormedRequest(serial->requests[checkedRequests]);
  }

  // Steps allowed both inside and outside the dialog.
  void sharedStep(char op, Input& in) {
    switch (op) {
      case 'T':
        clock.advanceMs(static_cast<long long>(in.byte()) * 100);
        break;
      case 'S':
        controller.shutter = !controller.shutter;
        break;
      case 'Q':
        controller.silent = in.until(';', 16);
        break;
      default:
        break;
    }
  }

  void step(Input& in) {
    const char op = static_cast<char>(in.byte());
    switch (op) {
      case 'L':
        driver->establishLink();
        check();
        break;
      case 'U':
        driver->terminateLink();
        check();
        break;
      case 'D':
        runDialog(in);
        break;
      default:
        sharedStep(op, in);
        break;
    }
    if (driver->isLinked()) {
      double az = 0.0, el = -1.0;
      require(driver->dapiGetAzEl(&az, &el) == 0, "the position is given while linked");
      require(el == 0.0 || el == 90.0, "the elevation is 0 or 90");
      check();
    }
  }

  orv::test::FakeClock clock;
  orv::test::CountingMutex* mutex = new orv::test::CountingMutex;
  orv::test::GuardedSerial* serial = new orv::test::GuardedSerial(nullptr, mutex);
  orv::test::FakeController controller;
  orv::test::FakeDialogLoader loader;
  orv::test::FakeFacade* facade = new orv::test::FakeFacade(nullptr, &loader);
  orv::test::RecordingSettings* settings = new orv::test::RecordingSettings;
  X2Dome* driver = nullptr;
  std::size_t checkedRequests = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::fuzz::useScratchHome();
  Input in(data, size);
  Run run(in.byte());
  while (!in.empty()) run.step(in);
  return 0;
}
