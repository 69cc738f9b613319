// The one seam for time and sleep. By default it is the operating system's monotonic clock
// and a real sleep; tests install a clock they step by hand.
#pragma once

#include <cstdint>

namespace orv {

struct TimeStamp {
  std::int64_t seconds = 0;
  std::int32_t micros = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time: waits measured with it are not moved by steps of the wall clock.
  virtual TimeStamp now() = 0;
  virtual void sleepMs(int ms) = 0;
};

// The clock in use; the operating system's unless a test installed another.
Clock& clock();
// Installs a clock (not owned); nullptr restores the operating system's.
void setClock(Clock* c);

// A monotonic time in microseconds as whole seconds and the microseconds below them.
TimeStamp timeStampFromMicros(std::int64_t micros);

// Seconds from `from` to `to` in single precision: whole seconds plus microseconds times 1e-6,
// the microsecond difference not normalised.
float elapsedSeconds(const TimeStamp& from, const TimeStamp& to);

}  // namespace orv
