// The one reading that every setup page shares: its age, its readers that come while it is
// being read, a reading declined, and a reading put in from outside.
#include "shared_reading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace orv::alpaca::test {
namespace {

using namespace std::chrono_literals;

struct Reader {
  std::atomic<int> reads{0};
  std::chrono::steady_clock::time_point now{};
  bool hold = false;
  // Declines while held, as the setup pages do while the dome moves.
  SharedReading<int> reading{[this](bool mayDecline) -> std::optional<int> {
                               if (hold && mayDecline) return std::nullopt;
                               return ++reads;
                             },
                             3000ms, [this] { return now; }};
};

TEST(SharedReading, IsReadAnewOnlyOnceItIsOlderThanItsAge) {
  Reader r;
  struct Step {
    std::chrono::milliseconds later;
    bool hold;
    int seen;  // the reading handed out
  };
  const Step steps[] = {
      {0ms, false, 1},     // the first reader reads
      {2999ms, false, 1},  // younger than 3 s: shared
      {1ms, false, 2},     // 3 s old: read anew
      {5000ms, true, 2},   // declined: kept whatever its age
      {0ms, false, 3},     // read again at the next reader
  };
  for (const Step& s : steps) {
    r.now += s.later;
    r.hold = s.hold;
    const auto got = r.reading.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, s.seen) << "after " << s.later.count() << " ms";
  }
  EXPECT_EQ(r.reads, 3);
}

TEST(SharedReading, AReadingPutInIsHandedOutAsNew) {
  Reader r;
  EXPECT_EQ(*r.reading.get(), 1);
  r.now += 2000ms;
  EXPECT_EQ(*r.reading.put(42), 42);
  r.now += 2000ms;  // 4 s after the first reading, 2 s after the one put in
  EXPECT_EQ(*r.reading.get(), 42);
  EXPECT_EQ(r.reads, 1);
}

// Readers that come while a reading is under way wait for it instead of making their own.
TEST(SharedReading, ReadersDuringAReadingShareIt) {
  std::atomic<bool> release{false};
  std::atomic<int> reads{0};
  std::atomic<int> waiting{0};
  SharedReading<int> reading(
      [&](bool) -> std::optional<int> {
        ++reads;
        // Bounded: the readers below are all waiting long before this lets go.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!release && std::chrono::steady_clock::now() < end) std::this_thread::yield();
        return 7;
      },
      3000ms, [] { return std::chrono::steady_clock::time_point{}; });
  std::vector<std::thread> readers;
  std::atomic<int> sevens{0};
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      ++waiting;
      if (*reading.get() == 7) ++sevens;
    });
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (waiting < 8 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  release = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(sevens, 8);
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace orv::alpaca::test
