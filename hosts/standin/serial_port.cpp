/*
 * Carries out the driver's serial calls on a terminal or TCP backend, one at a time under a mutex,
 * and remembers the last failure for lastErrorText. A successful write followed by flushTx arms a
 * single wait, which the next bytesWaitingRx spends in the backend's awaitReply; opening, closing,
 * purging, reading or writing in between disarms it. Without a backend the transfer calls return
 * kSerialNotOpen.
 */
#include "serial_port.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "serial_backend.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

// The value behind the reference, read as an int: a caller may pass a number outside the
// enumeration, which must be refused, not loaded as a Parity.
int parityValue(const SerXInterface::Parity& parity) {
  // The copy below moves sizeof value bytes, so both types must have the same size.
  static_assert(sizeof(SerXInterface::Parity) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &parity, sizeof value);
  return value;
}

// The line is taken as quiet after this long without a byte: plenty of byte times at
// 115200 baud, and at least three (10 bits each) on a slower line.
constexpr int kQuietMs = 2;
int quietMsFor(std::uint64_t baud) {
  // Without this a zero rate would divide to infinity, which has no defined conversion to int.
  if (baud == 0) return kQuietMs;
  // Three bytes of 10 bits are 30 bits, or 30000 / baud milliseconds: 9600 baud gives 3.125,
  // rounded up to 4, and 115200 gives 1, raised to 2.
  return std::max(kQuietMs, static_cast<int>(std::ceil(30000.0 / static_cast<double>(baud))));
}

}  // namespace

SerialPort::SerialPort() : SerialPort(Timeouts{}) {}

SerialPort::SerialPort(Timeouts timeouts) : timeouts_(timeouts), exact_(timeouts.replyMs <= 0) {}

void SerialPort::setExactTiming(bool exact) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With a replyMs of 0 or less, passing false changes nothing: there is no time to wait.
  exact_ = exact || timeouts_.replyMs <= 0;
}

bool SerialPort::exactTiming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exact_;
}

// Defined here because the header only declares SerialBackend, and unique_ptr needs the whole type
// to delete it.
SerialPort::~SerialPort() = default;

// The caller holds mutex_. A success leaves the stored failure alone, so lastError() still tells
// it after later calls have worked.
int SerialPort::record(int code, int systemError) {
  if (code != kSerialOk) {
    lastError_ = code;
    lastSystemError_ = systemError;
  }
  return code;
}

int SerialPort::open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
                     const char* options) {
  std::lock_guard<std::mutex> lock(mutex_);
  noReplyAwaited();
  // The old descriptor must be closed first, or reopening the same device would find it busy. If
  // the new attempt fails, the service stays closed.
  backend_.reset();
  portName_ = portName ? portName : "";
  detail::OpenFailure failure;
  // The plug-in treats every name with "TCP" in it as a network link; so does the service.
  if (portName_.find("TCP") != std::string::npos) {
    backend_ = detail::openTcp(portName_, timeouts_.connectMs, failure);
    quietMs_ = kQuietMs;
  } else {
    backend_ = detail::openTerminal(portName_, baudRate, parityValue(parity), options, failure);
    quietMs_ = quietMsFor(baudRate);
  }
  return backend_ ? kSerialOk : record(failure.code, failure.systemError);
}

int SerialPort::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  noReplyAwaited();
  if (!backend_) return record(kSerialNotOpen, 0);
  backend_.reset();
  return kSerialOk;
}

int SerialPort::flushTx() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The plug-in looks for the reply after a request that went out, whatever the flush gives.
  replyAwaited_ = wrote_ && !exact_;
  // A flush uses up the write, so a second flush in a row finds wrote_ false and disarms the wait.
  wrote_ = false;
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->flush(timeouts_.flushMs);
  return record(code, backend_->systemError());
}

int SerialPort::purgeTxRx() {
  std::lock_guard<std::mutex> lock(mutex_);
  noReplyAwaited();
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->purge();
  return record(code, backend_->systemError());
}

int SerialPort::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                         const std::uint64_t& timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  noReplyAwaited();
  bytesRead = 0;
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->read(buffer, count, bytesRead, timeoutMs);
  return record(code, backend_->systemError());
}

int SerialPort::writeFile(const void* buffer, const std::uint64_t& count,
                          std::uint64_t& bytesWritten) {
  std::lock_guard<std::mutex> lock(mutex_);
  noReplyAwaited();
  bytesWritten = 0;
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->write(buffer, count, bytesWritten, timeouts_.writeMs);
  // An empty write succeeds but asks nothing, and a timed-out one may have sent only a part;
  // neither arms the wait.
  wrote_ = code == kSerialOk && bytesWritten > 0;
  return record(code, backend_->systemError());
}

int SerialPort::bytesWaitingRx(int& count) {
  std::optional<long long> waited;
  return bytesWaitingRx(count, waited);
}

int SerialPort::bytesWaitingRx(int& count, std::optional<long long>& waitedMicros) {
  std::lock_guard<std::mutex> lock(mutex_);
  count = 0;
  waitedMicros.reset();
  // Read before noReplyAwaited clears it, so that only one look waits. exact_ is tested again
  // because setExactTiming may have come after the flush.
  const bool awaited = replyAwaited_ && !exact_;
  noReplyAwaited();
  if (!backend_) return record(kSerialNotOpen, 0);
  int code;
  if (awaited) {
    // longestMs keeps its default, so with the default time-outs a look lasts about 25 + 100 ms at
    // most.
    detail::ReplyWait wait;
    wait.firstByteMs = timeouts_.replyMs;
    wait.quietMs = quietMs_;
    long long micros = 0;
    code = backend_->awaitReply(wait, count, micros);
    waitedMicros = micros;
  } else {
    code = backend_->waiting(count);
  }
  return record(code, backend_->systemError());
}

bool SerialPort::isOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return backend_ != nullptr;
}

std::string SerialPort::portName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return portName_;
}

int SerialPort::lastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

std::string SerialPort::lastErrorText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (lastError_ == kSerialOk) return {};
  // Uses the member, not portName(), which would lock the non-recursive mutex_ a second time.
  std::string text = describeSerialError(lastError_, portName_);
  if (lastSystemError_ != 0) text += " (" + std::system_category().message(lastSystemError_) + ")";
  return text;
}

// Applies the same "TCP" test as open(), so a name is judged here as it will be there:
// "/dev/ttyUSB0" gives an empty text, "TCP:dome" the complaint.
std::string tcpNameProblem(const std::string& portName) {
  if (portName.find("TCP") == std::string::npos) return {};
  std::string host, service;
  if (detail::parseTcpName(portName, host, service)) return {};
  return "'" + portName + "' is not TCP:HOST:PORT with a port from 1 to 65535";
}

}  // namespace orv::host
