/*
 * Serves time and sleep through one swappable clock pointer, and builds and subtracts the two-part
 * stamps.
 */
#include "clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace orv {
namespace {

class SystemClock : public Clock {
 public:
  TimeStamp now() override {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return timeStampFromMicros(us);
  }
  void sleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

SystemClock systemClock;
// Atomic, so a swap never tears a concurrent read; an installed clock must outlive its use.
std::atomic<Clock*> current{&systemClock};

}  // namespace

Clock& clock() { return *current.load(); }

void setClock(Clock* c) { current.store(c ? c : &systemClock); }

TimeStamp timeStampFromMicros(std::int64_t micros) {
  TimeStamp t;
  t.seconds = micros / 1000000;
  t.micros = static_cast<std::int32_t>(micros % 1000000);
  return t;
}

float elapsedSeconds(const TimeStamp& from, const TimeStamp& to) {
  // Subtracted as integers before narrowing, so a long uptime costs a short interval no precision.
  const float wholeSeconds = static_cast<float>(to.seconds - from.seconds);
  // May be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
  const float micros = static_cast<float>(to.micros - from.micros);
  return wholeSeconds + micros * 1e-6f;
}

}  // namespace orv
