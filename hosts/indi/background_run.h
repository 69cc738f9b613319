// One run of a function on a thread of its own, whose outcome INDI's main loop takes once it
// is done, so that only the main loop ever touches INDI's properties.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

namespace orv::indi {

template <typename Outcome>
class BackgroundRun {
 public:
  BackgroundRun() = default;
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun() { wait(); }

  // Starts `run` unless a run is under way or not yet taken; false then.
  bool start(std::function<Outcome()> run) {
    if (running()) return false;
    done_ = false;
    thread_ = std::thread([this, run = std::move(run)] {
      outcome_ = run();
      done_ = true;
    });
    return true;
  }
  // A run was started and has not been taken yet.
  bool running() const { return thread_.joinable(); }
  // The outcome when the run has finished; empty while it runs or when none was started.
  std::optional<Outcome> take() {
    if (!running() || !done_) return std::nullopt;
    return wait();
  }
  // Waits for the run under way, if any, and hands its outcome over.
  std::optional<Outcome> wait() {
    if (!running()) return std::nullopt;
    thread_.join();
    return std::move(outcome_);
  }

 private:
  std::thread thread_;
  std::atomic<bool> done_{false};
  Outcome outcome_{};  // written by the thread, read after it is joined
};

}  // namespace orv::indi
