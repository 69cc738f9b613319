/*
 * Turns the text of a trace into a serial service whose results come from the recording. Parsing
 * fills two queues from the same lines: exchanges_ holds requests with their answer bursts, calls_
 * the recorded calls in order, and everyCall_ decides which queue drives the methods. In the plain
 * mode writeFile moves the matching exchange's bursts to pending_, from which readFile and
 * bytesWaitingRx then serve. In the other mode each port method takes its result from nextCall.
 * The public non-static methods lock mutex_, and nextCall relies on its caller holding that lock.
 */
#include "serial_replay.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

#include "serial_errors.h"
#include "trace_format.h"

namespace orv::host {

ReplaySerial::ReplaySerial(std::deque<Exchange> exchanges) : exchanges_(std::move(exchanges)) {}

Made<std::unique_ptr<ReplaySerial>> ReplaySerial::fromText(const std::string& text,
                                                           bool everyCall) {
  std::deque<Exchange> exchanges;
  std::deque<Call> calls;
  std::istringstream in(text);
  std::string raw;
  // Counting starts at 1 and includes skipped lines, so the numbers in messages match those an
  // editor shows.
  for (int number = 1; std::getline(in, raw); ++number) {
    trace::Line line;
    const bool parsed = trace::parse(raw, line);
    // Tested on the raw text, because a line that failed to parse has no event to rely on. An
    // unreadable TX or RX line is an error, since dropping it would change the conversation; other
    // unreadable lines, and comments starting with '#', are skipped.
    const bool bytesEvent =
        raw.find(" TX ") != std::string::npos || raw.find(" RX ") != std::string::npos;
    if (!parsed) {
      if (bytesEvent && raw.find('#') != 0)
        return {nullptr,
                failure("trace line " + std::to_string(number) + " cannot be read: " + raw)};
      continue;
    }
    Call call{line.event, line.quoted.empty() ? std::string() : line.quoted.front(), 0, line.code,
              number};
    if (line.event == "WAITING") {
      // The count follows the event word directly, and 9 is the length of " WAITING " with both
      // spaces. Without digits there, from_chars leaves count at 0.
      const std::size_t at = raw.find(" WAITING ") + 9;
      std::from_chars(raw.data() + at, raw.data() + raw.size(), call.count);
    }
    if (line.event == "OPEN" || line.event == "CLOSE" || line.event == "FLUSH" ||
        line.event == "PURGE" || line.event == "TX" || line.event == "RX" ||
        line.event == "WAITING")
      calls.push_back(std::move(call));
    if (line.event == "TX" || line.event == "RX") {
      if (line.quoted.empty())
        return {nullptr, failure("trace line " + std::to_string(number) + " has no bytes: " + raw)};
      if (line.event == "TX") {
        // The size is taken before the push, so the first request gets number 1. The answer starts
        // empty and is filled by the RX lines up to the next TX.
        exchanges.push_back(Exchange{line.quoted.front(), line.code, {},
                                     static_cast<int>(exchanges.size()) + 1, number});
      } else if (!exchanges.empty() && (!line.quoted.front().empty() || line.code != 0)) {
        // Reads before the first request have nothing to answer; empty reads are waits.
        exchanges.back().answer.push_back(Burst{line.quoted.front(), line.code});
      }
    }
  }
  // Holds for both modes: a trace with only OPEN and CLOSE lines is refused even when played call
  // by call.
  if (exchanges.empty()) return {nullptr, failure("the trace holds no request to replay")};
  // The constructor is private, so std::make_unique could not reach it.
  std::unique_ptr<ReplaySerial> replay(new ReplaySerial(std::move(exchanges)));
  replay->everyCall_ = everyCall;
  replay->calls_ = std::move(calls);
  return {std::move(replay), {}};
}

// Compares the call with the front of calls_ and consumes that entry only on a match. After a
// mismatch the entry stays in front, so the right call can still follow. The pointer returned is
// to called_, which the next matching call overwrites; use it only while mutex_ is held.
const ReplaySerial::Call* ReplaySerial::nextCall(const char* event, const std::string& bytes) {
  const bool tx = std::strcmp(event, "TX") == 0;
  const std::string asked = tx ? std::string(event) + " \"" + trace::escape(bytes) + '"' : event;
  if (calls_.empty() || calls_.front().event != event || (tx && calls_.front().bytes != bytes)) {
    const std::string recorded =
        calls_.empty() ? "the end of the trace"
                       : calls_.front().event +
                             (calls_.front().event == "TX"
                                  ? " \"" + trace::escape(calls_.front().bytes) + '"'
                                  : std::string()) +
                             " at trace line " + std::to_string(calls_.front().traceLine);
    // last_ still names the previous exchange here, which places the mismatch in the session.
    mismatches_.push_back(asked + " after " + last_ + "; the trace has " + recorded);
    return nullptr;
  }
  if (tx) {
    ++exchangeNumber_;
    last_ = "exchange " + std::to_string(exchangeNumber_) + " (trace line " +
            std::to_string(calls_.front().traceLine) + "): \"" + trace::escape(bytes) + '"';
    // Kept in step with calls_, as each TX line put one entry in both queues.
    if (!exchanges_.empty()) exchanges_.pop_front();
  }
  // Copied before the pop, which destroys the queue's own entry.
  called_ = calls_.front();
  calls_.pop_front();
  return &called_;
}

Made<std::unique_ptr<ReplaySerial>> ReplaySerial::fromFile(const std::string& path) {
  // Binary mode keeps the bytes as they are in the file, with no line-end conversion.
  std::ifstream file(path, std::ios::binary);
  if (!file) return {nullptr, failure("cannot read the trace file " + path)};
  std::ostringstream text;
  text << file.rdbuf();
  return fromText(text.str());
}

// The port name and settings are ignored, so a trace can be replayed under another port name. In
// the plain mode, reopening drops unread input but does not rewind exchanges_: the replay goes on
// with the next request.
int ReplaySerial::open(const char*, const std::uint64_t&, const Parity&, const char*) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (everyCall_) {
    const Call* call = nextCall("OPEN");
    if (!call) return kSerialReplayMismatch;
    open_ = call->code == kSerialOk;
    return call->code;
  }
  open_ = true;
  pending_.clear();
  return kSerialOk;
}

