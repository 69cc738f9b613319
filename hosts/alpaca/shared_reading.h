// One reading shared by every reader: a reading younger than `maxAge` is handed out as it
// is; an older one is read anew by the first reader, and the readers that come while it
// reads wait for that same reading instead of making their own. So any number of page
// loads cost the controller at most one reading per `maxAge`.
//
// When a reading is kept, the read function may decline to read anew (it returns nothing):
// the kept one is handed out again, whatever its age, and the next reader asks again. A
// reader that must see the controller as it is now (the dome moving, say, when a stop must
// not wait behind a reading) decides that at the moment it could read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace orv::alpaca {

template <class T>
class SharedReading {
 public:
  using Clock = std::chrono::steady_clock;
  // `mayDecline` is true when a reading is kept.
  using Read = std::function<std::optional<T>(bool mayDecline)>;
  SharedReading(Read read, std::chrono::milliseconds maxAge,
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
    const bool mayDecline = latest_ != nullptr;
    lock.unlock();
    std::optional<T> read;
    try {
      read = read_(mayDecline);
    } catch (...) {
      lock.lock();
      reading_ = false;
      ready_.notify_all();
      throw;
    }
    lock.lock();
    if (read || !latest_) {
      latest_ = std::make_shared<const T>(read ? std::move(*read) : T());
      takenAt_ = now_();
    }
    reading_ = false;
    ready_.notify_all();
    return latest_;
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
  Read read_;
  std::chrono::milliseconds maxAge_;
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool reading_ = false;
  std::shared_ptr<const T> latest_;
  Clock::time_point takenAt_;
};

}  // namespace orv::alpaca
