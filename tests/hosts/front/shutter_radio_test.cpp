// Whether a reading's requests show the shutter unit's radio silent.
#include <gtest/gtest.h>

#include "shutter_state.h"

namespace orv::host {
namespace {

// A shutter request such as "R#" without an answer counts only if a rotator request in the same
// list got one. With "t#" answered and "R#" not, the line works and the radio is to blame; with
// both unanswered, the controller itself may be silent, so the result is false.
TEST(ShutterRadio, SilentOnlyWhenTheUnitGotNoAnswerWhileTheRotatorAnswered) {
  struct Case {
    const char* what;
    std::vector<SentRequest> requests;
    bool silent;
  };
  const Case cases[] = {
      {"everything answered", {{"t#", true}, {"R#", true}, {"k#", true}}, false},
      {"the shutter's speed unanswered", {{"t#", true}, {"R#", false}, {"k#", true}}, true},
      {"the whole controller silent", {{"t#", false}, {"R#", false}}, false},
      {"only the rotator unanswered", {{"t#", false}, {"R#", true}, {"k#", true}}, false},
      {"the rotator's own k# is no shutter request", {{"k#", false}, {"t#", true}}, false},
      {"nothing sent", {}, false},
      {"an empty request is skipped", {{"", false}, {"t#", true}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shutterRadioSilent(c.requests), c.silent) << c.what;
}

}  // namespace
}  // namespace orv::host
