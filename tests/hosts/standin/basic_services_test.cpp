// The small services: the shared recursive lock, the text sink, the logger, the tick count.
#include "basic_services.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace orv::host {
namespace {

TEST(RecursiveMutex, HolderMayRelockAndOthersWait) {
  RecursiveMutex mutex;
  ASSERT_EQ(mutex.lock(), 0);
  ASSERT_EQ(mutex.lock(), 0);
  int foreignUnlock = 0;
  // The join ends the other thread before foreignUnlock is read, so a plain int is enough.
  std::thread([&] { foreignUnlock = mutex.unlock(); }).join();
  EXPECT_NE(foreignUnlock, 0) << "a thread that does not hold it cannot unlock it";

  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        ScopedLock outer(&mutex);
        ScopedLock inner(&mutex);
        ++counter;
      }
    });
  EXPECT_EQ(counter, 0) << "the holder keeps the others out";
  // Two locks were taken above, so this unlock only lowers the depth to one. The four threads get
  // in after the second unlock, and 4 times 1000 increments give the 4000 expected below.
  EXPECT_EQ(mutex.unlock(), 0);
  EXPECT_EQ(counter, 0) << "still held once";
  EXPECT_EQ(mutex.unlock(), 0);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_NE(mutex.unlock(), 0) << "unlocking a free mutex is refused";
}

TEST(SmallServices, SinkLoggerSleeperAndTickCount) {
  StringSink sink;
  sink.setText("X2Dome Orv-Dome");
  EXPECT_EQ(sink.text(), "X2Dome Orv-Dome");
  sink.setText(nullptr);
  EXPECT_EQ(sink.text(), "");

  std::ostringstream out;
  StreamLogger logger(&out);
  EXPECT_EQ(logger.out("one"), 0);
  EXPECT_EQ(logger.out("two\n"), 0);
  EXPECT_EQ(logger.out(nullptr), 0);
  // A newline is added only where the text does not end in one: "one" gains it, "two\n" keeps its
  // own, and null counts as an empty line.
  EXPECT_EQ(out.str(), "one\ntwo\n\n");
  StreamLogger discarding;
  EXPECT_EQ(discarding.out("gone"), 0);

  SteadyTickCount ticks;
  RealSleeper sleeper;
  EXPECT_EQ(sleeper.sleep(-5), 0);
  EXPECT_EQ(sleeper.sleep(20), 0);
  const int elapsed = ticks.elapsed();
  // The negative sleep returns at once and the other takes 20 ms. The upper bound is wide so that
  // a busy machine still passes.
  EXPECT_GE(elapsed, 20);
  EXPECT_LT(elapsed, 1000);
}

}  // namespace
}  // namespace orv::host
