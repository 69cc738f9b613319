// One reading shared by every reader: a reading younger than `maxAge` is handed out as it
// is; an older one is read anew by the first reader, and the readers that come while it
// reads wait for that same reading instead of making their own. So any number of page
// loads cost the controller at most one reading per `maxAge`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace orv::alpaca {

template <class T>
class SharedReading {
 public:
  using Clock = std::chrono::steady_clock;
  SharedReading(std::function<T()> read, std::chrono::milliseconds maxAge,
                std::function<Clock::time_point()> now = Clock::now)
      : read_(std::move(read)), maxAge_(maxAge), now_(std::move(now)) {}

  std::shared_ptr<const T> get() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (reading_) {
      ready_.wait(lock, [this] { return !reading_; });
      if (latest_) return latest_;
    }
    if (latest_ && now_() - takenAt_ < maxAge_) return latest_;
    reading_ = true;
    lock.unlock();
    std::shared_ptr<const T> fresh;
    try {
      fresh = std::make_shared<const T>(read_());
    } catch (...) {
      lock.lock();
      reading_ = false;
      ready_.notify_all();
      throw;
    }
    lock.lock();
    latest_ = fresh;
    takenAt_ = now_();
    reading_ = false;
    ready_.notify_all();
    return fresh;
  }

  // A reading made elsewhere (after a change was applied) that is newer than the kept one.
  std::shared_ptr<const T> put(T fresh) {
    auto kept = std::make_shared<const T>(std::move(fresh));
    std::lock_guard<std::mutex> lock(mutex_);
    latest_ = kept;
    takenAt_ = now_();
    return kept;
  }

 private:
  std::function<T()> read_;
  std::chrono::milliseconds maxAge_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool reading_ = false;
  std::shared_ptr<const T> latest_;
  Clock::time_point takenAt_;
};

}  // namespace orv::alpaca
