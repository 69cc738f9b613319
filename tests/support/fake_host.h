// Fake host services for driving the plug-in as a host would: a recording settings store, a
// counting mutex, a text sink, the three services the plug-in only keeps, facades, and a serial
// service that notes whether the host mutex was held during each call. Each service notes its
// destruction in a shared DestructionLog, so tests can check that each is deleted exactly once.
//
// FakeHost bundles the seven services the factory receives. It owns them until handOver();
// afterwards the driver owns them and FakeHost only observes (declare it before the driver).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gui_interfaces.h"
#include "host_services.h"
#include "scripted_serial.h"

namespace orv::test {

// Names of destroyed services, in the order of destruction.
struct DestructionLog {
  std::vector<std::string> destroyed;
  // What the serial service had been asked when it was destroyed.
  std::size_t serialRequestsAtDestruction = 0;
  int serialClosesAtDestruction = 0;
  int count(const std::string& name) const {
    int n = 0;
    for (const auto& d : destroyed) n += d == name;
    return n;
  }
};

// Notes its destruction under its name.
class Destructible {
 public:
  Destructible(DestructionLog* log, std::string name) : log_(log), name_(std::move(name)) {}
  ~Destructible() {
    if (log_) log_->destroyed.push_back(name_);
  }
  Destructible(const Destructible&) = delete;
  Destructible& operator=(const Destructible&) = delete;

 private:
  DestructionLog* log_;
  std::string name_;
};

// Lock and unlock counts, the current depth, and any unlock without a lock.
class CountingMutex : public MutexInterface, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(CountingMutex)
  explicit CountingMutex(DestructionLog* log = nullptr) : Destructible(log, "mutex") {}
  int lock() override {
    ++locks;
    ++depth;
    if (depth > maxDepth) maxDepth = depth;
    return 0;
  }
  int unlock() override {
    ++unlocks;
    if (depth == 0)
      ++unbalancedUnlocks;
    else
      --depth;
    return 0;
  }
  bool held() const { return depth > 0; }
  bool balanced() const { return depth == 0 && unbalancedUnlocks == 0 && locks == unlocks; }

  int locks = 0, unlocks = 0, depth = 0, maxDepth = 0, unbalancedUnlocks = 0;
};

// A scripted serial service that counts the calls made with and without the host mutex held.
class GuardedSerial : public ScriptedSerial, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(GuardedSerial)
  explicit GuardedSerial(DestructionLog* log = nullptr, const CountingMutex* watched = nullptr)
      : Destructible(log, "serial"), mutex(watched), destructionLog(log) {}
  ~GuardedSerial() {
    if (!destructionLog) return;
    destructionLog->serialRequestsAtDestruction = requests.size();
    destructionLog->serialClosesAtDestruction = closeCalls;
  }
  GuardedSerial(const GuardedSerial&) = delete;
  GuardedSerial& operator=(const GuardedSerial&) = delete;

  int open(const char* name, const std::uint64_t& baud, const Parity& parity,
           const char* options) override {
    note();
    return ScriptedSerial::open(name, baud, parity, options);
  }
  int close() override {
    note();
    return ScriptedSerial::close();
  }
  int flushTx() override {
    note();
    return ScriptedSerial::flushTx();
  }
  int purgeTxRx() override {
    note();
    return ScriptedSerial::purgeTxRx();
  }
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override {
    note();
    return ScriptedSerial::readFile(buffer, count, bytesRead, timeoutMs);
  }
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override {
    note();
    return ScriptedSerial::writeFile(buffer, count, bytesWritten);
  }
  int bytesWaitingRx(int& count) override {
    note();
    return ScriptedSerial::bytesWaitingRx(count);
  }

  const CountingMutex* mutex;
  int callsLocked = 0, callsUnlocked = 0;

 private:
  void note() { ++(mutex && mutex->held() ? callsLocked : callsUnlocked); }
  DestructionLog* destructionLog;
};

