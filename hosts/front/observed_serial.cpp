/*
 * Wraps another serial port and derives its statistics from the traffic, knowing only that a reply
 * starts with its request's first byte and is printable. writeFile() begins an exchange by setting
 * awaiting_, and the first readFile() that yields a byte settles it, so these two share the state
 * behind the answered, garbled and silent counts. Results of the inner port go through note(),
 * which keeps the failure count and the lost-link flag.
 */
#include "observed_serial.h"

#include <algorithm>

#include "serial_errors.h"

namespace orv::host {

SerialCounts SerialCounts::since(const SerialCounts& earlier) const {
  SerialCounts d;
  d.requests = requests - earlier.requests;
  d.bytesWritten = bytesWritten - earlier.bytesWritten;
  d.bytesRead = bytesRead - earlier.bytesRead;
  d.answered = answered - earlier.answered;
  d.garbled = garbled - earlier.garbled;
  d.failures = failures - earlier.failures;
  // A failure from before the interval is left out: the code is 0 unless the failure count grew.
  d.lastFailure = d.failures ? lastFailure : 0;
  return d;
}

ObservedSerial::ObservedSerial(std::unique_ptr<SerXInterface> inner, std::string portOverride)
    : inner_(std::move(inner)), override_(std::move(portOverride)) {}

int ObservedSerial::note(int code) {
  if (code != 0) {
    ++counts_.failures;
    counts_.lastFailure = code;
  }
  // Later successes leave the flag set; an open() that returns 0 clears it.
  if (code == kSerialDisconnected) linkLost_ = true;
  return code;
}

int ObservedSerial::open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
                         const char* options) {
  opened_ = override_.empty() ? std::string(portName ? portName : "") : override_;
  const int code = inner_->open(opened_.c_str(), baudRate, parity, options);
  if (code == 0) {
    linkLost_ = false;
    unansweredInARow_ = 0;
  }
  return note(code);
}

int ObservedSerial::close() { return note(inner_->close()); }

int ObservedSerial::flushTx() { return note(inner_->flushTx()); }

int ObservedSerial::purgeTxRx() { return note(inner_->purgeTxRx()); }

int ObservedSerial::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                             const std::uint64_t& timeoutMs) {
  bytesRead = 0;
  const int code = inner_->readFile(buffer, count, bytesRead, timeoutMs);
  counts_.bytesRead += bytesRead;
  const char* bytes = static_cast<const char*>(buffer);
  // The letter is checked while no byte has come yet, because a reply read in pieces goes on with
  // other bytes.
  bool garbled = bytesRead > 0 && awaiting_ && bytes[0] != requestLetter_;
  for (std::uint64_t i = 0; i < bytesRead && !garbled; ++i)
    garbled =
        static_cast<unsigned char>(bytes[i]) < 0x20 || static_cast<unsigned char>(bytes[i]) > 0x7E;
  if (garbled && !garbledNoted_) {
    garbledNoted_ = true;
    ++counts_.garbled;
  }
  if (bytesRead > 0) unansweredInARow_ = 0;
  if (bytesRead > 0 && awaiting_) {
    awaiting_ = false;
    ++counts_.answered;
    if (!recent_.empty()) recent_.back().answered = true;
  }
  return note(code);
}

int ObservedSerial::writeFile(const void* buffer, const std::uint64_t& count,
                              std::uint64_t& bytesWritten) {
  bytesWritten = 0;
  // With a limit of 4, requests 1 to 4 without a byte back give 0, 1, 2 and 3 here and are sent;
  // the fifth gives 4 and is held back. That return changes no state, so further tries are refused
  // too until a byte arrives or holding back ends.
  const int silent = awaiting_ ? unansweredInARow_ + 1 : 0;
  if (holdBackOnSilence_ && silent >= kSilentInARow) return kSerialNotOpen;
  unansweredInARow_ = silent;
  ++counts_.requests;
  awaiting_ = true;
  const char* bytes = static_cast<const char*>(buffer);
  requestLetter_ = bytes && count > 0 ? bytes[0] : 0;
  garbledNoted_ = false;
  const std::size_t size =
      bytes ? static_cast<std::size_t>(std::min<std::uint64_t>(count, kSentRequestTextLimit)) : 0;
  // Recorded before the write, so a failed write is kept too and the queue stays in step with
  // counts_.requests, as requestsSince() needs.
  recent_.push_back(SentRequest{std::string(bytes ? bytes : "", size), false});
  if (recent_.size() > kSentRequestsKept) recent_.pop_front();
  const int code = inner_->writeFile(buffer, count, bytesWritten);
  counts_.bytesWritten += bytesWritten;
  return note(code);
}

std::vector<SentRequest> ObservedSerial::requestsSince(std::uint64_t requestsBefore) const {
  const std::uint64_t wanted =
      counts_.requests > requestsBefore ? counts_.requests - requestsBefore : 0;
  const std::size_t kept =
      static_cast<std::size_t>(std::min<std::uint64_t>(wanted, recent_.size()));
  return std::vector<SentRequest>(recent_.end() - static_cast<std::ptrdiff_t>(kept), recent_.end());
}

int ObservedSerial::bytesWaitingRx(int& count) { return note(inner_->bytesWaitingRx(count)); }

}  // namespace orv::host
