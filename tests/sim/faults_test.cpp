// How the fault injector reshapes replies on their way to the wire.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <string>

namespace orv::sim::test {
namespace {

// Sets faults by name and value on a FaultInjector, passes sample replies through shape and
// examines the ReplyPlan that comes back: its chunks, the delay of each and the reboot flag.
// Joining the chunks gives the bytes the host would receive, which most checks compare with this
// eight-byte reply. The injector carries state from one call to the next, such as a count that
// runs down, so the tests build their own.
const std::string kReply = "g123.45#";

std::string joined(const ReplyPlan& plan) {
  std::string bytes;
  for (const Chunk& chunk : plan.chunks) bytes += chunk.bytes;
  return bytes;
}

// Returns an injector with one fault set. A refused value is reported as a test failure, but the
// injector is still returned and the test goes on.
FaultInjector with(const std::string& name, const std::string& value, std::uint64_t seed = 1) {
  FaultInjector faults(seed);
  std::string error;
  EXPECT_TRUE(faults.set(name, value, error)) << error;
  return faults;
}

TEST(FaultsTest, WithoutFaultsTheReplyLeavesWhole) {
  FaultInjector faults;
  ReplyPlan plan = faults.shape(kReply);
  ASSERT_EQ(plan.chunks.size(), 1u);
  EXPECT_EQ(plan.chunks[0].bytes, kReply);
  EXPECT_EQ(plan.chunks[0].delayMs, 0);
  EXPECT_FALSE(plan.reboot);
}

TEST(FaultsTest, SilenceSendsNothing) {
  FaultInjector faults = with("silence", "1");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(faults.shape(kReply).chunks.empty());
}

// "2x" is a count, not a probability: the first two replies are swallowed, the third passes whole,
// and the used-up fault no longer makes the injector active.
TEST(FaultsTest, ACountHitsExactlyThatManyReplies) {
  FaultInjector faults = with("silence", "2x");
  EXPECT_TRUE(faults.shape(kReply).chunks.empty());
  EXPECT_TRUE(faults.shape(kReply).chunks.empty());
  EXPECT_EQ(joined(faults.shape(kReply)), kReply);
  EXPECT_FALSE(faults.active());
}

TEST(FaultsTest, SplitSendsSeveralBurstsThatJoinToTheReply) {
  FaultInjector faults = with("split", "1");
  std::string error;
  ASSERT_TRUE(faults.set("gap", "40", error));
  for (int i = 0; i < 20; ++i) {
    ReplyPlan plan = faults.shape(kReply);
    ASSERT_GE(plan.chunks.size(), 2u);
    EXPECT_EQ(joined(plan), kReply);
    // The gap lies between bursts, so the first one leaves at once and each later one waits 40 ms.
    EXPECT_EQ(plan.chunks[0].delayMs, 0);
    for (std::size_t c = 1; c < plan.chunks.size(); ++c) {
      EXPECT_EQ(plan.chunks[c].delayMs, 40);
      EXPECT_FALSE(plan.chunks[c].bytes.empty());
    }
  }
}

TEST(FaultsTest, DelayHoldsBackTheFirstByte) {
  FaultInjector faults = with("delay", "150");
  ReplyPlan plan = faults.shape(kReply);
  ASSERT_EQ(plan.chunks.size(), 1u);
  EXPECT_EQ(plan.chunks[0].delayMs, 150);
}

TEST(FaultsTest, OverlongExceedsTheHostBufferWithoutATerminator) {
  FaultInjector faults = with("overlong", "1");
  std::string bytes = joined(faults.shape(kReply));
  EXPECT_GT(bytes.size(), 256u);
  EXPECT_EQ(bytes.front(), 'g');
  EXPECT_EQ(bytes.find('#'), std::string::npos);
}

// The letter changes case and the rest stays: g becomes G, M becomes m.
TEST(FaultsTest, WrongCodeSwapsTheReplyLetter) {
  FaultInjector faults = with("wrong", "1");
  EXPECT_EQ(joined(faults.shape(kReply)), "G123.45#");
  EXPECT_EQ(joined(faults.shape("M1#")), "m1#");
}

TEST(FaultsTest, RebootCutsTheReplyShort) {
  FaultInjector faults = with("reboot", "1");
  for (int i = 0; i < 20; ++i) {
    ReplyPlan plan = faults.shape(kReply);
    EXPECT_TRUE(plan.reboot);
    std::string bytes = joined(plan);
    ASSERT_FALSE(bytes.empty());
    // Between one and seven of the eight bytes get out, so the closing '#' never does.
    EXPECT_LT(bytes.size(), kReply.size());
    EXPECT_EQ(kReply.compare(0, bytes.size(), bytes), 0) << bytes;
  }
}

TEST(FaultsTest, GarbageIsRepeatableForASeedAndKeepsTheReplyInOrder) {
  auto run = [](std::uint64_t seed) {
    FaultInjector faults = with("garbage", "0.5", seed);
    std::string wire;
    // The bar marks where one reply ends, so garbage that moves from one reply to the next also
    // counts as a difference.
    for (int i = 0; i < 40; ++i) wire += joined(faults.shape(kReply)) + "|";
    return wire;
  };
  EXPECT_EQ(run(42), run(42));
  EXPECT_NE(run(42), run(43));

  FaultInjector faults = with("garbage", "1");
  for (int i = 0; i < 20; ++i) {
    std::string bytes = joined(faults.shape(kReply));
    EXPECT_GT(bytes.size(), kReply.size());
    EXPECT_EQ(bytes.back(), '#');
    // The first '#' is also the last byte, so the garbage neither contains a terminator nor
    // follows the reply.
    EXPECT_EQ(bytes.find('#'), bytes.size() - 1);
    // The reply's own bytes are all there, in their order.
    std::size_t at = 0;
    for (char c : bytes) {
      // Steps forward when the next expected byte turns up and passes over the rest. Reaching the
      // reply's length means that its bytes occur in order, whatever lies between them.
      if (at < kReply.size() && c == kReply[at]) ++at;
    }
    EXPECT_EQ(at, kReply.size()) << bytes;
  }
}

// "2" without the x is read as a probability and is above 1, while "2.5x" is not a whole count.
// The delay and the gap have bounds too: -1 and 70000 are refused.
TEST(FaultsTest, RefusesUnknownNamesAndBadValues) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"silence", "2"}, {"split", "-0.1"}, {"garbage", "x"}, {"wrong", "1.5"},
               {"delay", "abc"}, {"gap", "70000"},  {"delay", "-1"},  {"bogus", "1"},
               {"overlong", ""}, {"reboot", "2.5x"}};
  for (const Case& c : cases) {
    FaultInjector faults;
    std::string error;
    EXPECT_FALSE(faults.set(c.name, c.value, error)) << c.name << "=" << c.value;
    EXPECT_FALSE(error.empty());
  }
}

TEST(FaultsTest, DescribesWhatIsInEffectAndClears) {
  FaultInjector faults;
  std::string error;
  ASSERT_TRUE(faults.set("split", "0.25", error));
  ASSERT_TRUE(faults.set("silence", "3x", error));
  ASSERT_TRUE(faults.set("delay", "20", error));
  // The order of the list is fixed and not that of the calls: silence was set after split but
  // comes first.
  EXPECT_EQ(faults.describe(), "silence=3x,split=0.25,delay=20,gap=30");
  faults.clear();
  EXPECT_EQ(faults.describe(), "");
  EXPECT_FALSE(faults.active());
}

}  // namespace
}  // namespace orv::sim::test