int ReplaySerial::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (everyCall_) {
    const Call* call = nextCall("CLOSE");
    // Cleared even when the call does not match the trace.
    open_ = false;
    return call ? call->code : kSerialReplayMismatch;
  }
  if (!open_) return kSerialNotOpen;
  open_ = false;
  pending_.clear();
  return kSerialOk;
}

int ReplaySerial::flushTx() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (everyCall_) {
    const Call* call = nextCall("FLUSH");
    return call ? call->code : kSerialReplayMismatch;
  }
  return open_ ? kSerialOk : kSerialNotOpen;
}

int ReplaySerial::purgeTxRx() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (everyCall_) {
    const Call* call = nextCall("PURGE");
    return call ? call->code : kSerialReplayMismatch;
  }
  if (!open_) return kSerialNotOpen;
  pending_.clear();
  return kSerialOk;
}

int ReplaySerial::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                           const std::uint64_t&) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesRead = 0;
  if (everyCall_) {
    const Call* call = nextCall("RX");
    if (!call) return kSerialReplayMismatch;
    // The recorded bytes must fit the caller's buffer. If 8 bytes were recorded and only 4 are
    // asked for, this is a mismatch rather than a cut-off read; the recorded call has been
    // consumed by then.
    if (call->bytes.size() > count || (!buffer && !call->bytes.empty())) {
      mismatches_.push_back("RX of " + std::to_string(count) + " bytes after " + last_ +
                            "; the trace read " + std::to_string(call->bytes.size()) +
                            " at trace line " + std::to_string(call->traceLine));
      return kSerialReplayMismatch;
    }
    if (!call->bytes.empty()) std::memcpy(buffer, call->bytes.data(), call->bytes.size());
    bytesRead = call->bytes.size();
    return call->code;
  }
  if (!open_) return kSerialNotOpen;
  // Nothing waiting is a success with bytesRead 0, returned at once without using the time-out. It
  // comes before the buffer check, so a null buffer is accepted when there is nothing to copy.
  if (count == 0 || pending_.empty()) return kSerialOk;
  if (!buffer) return kSerialBadArgument;
  Burst& burst = pending_.front();
  // A read never crosses into the next burst. With 8 bytes in the burst, a read of 3 leaves 5, and
  // a following read of 8 returns just those 5.
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, burst.bytes.size()));
  std::memcpy(buffer, burst.bytes.data(), n);
  bytesRead = n;
  burst.bytes.erase(0, n);
  // Saved before the pop, which destroys the burst that `burst` refers to. An empty burst with a
  // failure code ends here too: n is 0, the burst is removed and its code returned.
  const int code = burst.code;
  if (burst.bytes.empty()) pending_.pop_front();
  return code;
}

