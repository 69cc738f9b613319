// A serial service that plays a recorded trace back: each write must be the next request
// the trace recorded (TX), and it is answered with what the trace read after that request
// (its RX lines, one burst per line, with their result codes), as a test fixture in the
// manner of gpsd's regression tests. Timing is not replayed: the answer is waiting as soon
// as the request is written. A request that differs from the recording, or one beyond its
// end, gives kSerialReplayMismatch and is noted in mismatches().
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_services.h"

namespace orv::host {

class ReplaySerial : public SerXInterface {
 public:
  // Null with `error` set when the text holds no exchange or a malformed TX/RX line.
  static std::unique_ptr<ReplaySerial> fromText(const std::string& trace, std::string& error);
  static std::unique_ptr<ReplaySerial> fromFile(const std::string& path, std::string& error);

  int open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
           const char* options) override;
  int close() override;
  int flushTx() override;
  // Drops an answer not yet read, as a port discards pending input.
  int purgeTxRx() override;
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override;
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override;
  int bytesWaitingRx(int& count) override;

  // Recorded requests not yet written.
  std::size_t remaining() const;
  // One line per request that did not match: what was written and what was expected.
  std::vector<std::string> mismatches() const;

 private:
  struct Burst {
    std::string bytes;
    int code = 0;
  };
  struct Exchange {
    std::string request;
    int writeCode = 0;
    std::vector<Burst> answer;
  };

  explicit ReplaySerial(std::deque<Exchange> exchanges);

  mutable std::mutex mutex_;
  std::deque<Exchange> exchanges_;
  std::deque<Burst> pending_;
  std::vector<std::string> mismatches_;
  bool open_ = false;
};

}  // namespace orv::host
