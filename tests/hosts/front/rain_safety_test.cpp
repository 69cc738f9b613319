// The safety verdict an unattended observatory closes by, over readings at chosen times.
#include "rain_safety.h"

#include <gtest/gtest.h>

#include "dialog_controls.h"

namespace orv::host {
namespace {

using Clock = SafetyWatch::Clock;
using std::chrono::milliseconds;

TEST(RainSafety, TheDialogsRainLabelReadsAsRainDryOrUnknown) {
  EXPECT_EQ(rainOfLabel(x2::dialog::kRainingText), Rain::Raining);
  EXPECT_EQ(rainOfLabel(x2::dialog::kNotRainingText), Rain::Dry);
  EXPECT_EQ(rainOfLabel(x2::dialog::kMissing), Rain::Unknown);
  EXPECT_EQ(rainOfLabel(""), Rain::Unknown);
  EXPECT_EQ(rainOfLabel("Raining"), Rain::Unknown);  // the plain word is not the label
}

// The rows fix which reason wins: a lost link outranks even a dry reading 100 ms old, and rain is
// reported as rain even at 90 s, past the age that makes a dry reading stale.
TEST(RainSafety, SafeOnlyOnAFreshDryReadingWhileLinked) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    // A row with none skips reading() altogether and expects "has not been read yet";
    // Rain::Unknown is a reading that was taken but failed, and it has words of its own.
    std::optional<Rain> reading;  // none: never read
    // Taken off now to place the reading: 60000 ms is still safe and 61000 ms is not, so the bound
    // lies between them and 60 s itself passes.
    int readAgoMs;
    const char* linkLost;
    bool safe;
    const char* words;
  };
  const Case cases[] = {
      {"fresh dry", Rain::Dry, 1200, "", true, "dry (read 1.2 s ago)"},
      {"dry just inside the bound", Rain::Dry, 60000, "", true, "dry (read 60.0 s ago)"},
      {"dry but stale", Rain::Dry, 61000, "", false, "the rain sensor was last read 61 s ago"},
      {"raining", Rain::Raining, 500, "", false, "it is raining"},
      {"raining, stale", Rain::Raining, 90000, "", false, "it is raining"},
      {"sensor silent", Rain::Unknown, 500, "", false,
       "the rain sensor cannot be read (it did not answer)"},
      {"never read", std::nullopt, 0, "", false, "the rain sensor has not been read yet"},
      {"dry, then the link lost", Rain::Dry, 100, "the link to the dome on TCP:x:1 is lost", false,
       "the link to the dome on TCP:x:1 is lost: the rain sensor cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new watch for each row, or the never-read row would inherit the reading of the row before
    // it.
    SafetyWatch watch;
    const Clock::time_point now = t0 + std::chrono::minutes(5);
    if (c.reading) watch.reading(*c.reading, now - milliseconds(c.readAgoMs));
    const SafetyVerdict verdict = watch.verdict(c.linkLost, now);
    EXPECT_EQ(verdict.safe, c.safe);
    EXPECT_EQ(verdict.words, c.words);
  }
}

TEST(RainSafety, AfterRainOrALostLinkOnlyANewDryReadingIsSafe) {
  const Clock::time_point t0{};
  SafetyWatch watch;
  watch.reading(Rain::Raining, t0);
  EXPECT_FALSE(watch.verdict("", t0 + milliseconds(3000)).safe);
  watch.reading(Rain::Dry, t0 + milliseconds(3000));
  EXPECT_TRUE(watch.verdict("", t0 + milliseconds(3100)).safe);

  // The link came back: the dry reading from before the loss no longer counts.
  watch.forget();
  // The dry reading is only 6 s old here, 9000 less 3000, well inside the 60 s that pass as fresh,
  // so it is forget() and not age that makes this unsafe.
  const SafetyVerdict relinked = watch.verdict("", t0 + milliseconds(9000));
  EXPECT_FALSE(relinked.safe);
  EXPECT_EQ(relinked.words, "the rain sensor has not been read yet");
  watch.reading(Rain::Dry, t0 + milliseconds(9500));
  EXPECT_TRUE(watch.verdict("", t0 + milliseconds(9600)).safe);
}

}  // namespace
}  // namespace orv::host
