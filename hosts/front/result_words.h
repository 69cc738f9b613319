// Result codes in words for the person at the terminal, with the code in brackets:
// "the controller did not answer [0x01050005]". One code can mean different things after
// different operations (0x010500CE after a goto poll, a park poll or a homing poll), so the
// words are looked up per operation first.
#pragma once

#include <string>

namespace orv::host {

enum class Operation {
  Link,
  Goto,
  GotoPoll,
  Sync,
  Abort,
  FindHome,
  FindHomePoll,
  Park,
  ParkPoll,
  ParkViaHomePoll,  // a park poll while parking goes home first
  Unpark,
  UnparkPoll,
  Open,
  OpenPoll,
  Close,
  ClosePoll,
  Settings,
};

// Locale-independent fixed-point text: fixed(98.25, 1) gives "98.3".
std::string fixed(double value, int decimals);

// The code as it is shown: decimal for the small codes, 0x%08X for the host form.
std::string codeText(int code);

// Words without the code; "done" for 0.
std::string resultWords(Operation op, int code);

// Words with the code in brackets. `serialDetail` replaces the words of a serial service
// code when given (it carries the port name and the system's reason).
std::string describeResult(Operation op, int code, const std::string& serialDetail = {});

}  // namespace orv::host
