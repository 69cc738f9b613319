// orvdome demo: a whole observing night in well under a minute, against the simulator run
// in-process on a pseudo-terminal (or TCP), with a temporary settings file.
#pragma once

#include "session.h"

namespace orv::cli {

struct DemoOptions {
  double timeScale = 20;  // simulated seconds per real second
  bool tcp = false;       // serve the simulator over TCP on 127.0.0.1 instead of a pty
  bool verbose = false;   // show the simulator's log
};

// The host options' port and settings are not used: the demo has its own.
int commandDemo(const HostOptions& options, const DemoOptions& demo);

}  // namespace orv::cli
