// The small services every host hands to the plug-in: the lock around device I/O, a text
// sink, a logger, a sleeper and a tick count.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "host_services.h"

namespace orv::host {

// Recursive: the thread that holds it may lock it again (the plug-in's settings dialog
// holds it across calls that lock it too). unlock by a thread that does not hold it is
// refused with 1 instead of being undefined. Must not be destroyed while held.
class RecursiveMutex : public MutexInterface {
 public:
  int lock() override;
  int unlock() override;

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;  // guarded by mutex_
};

// Holds a MutexInterface for a scope; a null mutex is not locked.
class ScopedLock {
 public:
  explicit ScopedLock(MutexInterface* mutex) : mutex_(mutex) {
    if (mutex_) mutex_->lock();
  }
  ~ScopedLock() {
    if (mutex_) mutex_->unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  MutexInterface* mutex_;
};

// Keeps the last text it was given (a null text clears it).
class StringSink : public BasicStringInterface {
 public:
  void setText(const char* text) override { text_ = text ? text : ""; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Writes each text as one line to a stream (not owned, must outlive the logger), or
// discards it when the stream is null. Safe to call from several threads.
class StreamLogger : public LoggerInterface {
 public:
  explicit StreamLogger(std::ostream* out = nullptr) : out_(out) {}
  int out(const char* text) override;

 private:
  std::ostream* out_;
  std::mutex mutex_;
};

// Sleeps the calling thread; zero or negative times return at once.
class RealSleeper : public SleeperInterface {
 public:
  int sleep(const int& ms) override;
};

// Milliseconds since construction on the monotonic clock (wraps after about 24 days).
class SteadyTickCount : public TickCountInterface {
 public:
  int elapsed() override;

 private:
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace orv::host
