// The per-platform halves of SerialPort: a terminal device or a TCP socket behind one file
// descriptor. Internal to the host services.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host_services.h"

namespace orv::host::detail {

// Where an open attempt failed: the service's code and the system's errno (0 when none).
struct OpenFailure {
  int code = 0;
  int systemError = 0;
};

// How awaitReply waits for a reply to come in whole.
struct ReplyWait {
  int firstByteMs = 25;  // for its first byte
  int quietMs = 2;       // then until the line has been quiet this long, or a '#' came last
  int longestMs = 100;   // at most this long after the first byte, whatever keeps coming
};

// Owns a non-blocking descriptor. Every wait is a poll bounded by the caller's time-out.
// Once the peer is found gone (end of file, hang-up, reset) every later call reports
// kSerialDisconnected until the backend is destroyed; bytes that came before are handed
// out first.
class SerialBackend {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SerialBackend(int fd) : fd_(fd) {}
  virtual ~SerialBackend();
  SerialBackend(const SerialBackend&) = delete;
  SerialBackend& operator=(const SerialBackend&) = delete;

  // Discards pending input and output, the bytes awaitReply took in included.
  int purge();
  virtual int flush(int timeoutMs) = 0;
  int waiting(int& count);
  // Waits as `wait` says for a reply, then answers the count as waiting() does. What came
  // in meanwhile is held here and handed out first by read(), so the caller sees the same
  // bytes as without the wait. `waitedMicros` gets how long it waited.
  int awaitReply(const ReplyWait& wait, int& count, long long& waitedMicros);
  int read(void* buffer, std::uint64_t count, std::uint64_t& got, std::uint64_t timeoutMs);
  int write(const void* buffer, std::uint64_t count, std::uint64_t& written, int timeoutMs);

  int systemError() const { return systemError_; }

 protected:
  // The device's own discard of its queues (purge() drops the held bytes).
  virtual int discardPending() = 0;
  // The clock and the wait for input that awaitReply uses; a test replaces both to run the
  // wait in virtual time.
  virtual Clock::time_point now() const { return Clock::now(); }
  // Waits up to `ms` for input or a hang-up; false when nothing came.
  virtual bool waitForInput(int ms);
  // One write(2) or send(2); -1 with errno as they set it.
  virtual ssize_t writeSome(const void* data, std::size_t size) = 0;
  // Records a failure: the peer's loss is sticky, other errors are not.
  int fail(int code, int err);
  // Polls without waiting; true when the peer has hung up or closed its side.
  bool peerGone();

  int fd_;
  bool lost_ = false;
  int systemError_ = 0;

 private:
  // Reads what is readable now into held_; kSerialOk, also when the peer turned out gone.
  int takeIn();

  std::string held_;  // taken in by awaitReply, not yet read
};

// `parity` is a SerXInterface::Parity value as the caller passed it, possibly out of range.
std::unique_ptr<SerialBackend> openTerminal(const std::string& path, std::uint64_t baud, int parity,
                                            const char* options, OpenFailure& failure);

std::unique_ptr<SerialBackend> openTcp(const std::string& portName, int connectTimeoutMs,
                                       OpenFailure& failure);

// Splits "TCP:HOST:PORT" (HOST may be a bracketed IPv6 address); false when malformed.
bool parseTcpName(const std::string& portName, std::string& host, std::string& service);

}  // namespace orv::host::detail
