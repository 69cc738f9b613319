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

// Seconds x 1,000,000 + microseconds gives back the monotonic time at every instant, the first
// milliseconds after a whole second included: a host up for days would otherwise see stamps
// jump back a second and its waits end early or late.
TEST(SystemClock, SplitRejoinsToTheSameInstantAroundSecondBoundaries) {
  const struct {
    std::int64_t micros;
    std::int64_t seconds;
    std::int32_t below;
  } cases[] = {
      {0, 0, 0},
      {999999, 0, 999999},
      {1000000, 1, 0},
      {1000001, 1, 1},
      {1000999, 1, 999},
      {1002500, 1, 2500},
      {345600000000, 345600, 0},       // four days up
      {345600000001, 345600, 1},
      {345600001999, 345600, 1999},
      {345600999999, 345600, 999999},
      {9223372036854775807, 9223372036854, 775807},
  };
  for (const auto& c : cases) {
    const orv::TimeStamp t = orv::timeStampFromMicros(c.micros);
    EXPECT_EQ(t.seconds, c.seconds) << c.micros;
    EXPECT_EQ(t.micros, c.below) << c.micros;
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
