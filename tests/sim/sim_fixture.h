// A simulated controller driven by hand: requests go straight to the dispatcher and time moves
// only when the test steps it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/protocol.h"
#include "sim/world.h"

namespace orv::sim::test {

class SteppedController {
 public:
  explicit SteppedController(const WorldConfig& config = {}) : world(config), protocol(world) {}

  // The reply to one request given with its '#'; empty when the controller stays silent.
  std::string ask(const std::string& request) {
    EXPECT_FALSE(request.empty());
    EXPECT_EQ(request.back(), '#');
    std::optional<std::string> reply = protocol.handle(request.substr(0, request.size() - 1));
    return reply.value_or("");
  }

  void run(double seconds, double step = 0.05) {
    for (double t = 0; t < seconds; t += step) world.advance(step);
  }

  // Steps time until the predicate holds; false when it did not within the limit.
  template <typename Predicate>
  bool runUntil(Predicate done, double limitSeconds, double step = 0.05) {
    for (double t = 0; t <= limitSeconds; t += step) {
      if (done()) return true;
      world.advance(step);
    }
    return done();
  }

  World world;
  Protocol protocol;
};

}  // namespace orv::sim::test
