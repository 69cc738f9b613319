// The comment lines a dome session writes into its serial trace, so that the trace says
// what the host asked and what came of it beside the bytes, and can be replayed as a test:
//
//   # session settings HomeOnPark=1 HomeOnUnpark=0 LogRainStatus=0
//   # session step goto 123.4
//   # session result Done 0 polls=7: done in 3.5 s, az 123.4
//
// A result's state is the motion's end (Done, Failed, TimedOut, Interrupted) or Call for a
// single call; the code is the plug-in's; polls counts the completion polls made.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orv::host {

struct SessionNote {
  enum class Kind { Settings, Step, Result };
  Kind kind = Kind::Step;
  std::string text;   // a step's name, a result's words
  std::string state;  // a result's
  int code = 0;
  int polls = 0;
  std::vector<std::pair<std::string, int>> settings;
};

std::string formatSessionNote(const SessionNote& note);
// False for any other line.
bool parseSessionNote(const std::string& line, SessionNote& note);

}  // namespace orv::host
