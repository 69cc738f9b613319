// A clock the test steps by hand. Sleeps advance it and are recorded, so nothing really waits.
#pragma once

#include <vector>

#include "clock.h"

namespace orv::test {

class FakeClock : public Clock {
 public:
  FakeClock() { setClock(this); }
  ~FakeClock() override { setClock(nullptr); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  TimeStamp now() override { return current; }
  void sleepMs(int ms) override {
    sleeps.push_back(ms);
    advanceMs(ms);
  }

  void advanceMs(long long ms) { advanceMicros(ms * 1000); }
  void advanceSeconds(double s) { advanceMicros(static_cast<long long>(s * 1e6 + (s >= 0 ? 0.5 : -0.5))); }
  void advanceMicros(long long us) {
    long long total = current.seconds * 1000000LL + current.micros + us;
    current.seconds = total / 1000000LL;
    current.micros = static_cast<std::int32_t>(total % 1000000LL);
  }

  TimeStamp current{1000, 0};
  std::vector<int> sleeps;
};

}  // namespace orv::test
