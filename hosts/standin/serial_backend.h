// The per-platform halves of SerialPort: a terminal device or a TCP socket behind one file
// descriptor. Internal to the host services.
#pragma once

#include <sys/types.h>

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

// Owns a non-blocking descriptor. Every wait is a poll bounded by the caller's time-out.
// Once the peer is found gone (end of file, hang-up, reset) every later call reports
// kSerialDisconnected until the backend is destroyed.
class SerialBackend {
 public:
  explicit SerialBackend(int fd) : fd_(fd) {}
  virtual ~SerialBackend();
  SerialBackend(const SerialBackend&) = delete;
  SerialBackend& operator=(const SerialBackend&) = delete;

  virtual int purge() = 0;
  virtual int flush(int timeoutMs) = 0;
  int waiting(int& count);
  int read(void* buffer, std::uint64_t count, std::uint64_t& got, std::uint64_t timeoutMs);
  int write(const void* buffer, std::uint64_t count, std::uint64_t& written, int timeoutMs);

  int systemError() const { return systemError_; }

 protected:
  // One write(2) or send(2); -1 with errno as they set it.
  virtual ssize_t writeSome(const void* data, std::size_t size) = 0;
  // Records a failure: the peer's loss is sticky, other errors are not.
  int fail(int code, int err);
  // Polls without waiting; true when the peer has hung up or closed its side.
  bool peerGone();

  int fd_;
  bool lost_ = false;
  int systemError_ = 0;
};

// `parity` is a SerXInterface::Parity value as the caller passed it, possibly out of range.
std::unique_ptr<SerialBackend> openTerminal(const std::string& path, std::uint64_t baud, int parity,
                                            const char* options, OpenFailure& failure);

std::unique_ptr<SerialBackend> openTcp(const std::string& portName, int connectTimeoutMs,
                                       OpenFailure& failure);

// Splits "TCP:HOST:PORT" (HOST may be a bracketed IPv6 address); false when malformed.
bool parseTcpName(const std::string& portName, std::string& host, std::string& service);

}  // namespace orv::host::detail
