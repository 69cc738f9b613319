// The descriptor work that the terminal and the TCP backends share: waiting bytes, bounded
// reads and writes, and telling a lost peer from a quiet one.
#include "serial_backend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "serial_errors.h"

namespace orv::host::detail {
namespace {

using Clock = std::chrono::steady_clock;

// Longer waits are cut here so that the deadline arithmetic cannot overflow (about 11 days).
constexpr std::uint64_t kLongestWaitMs = 1'000'000'000;
// One read or write call moves at most this much.
constexpr std::uint64_t kLargestTransfer = 1u << 30;
// A reply holds at most this many bytes; a wait that has taken in more stops there.
constexpr std::size_t kLongestReply = 256;

#ifdef POLLRDHUP
constexpr short kPeerClosed = POLLRDHUP;
#else
constexpr short kPeerClosed = 0;
#endif

// Errors after which the device or the peer is gone for good.
bool meansLost(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == ECONNRESET ||
         err == ENOTCONN || err == ETIMEDOUT || err == ECONNABORTED || err == EHOSTUNREACH ||
         err == ENETDOWN || err == ENETUNREACH;
}

// Milliseconds left until the deadline, rounded up so that a wait never ends early.
int msUntil(Clock::time_point deadline, Clock::time_point now = Clock::now()) {
  const auto left = deadline - now;
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

Clock::time_point deadlineAfter(std::uint64_t ms) {
  return Clock::now() + std::chrono::milliseconds(std::min(ms, kLongestWaitMs));
}

}  // namespace

SerialBackend::~SerialBackend() { ::close(fd_); }

int SerialBackend::fail(int code, int err) {
  systemError_ = err;
  if (code == kSerialDisconnected) lost_ = true;
  return code;
}

bool SerialBackend::peerGone() {
  pollfd p{fd_, static_cast<short>(POLLIN | kPeerClosed), 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL | kPeerClosed)) return true;
  // Readable with nothing to read: the end of the stream.
  int pending = 0;
  return (p.revents & POLLIN) && ::ioctl(fd_, FIONREAD, &pending) == 0 && pending == 0;
}

int SerialBackend::purge() {
  held_.clear();
  return discardPending();
}

bool SerialBackend::waitForInput(int ms) {
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

int SerialBackend::waiting(int& count) {
  count = 0;
  const int held = static_cast<int>(held_.size());
  if (lost_) {
    count = held;
    return held > 0 ? kSerialOk : kSerialDisconnected;
  }
  int pending = 0;
  if (::ioctl(fd_, FIONREAD, &pending) != 0) {
    const int err = errno;
    if (held > 0) {
      count = held;
      return kSerialOk;
    }
    return fail(meansLost(err) ? kSerialDisconnected : kSerialReadFailed, err);
  }
  if (pending > 0 || held > 0) {
    count = held + std::max(pending, 0);
    return kSerialOk;
  }
  return peerGone() ? fail(kSerialDisconnected, 0) : kSerialOk;
}

int SerialBackend::takeIn() {
  char chunk[512];
  while (!lost_ && held_.size() <= kLongestReply) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      held_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    const int err = n == 0 ? 0 : errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return kSerialOk;
    if (n == 0 || meansLost(err)) {
      // Found gone: what came before is still handed out, the call after it reports the loss.
      lost_ = true;
      systemError_ = err;
      return kSerialOk;
    }
    return fail(kSerialReadFailed, err);
  }
  return kSerialOk;
}

int SerialBackend::awaitReply(const ReplyWait& wait, int& count, long long& waitedMicros) {
  count = 0;
  const Clock::time_point begun = now();
  const Clock::time_point firstByteBy =
      begun + std::chrono::milliseconds(std::max(wait.firstByteMs, 0));
  Clock::time_point lastByteBy{};
  bool started = false;
  int code = kSerialOk;
  while (!lost_) {
    code = takeIn();
    if (code != kSerialOk) break;
    if (!held_.empty() && (held_.back() == '#' || held_.size() > kLongestReply)) break;
    const Clock::time_point at = now();
    int ms;
    if (held_.empty()) {
      ms = msUntil(firstByteBy, at);
    } else {
      if (!started) {
        started = true;
        lastByteBy = at + std::chrono::milliseconds(std::max(wait.longestMs, 0));
      }
      ms = std::min(std::max(wait.quietMs, 0), msUntil(lastByteBy, at));
    }
    if (ms <= 0 || !waitForInput(ms)) break;
  }
  waitedMicros = std::chrono::duration_cast<std::chrono::microseconds>(now() - begun).count();
  // A failed read with a part of the reply held: the part first, the failure when it recurs.
  if (code != kSerialOk && held_.empty()) return code;
  return waiting(count);
}

int SerialBackend::read(void* buffer, std::uint64_t count, std::uint64_t& got,
                        std::uint64_t timeoutMs) {
  got = 0;
  if (count == 0) return lost_ && held_.empty() ? kSerialDisconnected : kSerialOk;
  if (!buffer) return kSerialBadArgument;
  auto* out = static_cast<char*>(buffer);
  if (!held_.empty()) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, held_.size()));
    std::memcpy(out, held_.data(), take);
    held_.erase(0, take);
    got = take;
    if (got == count || lost_) return kSerialOk;
  }
  if (lost_) return kSerialDisconnected;

  const auto deadline = deadlineAfter(timeoutMs);
  bool hungUp = false;
  for (;;) {
    const std::size_t ask = static_cast<std::size_t>(std::min(count - got, kLargestTransfer));
    const ssize_t n = ::read(fd_, out + got, ask);
    if (n > 0) {
      got += static_cast<std::uint64_t>(n);
      if (got == count) return kSerialOk;
      continue;
    }
    int err = n == 0 ? 0 : errno;
    if (err == EINTR) continue;
    const bool nothingYet = err == EAGAIN || err == EWOULDBLOCK;
    if (n == 0 || (nothingYet && hungUp) || (!nothingYet && meansLost(err))) {
      // What arrived before the loss is handed out; the next call reports it.
      lost_ = true;
      systemError_ = err;
      return got > 0 ? kSerialOk : kSerialDisconnected;
    }
    if (!nothingYet) return got > 0 ? kSerialOk : fail(kSerialReadFailed, err);

    const int waitMs = msUntil(deadline);
    if (waitMs == 0) return kSerialOk;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) return got > 0 ? kSerialOk : fail(kSerialReadFailed, errno);
    if (ready == 0) return kSerialOk;
    if (ready > 0 && (p.revents & POLLNVAL)) return fail(kSerialReadFailed, EBADF);
    hungUp = ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }
}

