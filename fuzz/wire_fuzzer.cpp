// The controller's side of the wire: a serial service whose replies, burst sizes and errors
// come from the fuzzer, behind a linked driver running a fuzzer-chosen sequence of dome
// operations and completion polls on the stepped clock.
//
// Input: one flags byte (bit 0 home on park, bit 1 home on unpark, bit 2 rain status file),
// then operations, each read when the previous one has returned:
//   L link   U unlink   A position   g<az;> goto   s<az;> sync   a abort   O open   C close
//   P park   N unpark   H find home   V firmware text   T<byte> clock step of byte*100 ms
//   1..6 one poll of goto, open, close, park, unpark, find home
//   W<1..6> that poll repeated until it reports complete or fails, at most 24 times
// Any other byte is skipped. The serial service reads one token per reply, when the driver
// first asks what has arrived after a request:
//   =text#  the request's letter, text and '#'      ~bytes#  those bytes as they stand
//   /<n>    the next token's reply in bursts of n%8+1 bytes
//   !<b>    the read fails with a serial code       +<n>    n bytes announced, never sent
//   ><n>    the read claims n bytes more than asked  *<n>   a flood of n*4 bytes, no '#'
//   .       silence (also any other byte, and the end of the input)
// A write fails with a serial code when the next byte is W at the time of the write, and the
// open when it is ! at the time of the link.
#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "fake_clock.h"
#include "fake_host.h"
#include "fuzz_support.h"
#include "orv_dome_probe.h"
#include "x2dome.h"
#include "x2dome_probe.h"

namespace {

using orv::fuzz::Input;
using orv::fuzz::require;

// A reply can take 256 bytes, each of which may restart the 20 empty polls of the time-out.
constexpr std::size_t kMaxPollsBetweenBursts = 20;
// The most exchanges one host call makes (the link: 13).
constexpr int kMaxExchangesPerCall = 16;

class FuzzSerial : public SerXInterface {
 public:
  FuzzSerial(Input& input, const orv::test::CountingMutex& hostMutex,
             orv::test::FakeClock& fakeClock)
      : in(input), mutex(hostMutex), clock(fakeClock) {}

  // Opening an open port closes it first, as the hosts' own serial service does.
  int open(const char*, const std::uint64_t&, const Parity&, const char*) override {
    held();
    isOpen = false;
    if (in.peek() == '!') {
      in.byte();
      return orv::fuzz::serialCode(in.byte());
    }
    isOpen = true;
    return 0;
  }
  int close() override {
    held();
    isOpen = false;
    return 0;
  }
  int flushTx() override { return held(), 0; }
  int purgeTxRx() override {
    held();
    pending.clear();
    announcedExtra = 0;
    return 0;
  }
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override {
    held();
    const std::string request(static_cast<const char*>(buffer), count);
    orv::fuzz::requireWellFormedRequest(request);
    endExchange();
    ++exchanges;
    letter = request[0];
    exchangeSleepsStart = clock.sleeps.size();
    burstsThisExchange = 0;
    bytesWritten = 0;
    if (!isOpen) return orv::fuzz::kSerialCodes[0];
    if (in.peek() == 'W') {
      in.byte();
      return orv::fuzz::serialCode(in.byte());
    }
    bytesWritten = count;
    replyDue = true;
    return 0;
  }
  int bytesWaitingRx(int& count) override {
    held();
    if (replyDue) {
      replyDue = false;
      loadReply();
    }
    const std::size_t front = pending.empty() ? 0 : pending.front().size();
    count = static_cast<int>(front + announcedExtra);
    return 0;
  }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t&) override {
    held();
    bytesRead = 0;
    if (readError != 0) {
      const int code = readError;
      readError = 0;
      return code;
    }
    if (pending.empty()) {
      bytesRead = claimExtra;
      if (bytesRead > 0) ++burstsThisExchange;
      return 0;
    }
    std::string& burst = pending.front();
    const std::size_t n = std::min<std::size_t>(count, burst.size());
    std::copy(burst.begin(), burst.begin() + static_cast<std::ptrdiff_t>(n),
              static_cast<char*>(buffer));
    burst.erase(0, n);
    if (burst.empty()) pending.pop_front();
    bytesRead = n + claimExtra;
    if (bytesRead > 0) ++burstsThisExchange;
    return 0;
  }

