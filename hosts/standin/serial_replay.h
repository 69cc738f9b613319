// A serial service that plays a recorded trace back: each write must be the next request
// the trace recorded (TX), and it is answered with what the trace read after that request
// (its RX lines, one burst per line, with their result codes), as a test fixture in the
// manner of gpsd's regression tests. Timing is not replayed: the answer is waiting as soon
// as the request is written. A request that differs from the recording, or one beyond its
// end, gives kSerialReplayMismatch and is noted in mismatches().
//
// Played call by call (fromText(..., everyCall = true)), every call must be the next one
// the trace recorded, and bytesWaitingRx gives the recorded counts in turn: the plug-in
// then sees the session exactly as it was, silences and slow replies included, and any
// line taken out of the trace shows as a call that differs.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_services.h"
#include "result.h"

namespace orv::host {

class ReplaySerial : public SerXInterface {
 public:
  // Fails when the text holds no exchange or a malformed TX/RX line.
  static Made<std::unique_ptr<ReplaySerial>> fromText(const std::string& trace,
                                                      bool everyCall = false);
  static Made<std::unique_ptr<ReplaySerial>> fromFile(const std::string& path);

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

  // Recorded requests not yet written (played call by call: recorded calls not yet made).
  std::size_t remaining() const;
  // One line per request that did not match: what was written and what was expected.
  std::vector<std::string> mismatches() const;
  // The exchange last written, and the next one to write, as "exchange 12 (trace line 40):
  // "g123.46#"", for a message that says where a replay went its own way.
  std::string lastExchange() const;
  std::string nextExchange() const;

 private:
  struct Burst {
    std::string bytes;
    int code = 0;
  };
  struct Exchange {
    std::string request;
    int writeCode = 0;
    std::vector<Burst> answer;
    int number = 0;     // 1 for the first request of the trace
    int traceLine = 0;  // where its TX line stands
  };
  static std::string describe(const Exchange& exchange);

  // A recorded call, for the call-by-call replay.
  struct Call {
    std::string event;  // OPEN, CLOSE, FLUSH, PURGE, TX, RX, WAITING
    std::string bytes;  // TX, RX
    int count = 0;      // WAITING
    int code = 0;
    int traceLine = 0;
  };
  // The next recorded call when it is `event` (and, for TX, these bytes); else null, with
  // the difference noted.
  const Call* nextCall(const char* event, const std::string& bytes = {});

  explicit ReplaySerial(std::deque<Exchange> exchanges);

  mutable std::mutex mutex_;
  std::deque<Exchange> exchanges_;
  std::deque<Burst> pending_;
  std::vector<std::string> mismatches_;
  std::string last_ = "none yet";
  bool open_ = false;
  bool everyCall_ = false;
  std::deque<Call> calls_;
  int exchangeNumber_ = 0;
  Call called_;
};

}  // namespace orv::host
