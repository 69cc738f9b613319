#include "serial_port.h"

#include <cstring>
#include <system_error>

#include "serial_backend.h"
#include "serial_errors.h"

namespace orv::host {
namespace {

// The value behind the reference, read as an int: a caller may pass a number outside the
// enumeration, which must be refused, not loaded as a Parity.
int parityValue(const SerXInterface::Parity& parity) {
  static_assert(sizeof(SerXInterface::Parity) == sizeof(int));
  int value = 0;
  std::memcpy(&value, &parity, sizeof value);
  return value;
}

}  // namespace

SerialPort::SerialPort() : SerialPort(Timeouts{}) {}

SerialPort::SerialPort(Timeouts timeouts) : timeouts_(timeouts) {}

SerialPort::~SerialPort() = default;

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
  backend_.reset();
  portName_ = portName ? portName : "";
  detail::OpenFailure failure;
  // The plug-in treats every name with "TCP" in it as a network link; so does the service.
  if (portName_.find("TCP") != std::string::npos)
    backend_ = detail::openTcp(portName_, timeouts_.connectMs, failure);
  else
    backend_ = detail::openTerminal(portName_, baudRate, parityValue(parity), options, failure);
  return backend_ ? kSerialOk : record(failure.code, failure.systemError);
}

int SerialPort::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!backend_) return record(kSerialNotOpen, 0);
  backend_.reset();
  return kSerialOk;
}

int SerialPort::flushTx() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->flush(timeouts_.flushMs);
  return record(code, backend_->systemError());
}

int SerialPort::purgeTxRx() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->purge();
  return record(code, backend_->systemError());
}

int SerialPort::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                         const std::uint64_t& timeoutMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesRead = 0;
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->read(buffer, count, bytesRead, timeoutMs);
  return record(code, backend_->systemError());
}

int SerialPort::writeFile(const void* buffer, const std::uint64_t& count,
                          std::uint64_t& bytesWritten) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytesWritten = 0;
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->write(buffer, count, bytesWritten, timeouts_.writeMs);
  return record(code, backend_->systemError());
}

int SerialPort::bytesWaitingRx(int& count) {
  std::lock_guard<std::mutex> lock(mutex_);
  count = 0;
  if (!backend_) return record(kSerialNotOpen, 0);
  const int code = backend_->waiting(count);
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
  std::string text = describeSerialError(lastError_, portName_);
  if (lastSystemError_ != 0) text += " (" + std::system_category().message(lastSystemError_) + ")";
  return text;
}

}  // namespace orv::host
