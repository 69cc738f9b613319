// The in-process simulator as the hosts' tests use it: home at 15, park at 200, nothing
// logged, time running `timeScale` times as fast.
#pragma once

#include <string>

#include "sim/simulator.h"

namespace orv::test {

inline sim::Options quietSimulator(double timeScale = 50) {
  sim::Options options;
  options.timeScale = timeScale;
  options.world.rotator.homeAz = 15;
  options.world.rotator.parkAz = 200;
  options.log = [](const std::string&) {};
  return options;
}

}  // namespace orv::test
