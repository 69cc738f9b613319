// The serial service that the hosts hand to the plug-in.
//
// A port name that contains "TCP" is a network port and must read TCP:HOST:PORT (HOST a
// name, an IPv4 address or a bracketed IPv6 address), e.g. TCP:192.168.1.50:2323; any other
// name is a serial device opened through termios. Every call returns 0 or one of the codes
// of serial_errors.h; a call on a closed service returns kSerialNotOpen. No call blocks
// beyond its bound. The calls are serialised internally, so a host thread may use the
// service beside the plug-in.
//
// The plug-in looks for its reply right after it has written and flushed a request, and
// sleeps 25 ms whenever nothing is there yet. So the first bytesWaitingRx after a flushed
// request waits for the reply (up to 25 ms for its first byte, then until it ends with '#'
// or the line falls quiet), and an answered exchange costs what the line and the
// controller take, not a whole sleep. Every other call answers at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host_services.h"

namespace orv::host {

namespace detail {
class SerialBackend;
}

class SerialPort : public SerXInterface {
 public:
  struct Timeouts {
    int connectMs = 3000;  // a TCP connection attempt, name resolution aside
    int writeMs = 2000;    // writeFile, until every byte is taken
    int flushMs = 2000;    // flushTx, until the device's output queue is empty
    // The first bytesWaitingRx after a flushed request waits up to this long for the reply's
    // first byte; 0 answers every call at once, as the application's own service does.
    int replyMs = 25;
  };

  SerialPort();
  explicit SerialPort(Timeouts timeouts);
  ~SerialPort() override;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // A device: raw 8 data bits, 1 stop bit, the given parity and a standard baud rate;
  // options "-DTR_CONTROL 1" raise DTR ("-DTR_CONTROL 0" lower it). Opened for this process
  // alone: a second opener gets kSerialPortBusy. A network port ignores baud rate, parity
  // and options. Opening an open service closes it first.
  int open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
           const char* options) override;
  int close() override;
  // Waits (bounded) until the device has sent its output queue.
  int flushTx() override;
  // Discards pending input and output; a network port drains what is readable.
  int purgeTxRx() override;
  // Waits up to timeoutMs for count bytes and returns with what has arrived (0 and fewer
  // bytes on a time-out). A lost link gives kSerialDisconnected.
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override;
  // Writes every byte within the write bound, else kSerialWriteTimedOut.
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override;
  int bytesWaitingRx(int& count) override;
  // The same, and how long it waited for the reply; empty when it answered at once.
  int bytesWaitingRx(int& count, std::optional<long long>& waitedMicros);

  // True: every call answers at once (the timing of the application's own service, for
  // comparing with it); false: the wait for the reply, when Timeouts::replyMs is not 0.
  void setExactTiming(bool exact);
  bool exactTiming() const;

  bool isOpen() const;
  // The name of the open port, or of the last one asked for.
  std::string portName() const;
  // The code of the last failed call (0 when none yet) and its words with the system's
  // reason, e.g. "the port /dev/ttyUSB0 does not exist (No such file or directory)".
  int lastError() const;
  std::string lastErrorText() const;

 private:
  int record(int code, int systemError);
  // Any call but a flush after a write, and the look for the reply, ends the wait's turn.
  void noReplyAwaited() { wrote_ = replyAwaited_ = false; }

  const Timeouts timeouts_;
  mutable std::mutex mutex_;
  std::unique_ptr<detail::SerialBackend> backend_;
  std::string portName_;
  int lastError_ = 0;
  int lastSystemError_ = 0;
  bool exact_ = false;
  int quietMs_ = 2;            // the gap that ends a reply: many byte times on this line
  bool wrote_ = false;         // a request went out since the last flush
  bool replyAwaited_ = false;  // flushed after a request: the next look waits for the reply
};

// Empty for a device name or a well-formed network name; otherwise why a name with "TCP" in
// it is not TCP:HOST:PORT with a port from 1 to 65535, for a host to refuse before linking.
std::string tcpNameProblem(const std::string& portName);

}  // namespace orv::host
