// What a park or an unpark under way lets start, and the words of a refusal.
#include "sequence_rules.h"

#include <gtest/gtest.h>

namespace orv::host {
namespace {

// Order matters in a pair: a park may take over from an unpark, while an unpark during a park is
// refused. Repeating the sequence under way is refused too, with "already" and no hint about
// abort.
TEST(SequenceRules, AParkOrUnparkUnderWayRefusesEveryOtherMotionButAParkOfAnUnpark) {
  struct Case {
    MotionKind sequence;
    MotionKind asked;
    // Shown only in the goto refusals, rounded to one decimal: 100.46 reads as 100.5 and 20 as
    // 20.0. The other rows pass 0 and their words hold no number.
    double azimuth;
    const char* words;  // empty: may start
  };
  const Case cases[] = {
      {MotionKind::Park, MotionKind::Goto, 100.46,
       "goto 100.5 refused: the dome is parking (abort stops the park)"},
      {MotionKind::Park, MotionKind::FindHome, 0,
       "find home refused: the dome is parking (abort stops the park)"},
      {MotionKind::Park, MotionKind::Open, 0,
       "open refused: the dome is parking (abort stops the park)"},
      {MotionKind::Park, MotionKind::Unpark, 0,
       "unpark refused: the dome is parking (abort stops the park)"},
      {MotionKind::Park, MotionKind::Park, 0, "park refused: the dome is parking already"},
      {MotionKind::Unpark, MotionKind::Goto, 20,
       "goto 20.0 refused: the dome is unparking (abort stops the unpark)"},
      {MotionKind::Unpark, MotionKind::Close, 0,
       "close refused: the dome is unparking (abort stops the unpark)"},
      {MotionKind::Unpark, MotionKind::Unpark, 0, "unpark refused: the dome is unparking already"},
      {MotionKind::Unpark, MotionKind::Park, 0, ""},
  };
  for (const Case& c : cases) {
    // Names the pair in a failure message, as the rows carry no label of their own.
    SCOPED_TRACE(std::string(motionRow(c.sequence).title) + " / " + motionRow(c.asked).title);
    EXPECT_EQ(refusalDuring(c.sequence, c.asked, c.azimuth), c.words);
  }
}

}  // namespace
}  // namespace orv::host
