// The first or last of the requests a case sent, read without crashing when it sent none: an
// empty list gives a text no request has, so the comparison fails and the other cases still run.
#pragma once

#include <string>
#include <vector>

namespace orv::test {

inline const char* const kNothingSent = "(nothing sent)";

inline std::string firstOf(const std::vector<std::string>& requests) {
  return requests.empty() ? kNothingSent : requests.front();
}

inline std::string lastOf(const std::vector<std::string>& requests) {
  return requests.empty() ? kNothingSent : requests.back();
}

}  // namespace orv::test
