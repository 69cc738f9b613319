// The line commands through which a test changes the simulated world while it runs, read from
// standard input or from a control socket. Each command is answered with one line that starts
// with "ok" or "error".
#pragma once

#include <string>
#include <string_view>

#include "faults.h"
#include "world.h"

namespace orv::sim {

// Sets one fault by name; "radio" drops (1) or restores (0) the shutter's radio link.
bool applyFault(World& world, FaultInjector& faults, std::string_view name, std::string_view value,
                std::string& error);
// A list such as "garbage=0.1,split=0.3".
bool applyFaultList(World& world, FaultInjector& faults, std::string_view list, std::string& error);

class Control {
 public:
  struct Result {
    std::string reply;  // one line, without its line end
    bool quit = false;
  };

  Control(World& world, FaultInjector& faults, double& timeScale)
      : world_(world), faults_(faults), timeScale_(timeScale) {}

  Result execute(std::string_view line);

 private:
  World& world_;
  FaultInjector& faults_;
  double& timeScale_;
};

}  // namespace orv::sim