int ReplaySerial::writeFile(const void* buffer, const std::uint64_t& count,
                            std::uint64_t& bytesWritten) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesWritten = 0;
  if (!buffer && count > 0) return kSerialBadArgument;
  const std::string request(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
  if (everyCall_) {
    const Call* call = nextCall("TX", request);
    if (!call) return kSerialReplayMismatch;
    if (call->code == kSerialOk) bytesWritten = count;
    return call->code;
  }
  if (!open_) return kSerialNotOpen;
  // The whole request must arrive in one write, since it is compared byte for byte. On a
  // difference the exchange stays in the queue, so a later correct write still matches.
  if (exchanges_.empty() || exchanges_.front().request != request) {
    const std::string expected =
        exchanges_.empty() ? "the end of the trace" : describe(exchanges_.front());
    mismatches_.push_back("wrote \"" + trace::escape(request) + "\" after " + last_ +
                          "; the trace has " + expected);
    return kSerialReplayMismatch;
  }
  Exchange exchange = std::move(exchanges_.front());
  exchanges_.pop_front();
  last_ = describe(exchange);
  // Appended, so bursts left unread from an earlier exchange are still read first.
  for (Burst& burst : exchange.answer) pending_.push_back(std::move(burst));
  // For a recorded failure the exchange is used up all the same, but bytesWritten stays 0.
  if (exchange.writeCode == kSerialOk) bytesWritten = count;
  return exchange.writeCode;
}

int ReplaySerial::bytesWaitingRx(int& count) {
  std::lock_guard<std::mutex> lock(mutex_);
  count = 0;
  if (everyCall_) {
    const Call* call = nextCall("WAITING");
    if (!call) return kSerialReplayMismatch;
    count = call->count;
    return call->code;
  }
  if (!open_) return kSerialNotOpen;
  if (!pending_.empty()) {
    // A recorded failed read is announced, so that the reader reaches it.
    const std::size_t size = pending_.front().bytes.size();
    // Only the front burst counts, as one read can deliver no more than that. A burst of 5 bytes
    // gives 5; an empty one with a failure code gives 1.
    count = static_cast<int>(std::max<std::size_t>(size, pending_.front().code != 0 ? 1 : 0));
  }
  return kSerialOk;
}

std::size_t ReplaySerial::remaining() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (everyCall_) return calls_.size();
  return exchanges_.size();
}

std::vector<std::string> ReplaySerial::mismatches() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returned as a copy, which the caller can use after the lock is released.
  return mismatches_;
}

std::string ReplaySerial::describe(const Exchange& exchange) {
  return "exchange " + std::to_string(exchange.number) + " (trace line " +
         std::to_string(exchange.traceLine) + "): \"" + trace::escape(exchange.request) + '"';
}

std::string ReplaySerial::lastExchange() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

std::string ReplaySerial::nextExchange() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (everyCall_)
    return calls_.empty() ? std::string("none")
                          : calls_.front().event + " at trace line " +
                                std::to_string(calls_.front().traceLine);
  return exchanges_.empty() ? std::string("none") : describe(exchanges_.front());
}

}  // namespace orv::host