  // Checks the last exchange's polling: each empty poll but the last sleeps, and a burst
  // restarts the count, so the sleeps are bounded by the bursts that arrived.
  void endExchange() {
    if (exchanges == 0) return;
    const std::size_t sleeps = clock.sleeps.size() - exchangeSleepsStart;
    require(burstsThisExchange <= 256, "at most 256 bursts make one reply");
    require(sleeps <= kMaxPollsBetweenBursts * (burstsThisExchange + 1),
            "an exchange waits within its time-out per burst");
  }

  bool isOpen = false;
  int exchanges = 0;

 private:
  void held() const { require(mutex.held(), "the serial service is used under the host mutex"); }

  void loadReply() {
    std::size_t burstSize = 0;
    claimExtra = 0;
    for (;;) {
      const char token = static_cast<char>(in.byte());
      switch (token) {
        case '/':
          burstSize = in.byte() % 8 + 1;
          continue;
        case '=':
          queue(std::string(1, letter) + in.through('#'), burstSize);
          return;
        case '~':
          queue(in.through('#'), burstSize);
          return;
        case '!':
          readError = orv::fuzz::serialCode(in.byte());
          announcedExtra = 1;
          return;
        case '+':
          announcedExtra = in.byte();
          continue;
        case '>':
          claimExtra = in.byte();
          queue(std::string(1, letter) + in.through('#'), burstSize);
          return;
        case '*':
          queue(std::string(static_cast<std::size_t>(in.byte()) * 4, 'x'), burstSize);
          return;
        default:
          return;  // silence
      }
    }
  }
  void queue(const std::string& reply, std::size_t burstSize) {
    if (reply.empty()) return;
    if (burstSize == 0) {
      pending.push_back(reply);
      return;
    }
    for (std::size_t at = 0; at < reply.size(); at += burstSize)
      pending.push_back(reply.substr(at, burstSize));
  }

  Input& in;
  const orv::test::CountingMutex& mutex;
  orv::test::FakeClock& clock;
  std::deque<std::string> pending;
  std::size_t announcedExtra = 0;
  std::uint64_t claimExtra = 0;
  int readError = 0;
  bool replyDue = false;
  char letter = '?';
  std::size_t exchangeSleepsStart = 0;
  std::size_t burstsThisExchange = 0;
};

using Poll = int (X2Dome::*)(bool*);
constexpr Poll kPolls[] = {&X2Dome::dapiIsGotoComplete,   &X2Dome::dapiIsOpenComplete,
                           &X2Dome::dapiIsCloseComplete,  &X2Dome::dapiIsParkComplete,
                           &X2Dome::dapiIsUnparkComplete, &X2Dome::dapiIsFindHomeComplete};

struct Run {
  Run(Input& input, std::uint8_t flags)
      : in(input),
        serial(new FuzzSerial(input, *mutex, clock)),
        settings(new orv::test::RecordingSettings) {
    settings->ints["Orv-Dome/HomeOnPark"] = flags & 1;
    settings->ints["Orv-Dome/HomeOnUnpark"] = (flags >> 1) & 1;
    settings->ints["Orv-Dome/LogRainStatus"] = (flags >> 2) & 1;
    driver = new X2Dome("", 0, serial, nullptr, new orv::test::FakeSleeper, settings,
                        new orv::test::FakeLogger, mutex, new orv::test::FakeTickCount);
  }
  ~Run() { delete driver; }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Checks what must hold after any host call, whatever the controller sent.
  template <class Call>
  int call(bool requiresLink, Call&& body) {
    const bool wasLinked = driver->isLinked();
    const int exchangesBefore = serial->exchanges;
    const int result = body();
    serial->endExchange();
    require(mutex->balanced(), "the host mutex is balanced after every call");
    require(serial->exchanges - exchangesBefore <= kMaxExchangesPerCall,
            "a host call makes a bounded number of exchanges");
    if (requiresLink && !wasLinked) {
      require(result == orv::kNotLinked, "unlinked operations give 215");
      require(serial->exchanges == exchangesBefore, "unlinked operations send nothing");
    }
    OrvDomeProbe dome(X2DomeProbe(*driver).dome());
    require(driver->isLinked() == dome.connected(), "linked exactly while the link is open");
    require(!dome.connected() || serial->isOpen, "a connected controller has an open port");
    return result;
  }