// A settings store in memory that records every read and write as "op section/key".
class RecordingSettings : public BasicIniUtilInterface, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(RecordingSettings)
  explicit RecordingSettings(DestructionLog* log = nullptr) : Destructible(log, "settings") {}

  int readInt(const char* section, const char* key, const int& defaultValue) override {
    const std::string k = name(section, key);
    calls.push_back("readInt " + k);
    const auto it = ints.find(k);
    return it == ints.end() ? defaultValue : it->second;
  }
  int writeInt(const char* section, const char* key, const int& value) override {
    const std::string k = name(section, key);
    calls.push_back("writeInt " + k);
    if (failWritesOf == k) return 1;
    ints[k] = value;
    return 0;
  }
  // Copies like strncpy: with terminate false, a text that fills the buffer gets no NUL.
  int readString(const char* section, const char* key, const char* defaultValue, char* out,
                 int outSize) override {
    const std::string k = name(section, key);
    calls.push_back("readString " + k);
    lastDefault = defaultValue ? defaultValue : "";
    if (!out || outSize <= 0) return 0;
    const auto it = strings.find(k);
    const std::string& text = it == strings.end() ? lastDefault : it->second;
    const std::size_t room = static_cast<std::size_t>(outSize) - (terminate ? 1 : 0);
    const std::size_t n = std::min(text.size(), room);
    std::memcpy(out, text.data(), n);
    if (n < static_cast<std::size_t>(outSize)) out[n] = '\0';
    return 0;
  }
  int writeString(const char* section, const char* key, const char* value) override {
    const std::string k = name(section, key);
    calls.push_back("writeString " + k);
    strings[k] = value ? value : "";
    return 0;
  }

  static std::string name(const char* section, const char* key) {
    return std::string(section ? section : "") + "/" + (key ? key : "");
  }

  std::map<std::string, int> ints;             // "section/key" -> value
  std::map<std::string, std::string> strings;  // "section/key" -> text
  std::vector<std::string> calls;
  std::string lastDefault;   // the default text of the last readString
  std::string failWritesOf;  // writeInt of this "section/key" fails with 1
  bool terminate = true;
};

// Holds the last text set, and how often it was set.
class TextSink : public BasicStringInterface {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(TextSink)
  void setText(const char* t) override {
    ++sets;
    text = t ? t : "";
  }
  std::string text;
  int sets = 0;
};

// The services the plug-in keeps but never calls: each counts the calls it gets all the same.
class FakeLogger : public LoggerInterface, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(FakeLogger)
  explicit FakeLogger(DestructionLog* log = nullptr) : Destructible(log, "logger") {}
  int out(const char* text) override {
    lines.push_back(text ? text : "");
    return 0;
  }
  std::vector<std::string> lines;
};

class FakeSleeper : public SleeperInterface, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(FakeSleeper)
  explicit FakeSleeper(DestructionLog* log = nullptr) : Destructible(log, "sleeper") {}
  int sleep(const int&) override { return ++calls, 0; }
  int calls = 0;
};

class FakeTickCount : public TickCountInterface, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(FakeTickCount)
  explicit FakeTickCount(DestructionLog* log = nullptr) : Destructible(log, "tickCount") {}
  int elapsed() override { return ++calls, 0; }
  int calls = 0;
};

// A facade that hands out `loader` on request 101 (refusing when it is null, or when `result`
// is non-zero) and records every request. Request 102 counts as a release.
class FakeFacade : public TheSkyXFacadeForDriversInterface, Destructible {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(FakeFacade)
  explicit FakeFacade(DestructionLog* log = nullptr, X2GUIInterface* handedOut = nullptr)
      : Destructible(log, "facade"), loader(handedOut) {}
  int request(const int& code, X2GUIEventInterface* events, void* out) override {
    codes.push_back(code);
    lastEvents = events;
    auto* slot = static_cast<X2GUIInterface**>(out);
    if (code == 101) {
      if (result != 0 || !loader) return result != 0 ? result : 1;
      if (slot) *slot = loader;
      return 0;
    }
    if (code == 102) ++releases;
    return 0;
  }
  X2GUIInterface* loader;
  int result = 0;
  std::vector<int> codes;
  X2GUIEventInterface* lastEvents = nullptr;
  int releases = 0;
};

// The seven services of the factory, in its argument order, with a shared destruction log.
struct FakeHost {
  FakeHost()
      : mutex(new CountingMutex(&log)),
        serial(new GuardedSerial(&log, mutex)),
        facade(new FakeFacade(&log)),
        sleeper(new FakeSleeper(&log)),
        settings(new RecordingSettings(&log)),
        logger(new FakeLogger(&log)),
        tickCount(new FakeTickCount(&log)) {}
  ~FakeHost() {
    if (owned) {
      orv::x2::destroy(serial);
      orv::x2::destroy(facade);
      orv::x2::destroy(sleeper);
      orv::x2::destroy(settings);
      orv::x2::destroy(logger);
      orv::x2::destroy(mutex);
      orv::x2::destroy(tickCount);
    }
  }
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // From now on the driver owns the services; the pointers stay valid until it deletes them.
  void handOver() { owned = false; }

  DestructionLog log;
  CountingMutex* mutex;
  GuardedSerial* serial;
  FakeFacade* facade;
  FakeSleeper* sleeper;
  RecordingSettings* settings;
  FakeLogger* logger;
  FakeTickCount* tickCount;
  bool owned = true;
};

}  // namespace orv::test
