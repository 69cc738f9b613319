// The operating system's clock behind the time seam, which every other unit test replaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "clock.h"

namespace {

std::int64_t steadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A time is split into whole seconds and the microseconds below them, read from the
// monotonic clock, so that the elapsed-time rule sees the same time as the waits.
TEST(SystemClock, SplitsTheMonotonicTimeIntoSecondsAndMicroseconds) {
  orv::setClock(nullptr);
  for (int i = 0; i < 1000; ++i) {
    const std::int64_t before = steadyMicros();
    const orv::TimeStamp t = orv::clock().now();
    const std::int64_t after = steadyMicros();
    ASSERT_GE(t.micros, 0);
    ASSERT_LT(t.micros, 1000000);
    const std::int64_t joined = t.seconds * 1000000 + t.micros;
    ASSERT_LE(before, joined);
    ASSERT_LE(joined, after);
  }
}

TEST(SystemClock, SleepsAtLeastTheTimeAsked) {
  orv::setClock(nullptr);
  const orv::TimeStamp start = orv::clock().now();
  orv::clock().sleepMs(30);
  EXPECT_GE(orv::elapsedSeconds(start, orv::clock().now()), 0.03f);
}

TEST(ElapsedSeconds, AddsTheMicrosecondDifferenceUnnormalised) {
  const struct {
    orv::TimeStamp from, to;
    float seconds;
  } cases[] = {
      {{100, 900000}, {101, 100000}, 0.2f},   // micros difference -800000
      {{100, 0}, {110, 0}, 10.0f},
      {{100, 0}, {110, 100000}, 10.1f},
      {{5, 500000}, {5, 250000}, -0.25f},
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(orv::elapsedSeconds(c.from, c.to), c.seconds) << c.seconds;
}

}  // namespace
