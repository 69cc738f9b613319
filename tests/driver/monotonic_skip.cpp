// Lets a test move the monotonic clock forward for everything in this process, the loaded
// plug-in included, so that a wait of the plug-in's own (the rain check's ten seconds) passes
// without being sat out. The executable's definition comes first in the symbol lookup of every
// library it loads; the clock is never moved back.
#include "monotonic_skip.h"

#include <dlfcn.h>
#include <time.h>

#include <atomic>

namespace {
std::atomic<long long> skippedNs{0};

using ClockGetTime = int (*)(clockid_t, struct timespec*);

ClockGetTime realClockGetTime() {
  static const ClockGetTime real =
      reinterpret_cast<ClockGetTime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}
}  // namespace

namespace orv::test {
void skipMonotonicClock(double seconds) {
  skippedNs += static_cast<long long>(seconds * 1e9);
}
}  // namespace orv::test

extern "C" int clock_gettime(clockid_t id, struct timespec* tp) noexcept {
  const int result = realClockGetTime()(id, tp);
  if (result != 0 || id != CLOCK_MONOTONIC) return result;
  const long long skip = skippedNs.load();
  long long ns = static_cast<long long>(tp->tv_nsec) + skip % 1000000000LL;
  tp->tv_sec += static_cast<time_t>(skip / 1000000000LL + ns / 1000000000LL);
  tp->tv_nsec = static_cast<long>(ns % 1000000000LL);
  return result;
}
