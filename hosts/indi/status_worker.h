// Runs the INDI driver's status reading on a thread of its own, so that INDI's main loop
// keeps answering clients while the plug-in's settings dialog fills itself. The reading
// gives way to a client's command (PluginDome::commandFirst); the main loop takes the
// finished reading and shows it, so that only the main loop ever touches INDI's properties.
#pragma once

#include <chrono>
#include <optional>

#include "background_run.h"
#include "plugin_dome.h"

namespace orv::indi {

struct StatusReading {
  int code = 0;  // 0, kStatusGaveWay, or the dialog's result code
  DomeStatus status;
  ShownSettings settings;  // of a complete reading
  PluginDome::Cost cost;   // of this reading when complete, else of the last complete one
  std::chrono::steady_clock::time_point started;
};

// One reading on the calling thread.
StatusReading readStatusOn(PluginDome& dome);

class StatusWorker {
 public:
  // Starts a reading unless one is running or not yet taken; false then.
  bool start(PluginDome& dome);
  // A reading was started and has not been taken yet.
  bool running() const { return run_.running(); }
  // The reading when it has finished; empty while it runs or when none was started.
  std::optional<StatusReading> take() { return run_.take(); }
  // Waits for the reading under way, if any, and hands it over. A command holds
  // PluginDome::commandFirst before, so the wait lasts at most the exchange in flight.
  std::optional<StatusReading> wait() { return run_.wait(); }

 private:
  BackgroundRun<StatusReading> run_;
};

}  // namespace orv::indi
