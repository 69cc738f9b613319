// A serial service that records every call on the service it wraps, for the post-mortem of
// a night that went wrong, and as a fixture that ReplaySerial plays back.
//
// One line per call, flushed at once (format in trace_format.h), e.g.
//   12.034512 TX "g123.46#" -> 0
//   12.061207 RX "g123.46#" asked=8 timeout=500 -> 0
//   15.500020 TX "m#" wrote=0 -> 4017 the link through the port was lost: ...
// The time is monotonic seconds since the tracer was made. Events: OPEN, CLOSE, FLUSH,
// PURGE, TX (the bytes asked to be written; wrote=N when fewer went out), RX (the bytes
// read), WAITING (the count; waited=MS when the port waited for the reply, see
// serial_port.h). A trace file is appended to, each session under a header.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "host_services.h"
#include "result.h"

namespace orv::host {

class SerialPort;

// Receives one line of text, without its line break.
using LineSink = std::function<void(const std::string& line)>;

class TracingSerial : public SerXInterface {
 public:
  // Records to `out`. The tracer owns both the service and the stream.
  TracingSerial(std::unique_ptr<SerXInterface> inner, std::unique_ptr<std::ostream> out);
  // Records to the file at `path` (appended to); fails when it cannot be opened, and the
  // service is then destroyed.
  static Made<std::unique_ptr<TracingSerial>> toFile(std::unique_ptr<SerXInterface> inner,
                                                     const std::string& path);
  // Hands each line to `sink` as it is written, e.g. to a host's own log.
  static std::unique_ptr<TracingSerial> toLines(std::unique_ptr<SerXInterface> inner,
                                                LineSink sink);
  ~TracingSerial() override;

  int open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
           const char* options) override;
  int close() override;
  int flushTx() override;
  int purgeTxRx() override;
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override;
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override;
  int bytesWaitingRx(int& count) override;

  SerXInterface* inner() const { return inner_.get(); }
  // Writes `text` as a comment line of its own (it must start with '#').
  void note(const std::string& text);

 private:
  void record(const std::string& event, const std::string& details, int code);

  std::unique_ptr<SerXInterface> inner_;
  SerialPort* port_;  // inner_ when it is our port, which says how long it waited
  std::unique_ptr<std::ostream> out_;
  std::mutex mutex_;
  const std::chrono::steady_clock::time_point start_;
};

}  // namespace orv::host
