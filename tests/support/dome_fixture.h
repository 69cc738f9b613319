// A small stateful controller for tests of polled motions, and a rig that wires it to a
// COrvDome through the scripted serial service with the stepped clock installed.
//
// A goto, a homing or a calibration keeps "m#" answering 1 for movePolls polls; the last of
// those lands the dome. The shutter moves the same way over shutterMovePolls state queries.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fake_clock.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "reply_text.h"
#include "scripted_serial.h"

namespace orv::test {

struct DomeController {
  double az = 0.0;  // where the dome stands
  double homeAz = 0.0;
  double parkAz = 0.0;
  bool atHome = false;
  int movePolls = 2;
  std::optional<double> gotoStopsAt;  // a goto lands here instead of at its target
  int homingMisses = 0;               // homings that stop 30 degrees past home before one finds it
  std::int32_t steps = 1000;
  std::string domeBattery = "1300,1100";
  bool shutter = false;  // a shutter unit is present
  std::string shutterBattery = "1250,1100";
  std::int32_t shutterState = 1;
  int shutterMovePolls = 1;
  std::string openReply = "O#", closeReply = "C#";  // whole replies; empty means silence
  std::string silent;                               // letters whose requests go unanswered

  ScriptedSerial::Bursts operator()(const std::string& request) {
    const char letter = request.empty() ? '\0' : request[0];
    const std::string arg = request.size() >= 2 ? request.substr(1, request.size() - 2) : "";
    if (silent.find(letter) != std::string::npos) return {};
    switch (letter) {
      case 'm':
        if (movingLeft == 0) return {"m0#"};
        if (--movingLeft == 0) land();
        return {"m1#"};
      case 'g':
        if (arg.empty()) return {"g" + degreesText(az) + "#"};
        start(gotoStopsAt.value_or(number(arg)), false);
        return {"g#"};
      case 's':
        az = number(arg);
        return {"s#"};
      case 'h':
        start(homingMisses > 0 ? homeAz + 30.0 : homeAz, homingMisses == 0);
        if (homingMisses > 0) --homingMisses;
        return {"h#"};
      case 'z':
        return {atHome ? "z2#" : "z0#"};
      case 'c':
        start(az + 17.0, false);
        return {"c#"};
      case 'a':
        movingLeft = 0;
        return {"a#"};
      case 't':
        if (!arg.empty()) steps = static_cast<std::int32_t>(std::strtol(arg.c_str(), nullptr, 10));
        return {"t" + (arg.empty() ? std::to_string(steps) : "") + "#"};
      case 'i':
      case 'l': {
        double& value = letter == 'i' ? homeAz : parkAz;
        if (!arg.empty()) value = number(arg);
        return {std::string(1, letter) + (arg.empty() ? degreesText(value) : "") + "#"};
      }
      case 'o':
        return {shutter ? "o1#" : "o0#"};
      case 'V':
        return {"V1.5#"};
      case 'k':
        return {"k" + domeBattery + "#"};
      case 'K':
        return {"K" + shutterBattery + "#"};
      case 'M':
        return {shutterQuery()};
      case 'O':
      case 'C':
        return moveShutter(letter, letter == 'O' ? openReply : closeReply);
      default:
        return {std::string(1, letter) + "#"};
    }
  }

  void attach(ScriptedSerial& serial) {
    serial.responder = [this](const std::string& request) { return (*this)(request); };
  }

 private:
  static double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

  void start(double landing, bool landingAtHome) {
    landingAz = landing;
    landsAtHome = landingAtHome;
    atHome = false;
    movingLeft = movePolls;
    if (movingLeft == 0) land();
  }
  void land() {
    az = landingAz;
    atHome = landsAtHome;
  }

  ScriptedSerial::Bursts moveShutter(char letter, const std::string& reply) {
    if (reply == std::string(1, letter) + "#") {  // accepted: the shutter starts moving
      shutterTarget = letter == 'O' ? 0 : 1;
      shutterLeft = shutterMovePolls;
      shutterState = shutterLeft == 0 ? shutterTarget : 2;
    }
    if (reply.empty()) return {};
    return {reply};
  }
  std::string shutterQuery() {
    const std::string reply = "M" + std::to_string(shutterState) + "#";
    if (shutterLeft > 0 && --shutterLeft == 0) shutterState = shutterTarget;
    return reply;
  }

  int movingLeft = 0;
  double landingAz = 0.0;
  bool landsAtHome = false;
  int shutterLeft = 0;
  std::int32_t shutterTarget = 1;
};

// What a completion check reported when the polling stopped.
struct PollOutcome {
  int result = 0;
  bool complete = false;
  int polls = 0;
};

struct DomeRig {
  DomeRig() {
    probe.attach(&serial);
    controller.attach(serial);
  }

  // The requests sent since the last call.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    out.swap(serial.requests);
    return out;
  }

  // Polls a completion check as the host does: until complete, an error, or maxPolls calls.
  template <class Check>
  PollOutcome pollUntilDone(Check check, int maxPolls = 20) {
    PollOutcome outcome;
    while (outcome.polls < maxPolls) {
      ++outcome.polls;
      outcome.result = check(outcome.complete);
      if (outcome.result != 0 || outcome.complete) break;
    }
    return outcome;
  }

  FakeClock clock;  // first: the dome reads the clock when it is built
  ScriptedSerial serial;
  DomeController controller;
  COrvDome dome;
  OrvDomeProbe probe{dome};
};

}  // namespace orv::test
