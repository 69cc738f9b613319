// The other end of the control socket: `orvdome-sim --send SOCKET COMMAND...` sends one
// command line to a running simulator and prints its one-line answer.
#pragma once

#include <string>

namespace orv::sim {

struct SendOutcome {
  enum class Kind { Answered, Refused, Unreachable };
  Kind kind = Kind::Unreachable;
  std::string text;  // the simulator's answer ("ok ...", "error ..."), or why it is unreachable
};

// Connects to the control socket at `path`, sends `command` and a newline, and reads one line
// within `timeoutMs`. An answer starting with "error" is Refused.
SendOutcome sendControlCommand(const std::string& path, const std::string& command,
                               int timeoutMs);

}  // namespace orv::sim