int SerialBackend::write(const void* buffer, std::uint64_t count, std::uint64_t& written,
                         int timeoutMs) {
  written = 0;
  if (lost_) return kSerialDisconnected;
  if (count == 0) return kSerialOk;
  if (!buffer) return kSerialBadArgument;
  // Writing into a link the peer has already closed would only fail later, or not at all.
  if (peerGone()) return fail(kSerialDisconnected, 0);

  const auto* in = static_cast<const char*>(buffer);
  const auto deadline = deadlineAfter(static_cast<std::uint64_t>(std::max(timeoutMs, 0)));
  bool hungUp = false;
  while (written < count) {
    const std::size_t give = static_cast<std::size_t>(std::min(count - written, kLargestTransfer));
    const ssize_t n = writeSome(in + written, give);
    if (n > 0) {
      written += static_cast<std::uint64_t>(n);
      continue;
    }
    const int err = n == 0 ? EAGAIN : errno;
    if (err == EINTR) continue;
    const bool full = err == EAGAIN || err == EWOULDBLOCK;
    if ((full && hungUp) || meansLost(err)) return fail(kSerialDisconnected, err);
    if (!full) return fail(kSerialWriteFailed, err);

    const int waitMs = msUntil(deadline);
    if (waitMs == 0) return fail(kSerialWriteTimedOut, 0);
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, waitMs);
    if (ready < 0 && errno != EINTR) return fail(kSerialWriteFailed, errno);
    if (ready == 0) return fail(kSerialWriteTimedOut, 0);
    if (ready > 0 && (p.revents & POLLNVAL)) return fail(kSerialWriteFailed, EBADF);
    hungUp = ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
  }
  return kSerialOk;
}

}  // namespace orv::host::detail
