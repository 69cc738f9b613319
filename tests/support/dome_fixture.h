// A rig for tests of polled motions: the fake controller wired to a COrvDome through the
// scripted serial service, with the stepped clock installed.
#pragma once

#include <string>
#include <vector>

#include "fake_clock.h"
#include "fake_controller.h"
#include "orv_dome.h"
#include "orv_dome_probe.h"
#include "scripted_serial.h"

namespace orv::test {

// What a completion check reported when the polling stopped.
struct PollOutcome {
  int result = 0;
  bool complete = false;
  int polls = 0;
};

struct DomeRig {
  DomeRig() {
    // A dome standing at north with home and park there too, and no shutter unit.
    controller.az = controller.homeAz = controller.parkAz = 0.0;
    controller.steps = 1000;
    controller.domeBattery = "1300,1100";
    controller.shutter = false;
    controller.shutterBattery = "1250,1100";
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

  // Whether the dome counts as parked, as a host finds out: an unpark's completion check ends
  // at once for a dome that is not parked, and asks nothing when no homing is to be followed.
  bool parked() {
    bool complete = false;
    dome.isUnparkComplete(complete);
    return !complete;
  }

  FakeClock clock;  // first: the dome reads the clock when it is built
  ScriptedSerial serial;
  FakeController controller;
  COrvDome dome;
  OrvDomeProbe probe{dome};
};

}  // namespace orv::test
