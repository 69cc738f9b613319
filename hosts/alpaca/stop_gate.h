// The stop requests' own way to the plug-in: a stop (abort, close, park, unlink) marks
// itself waiting before it takes the plug-in's host mutex, and every other user of the
// plug-in (the poll cycle, a starting motion, a settings reading) waits at the gate while a
// stop waits or runs. So a stop is next once the call under way returns, however many
// others queue for the controller.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "giving_way_serial.h"

namespace orv::alpaca {

class StopGate {
 public:
  // Held by a stop for as long as it uses the plug-in.
  class StopTurn {
   public:
    explicit StopTurn(StopGate& gate) : gate_(gate), waiting_(gate.commands_) {
      std::lock_guard<std::mutex> lock(gate_.mutex_);
      ++gate_.stops_;
      ++gate_.seen_;
    }
    ~StopTurn() {
      {
        std::lock_guard<std::mutex> lock(gate_.mutex_);
        --gate_.stops_;
      }
      gate_.clear_.notify_all();
    }
    StopTurn(const StopTurn&) = delete;
    StopTurn& operator=(const StopTurn&) = delete;

   private:
    StopGate& gate_;
    host::CommandGate::Waiting waiting_;  // a reading that gives way ends at once
  };

  StopTurn stop() { return StopTurn(*this); }
  // The stops waiting or running, for a serial layer under a reading that gives way to them.
  const host::CommandGate& commands() const { return commands_; }
  // How many stops came so far: a long run that must give way to a stop (a dialog button's
  // wait) looks whether it grew.
  std::uint64_t stopsSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Returns once no stop waits or runs. Never call it holding the plug-in's host mutex.
  void waitForStops() {
    std::unique_lock<std::mutex> lock(mutex_);
    clear_.wait(lock, [this] { return stops_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable clear_;
  host::CommandGate commands_;
  int stops_ = 0;
  std::uint64_t seen_ = 0;
};

}  // namespace orv::alpaca
