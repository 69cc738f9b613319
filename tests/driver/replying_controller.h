// A controller that answers every request at once from a small state: firmware, shutter
// presence, position, and a goto that runs for a few "m#" polls before it stops at its target.
// Requests listed in `fixed` get their reply from there instead.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "reply_text.h"
#include "scripted_serial.h"

namespace orv::test {

struct ReplyingController {
  std::string firmware = "2.1";
  bool shutter = true;
  std::string shutterBattery = "1200,1000";  // volts and cut-off, times 100
  double az = 180.0;
  double target = 180.0;
  int movingPolls = 2;                       // how many "m#" answers report motion after a goto
  bool stuck = false;                        // a goto leaves the dome where it is
  std::map<std::string, std::string> fixed;  // whole request -> whole reply

  ScriptedSerial::Bursts operator()(const std::string& request) {
    const auto found = fixed.find(request);
    if (found != fixed.end()) return {found->second};
    if (request.empty()) return {};
    const char letter = request[0];
    const std::string argument = request.substr(1, request.size() - 2);
    switch (letter) {
      case 'v':
        return {"v" + firmware + "#"};
      case 'o':
        return {shutter ? "o1#" : "o0#"};
      case 'H':
        return {};  // no reply is read to the hello
      case 'K':
        return {"K" + shutterBattery + "#"};
      case 'k':
        return {"k1250,1100#"};
      case 'M':
        return {"M1#"};
      case 'V':
        return {"V2.0#"};
      case 'w':
        return {"w0#"};
      case 'l':
        return {"l180.00#"};
      case 'i':
        return {"i0.00#"};
      case 'm':
        if (remaining > 0) {
          if (--remaining == 0) az = target;
          return {"m1#"};
        }
        return {"m0#"};
      case 'g':
        if (argument.empty()) return {"g" + degrees(az) + "#"};
        if (!stuck) {
          target = std::stod(argument);
          remaining = movingPolls;
          if (remaining == 0) az = target;
        }
        return {"g#"};
      default:
        return {std::string(1, letter) + "#"};
    }
  }

  static std::string degrees(double value) { return degreesText(value); }

 private:
  int remaining = 0;
};

}  // namespace orv::test
