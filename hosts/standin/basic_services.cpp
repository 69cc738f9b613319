/*
 * Gives hosts small implementations of locking, logging, sleeping and timing; the owner recorded
 * by lock is what lets unlock turn away other threads.
 */
#include "basic_services.h"

#include <cstdint>
#include <cstring>

namespace orv::host {

int RecursiveMutex::lock() {
  mutex_.lock();
  if (depth_++ == 0) owner_.store(std::this_thread::get_id());
  return 0;
}

int RecursiveMutex::unlock() {
  if (owner_.load() != std::this_thread::get_id()) return 1;
  // The owner is cleared while the mutex is still held, so the next holder's id cannot be
  // overwritten.
  if (--depth_ == 0) owner_.store(std::thread::id());
  mutex_.unlock();
  return 0;
}

int StreamLogger::out(const char* text) {
  if (!out_) return 0;
  const char* line = text ? text : "";
  const std::size_t size = std::strlen(line);
  std::lock_guard<std::mutex> lock(mutex_);
  out_->write(line, static_cast<std::streamsize>(size));
  if (size == 0 || line[size - 1] != '\n') *out_ << '\n';
  out_->flush();
  return 0;
}

int RealSleeper::sleep(const int& ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return 0;
}

int SteadyTickCount::elapsed() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
  // Keeps the low 32 bits, so 2147483648 ms reads as -2147483648.
  return static_cast<int>(static_cast<std::uint32_t>(ms));
}

}  // namespace orv::host