  void poll(Poll which, int times) {
    for (int i = 0; i < times; ++i) {
      bool complete = false;
      const int result = call(true, [&] { return (driver->*which)(&complete); });
      require(orv::fuzz::isHostResult(result), "a poll gives a host result");
      require(result == 0 || !complete, "a failed poll never reports complete");
      if (result != 0 || complete) return;
    }
  }

  void step() {
    const char op = static_cast<char>(in.byte());
    switch (op) {
      case 'L': {
        const int result = call(false, [&] { return driver->establishLink(); });
        require(orv::fuzz::isControllerResult(result), "the link gives a controller result");
        require(driver->isLinked() == (result == 0), "linked exactly when the link succeeded");
        require(result == 0 || !serial->isOpen, "a failed link leaves the port closed");
        break;
      }
      case 'U':
        require(call(false, [&] { return driver->terminateLink(); }) == 0, "unlink gives 0");
        require(!driver->isLinked() && !serial->isOpen, "unlink closes the port");
        break;
      case 'A': {
        double az = -1.0, el = -1.0;
        const bool linked = driver->isLinked();
        const int result = call(true, [&] { return driver->dapiGetAzEl(&az, &el); });
        if (linked) {
          require(result == 0, "the position is always given while linked");
          require(std::isfinite(az), "the azimuth is a number");
          require(el == 0.0 || el == 90.0, "the elevation is 0 or 90");
        } else {
          require(az == -1.0 && el == -1.0, "unlinked outputs are not written");
        }
        break;
      }
      case 'g':
      case 's': {
        const double az = orv::fuzz::numberArgument(in);
        const int result = call(true, [&] {
          return op == 'g' ? driver->dapiGotoAzEl(az, 0.0) : driver->dapiSync(az, 0.0);
        });
        require(orv::fuzz::isHostResult(result), "goto and sync give host results");
        break;
      }
      case 'a': {
        const bool linked = driver->isLinked();
        const int result = call(true, [&] { return driver->dapiAbort(); });
        require(result == (linked ? 0 : orv::kNotLinked), "abort gives 0 while linked");
        break;
      }
      case 'O':
      case 'C':
      case 'P':
      case 'N':
      case 'H': {
        const int result = call(true, [&] {
          switch (op) {
            case 'O':
              return driver->dapiOpen();
            case 'C':
              return driver->dapiClose();
            case 'P':
              return driver->dapiPark();
            case 'N':
              return driver->dapiUnpark();
            default:
              return driver->dapiFindHome();
          }
        });
        require(orv::fuzz::isHostResult(result), "motions give host results");
        break;
      }
      case 'V': {
        orv::test::TextSink sink;
        call(false, [&] { return driver->deviceInfoFirmwareVersion(sink), 0; });
        require(sink.sets == 1, "the firmware text is set once");
        break;
      }
      case 'T':
        clock.advanceMs(static_cast<long long>(in.byte()) * 100);
        break;
      case 'W':
        poll(kPolls[in.byte() % 6], 24);
        break;
      default:
        if (op >= '1' && op <= '6') poll(kPolls[op - '1'], 1);
        break;
    }
  }

  Input& in;
  orv::test::FakeClock clock;
  orv::test::CountingMutex* mutex = new orv::test::CountingMutex;
  FuzzSerial* serial;
  orv::test::RecordingSettings* settings;
  X2Dome* driver = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orv::fuzz::useScratchHome();
  Input in(data, size);
  const std::uint8_t flags = in.byte();
  Run run(in, flags);
  while (!in.empty()) run.step();
  return 0;
}
