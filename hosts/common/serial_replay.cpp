/*
 * Parses a trace into a queue of exchanges, each a request with the bursts that answered it, and
 * then acts as the port. writeFile takes the front exchange when the request matches and moves its
 * bursts to the pending queue, from which readFile and bytesWaitingRx serve the caller. Hence
 * nothing can be read before a matching write. One mutex guards both queues, the open flag and the
 * list of mismatches.
 */
#include "serial_replay.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "serial_errors.h"
#include "trace_format.h"

namespace orv::host {

ReplaySerial::ReplaySerial(std::deque<Exchange> exchanges) : exchanges_(std::move(exchanges)) {}

std::unique_ptr<ReplaySerial> ReplaySerial::fromText(const std::string& text, std::string& error) {
  std::deque<Exchange> exchanges;
  std::istringstream in(text);
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    trace::Line line;
    const bool parsed = trace::parse(raw, line);
    // Tells a damaged TX or RX line, which makes the replay impossible, from other unreadable
    // lines, which are skipped.
    const bool bytesEvent =
        raw.find(" TX ") != std::string::npos || raw.find(" RX ") != std::string::npos;
    if (!parsed) {
      if (bytesEvent && raw.find('#') != 0) {
        error = "trace line " + std::to_string(number) + " cannot be read: " + raw;
        return nullptr;
      }
      continue;
    }
    if (line.event == "TX" || line.event == "RX") {
      // front() is called below and needs at least one quoted part.
      if (line.quoted.empty()) {
        error = "trace line " + std::to_string(number) + " has no bytes: " + raw;
        return nullptr;
      }
      // An RX line belongs to the latest TX: TX a, RX b, RX c, TX d gives two exchanges, the first
      // with two bursts.
      if (line.event == "TX") {
        exchanges.push_back(Exchange{line.quoted.front(), line.code, {}});
      } else if (!exchanges.empty() && (!line.quoted.front().empty() || line.code != 0)) {
        // Reads before the first request have nothing to answer; empty reads are waits.
        exchanges.back().answer.push_back(Burst{line.quoted.front(), line.code});
      }
    }
  }
  if (exchanges.empty()) {
    error = "the trace holds no request to replay";
    return nullptr;
  }
  // The constructor is private, out of reach of make_unique.
  return std::unique_ptr<ReplaySerial>(new ReplaySerial(std::move(exchanges)));
}

std::unique_ptr<ReplaySerial> ReplaySerial::fromFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the trace file " + path;
    return nullptr;
  }
  std::ostringstream text;
  text << file.rdbuf();
  return fromText(text.str(), error);
}

// The port settings are ignored. Opening again drops unread answers but does not rewind the
// recording, which goes on at the next request.
int ReplaySerial::open(const char*, const std::uint64_t&, const Parity&, const char*) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = true;
  pending_.clear();
  return kSerialOk;
}

int ReplaySerial::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return kSerialNotOpen;
  open_ = false;
  pending_.clear();
  return kSerialOk;
}

int ReplaySerial::flushTx() {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_ ? kSerialOk : kSerialNotOpen;
}

int ReplaySerial::purgeTxRx() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open_) return kSerialNotOpen;
  pending_.clear();
  return kSerialOk;
}

int ReplaySerial::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                           const std::uint64_t&) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesRead = 0;
  if (!open_) return kSerialNotOpen;
  if (count == 0 || pending_.empty()) return kSerialOk;
  if (!buffer) return kSerialBadArgument;
  // One call gives bytes from one burst at most, even when more are waiting. A burst of 5 read
  // with count 3 gives 3, then 2, both with its code.
  Burst& burst = pending_.front();
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, burst.bytes.size()));
  std::memcpy(buffer, burst.bytes.data(), n);
  bytesRead = n;
  burst.bytes.erase(0, n);
  // Copied first, because pop_front destroys the burst that the reference names.
  const int code = burst.code;
  if (burst.bytes.empty()) pending_.pop_front();
  return code;
}

int ReplaySerial::writeFile(const void* buffer, const std::uint64_t& count,
                            std::uint64_t& bytesWritten) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesWritten = 0;
  if (!open_) return kSerialNotOpen;
  if (!buffer && count > 0) return kSerialBadArgument;
  const std::string request(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  // A mismatch leaves the exchange in the queue, so the expected request can still be written
  // later.
  if (exchanges_.empty() || exchanges_.front().request != request) {
    const std::string expected = exchanges_.empty()
                                     ? "the end of the trace"
                                     : '"' + trace::escape(exchanges_.front().request) + '"';
    mismatches_.push_back("wrote \"" + trace::escape(request) + "\", the trace has " + expected);
    return kSerialReplayMismatch;
  }
  Exchange exchange = std::move(exchanges_.front());
  exchanges_.pop_front();
  // Added behind answers not yet read; a write does not discard those.
  for (Burst& burst : exchange.answer) pending_.push_back(std::move(burst));
  // A write recorded as failed reports no bytes written, yet its recorded answer is queued all the
  // same.
  if (exchange.writeCode == kSerialOk) bytesWritten = count;
  return exchange.writeCode;
}

int ReplaySerial::bytesWaitingRx(int& count) {
  std::lock_guard<std::mutex> lock(mutex_);
  count = 0;
  if (!open_) return kSerialNotOpen;
  if (!pending_.empty()) {
    // A recorded failed read is announced, so that the reader reaches it.
    const std::size_t size = pending_.front().bytes.size();
    // Only the front burst counts, as in readFile. An empty burst with an error code counts as 1,
    // one of 5 bytes as 5.
    count = static_cast<int>(std::max<std::size_t>(size, pending_.front().code != 0 ? 1 : 0));
  }
  return kSerialOk;
}

std::size_t ReplaySerial::remaining() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exchanges_.size();
}

std::vector<std::string> ReplaySerial::mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mismatches_;
}

}  // namespace orv::host
