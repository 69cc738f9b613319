/*
 * Wraps a serial service and writes one text line for each call made on it. Each overridden method
 * first calls inner_, then passes the arguments, results and code to record, which stamps the line
 * and writes it to out_ under mutex_. The output is any ostream: toFile supplies a file, and
 * toLines a LineStream, whose buffer cuts the text into lines for a sink each time the tracer
 * flushes. Results go back to the caller unchanged, and without an inner service the calls return
 * kSerialNotOpen and are still recorded.
 */
#include "serial_trace.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "serial_errors.h"
#include "serial_port.h"
#include "trace_format.h"

namespace orv::host {
namespace {

// Null text becomes "" whatever the size, so callers can pass their pointers on unchecked.
std::string quoted(const char* text, std::size_t size) {
  return '"' + trace::escape(std::string_view(text ? text : "", text ? size : 0)) + '"';
}

std::string quoted(const char* text) {
  return text ? quoted(text, std::char_traits<char>::length(text)) : std::string("\"\"");
}

std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  char text[32] = "";
  // gmtime_r fills a local struct rather than shared static storage. If it fails, the text stays
  // empty.
  if (gmtime_r(&now, &parts)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Hands each complete line written to it to a sink; the tracer flushes after every line.
class LineBuffer : public std::stringbuf {
 public:
  explicit LineBuffer(LineSink sink) : sink_(std::move(sink)) {}

 protected:
  // Runs when the stream is flushed. For "a\nb" the sink gets "a", and "b" goes back into the
  // buffer to be completed by later output.
  int sync() override {
    const std::string text = str();
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      sink_(text.substr(start, end - start));
    // The buffer is emptied before the tail is put back; otherwise lines already handed over would
    // be sent again at the next flush.
    str(std::string());
    // An unfinished line waits for its end.
    if (start < text.size())
      sputn(text.data() + start, static_cast<std::streamsize>(text.size() - start));
    return 0;
  }

 private:
  LineSink sink_;
};

class LineStream : public std::ostream {
 public:
  // The base class is constructed before buffer_ exists, so it starts with no buffer. Setting it
  // in the body also clears the error state that a null buffer gives a stream.
  explicit LineStream(LineSink sink) : std::ostream(nullptr), buffer_(std::move(sink)) {
    rdbuf(&buffer_);
  }

 private:
  LineBuffer buffer_;
};

}  // namespace

std::unique_ptr<TracingSerial> TracingSerial::toLines(std::unique_ptr<SerXInterface> inner,
                                                      LineSink sink) {
  // The constructor writes and flushes the header, so the sink receives its first line before this
  // returns.
  return std::make_unique<TracingSerial>(std::move(inner),
                                         std::make_unique<LineStream>(std::move(sink)));
}

// port_ is taken from inner_, which is declared earlier in the class and so is already set. The
// cast gives null for another kind of service or for none. A null `out` turns recording off while
// the calls still go through.
TracingSerial::TracingSerial(std::unique_ptr<SerXInterface> inner,
                             std::unique_ptr<std::ostream> out)
    : inner_(std::move(inner)),
      port_(dynamic_cast<SerialPort*>(inner_.get())),
      out_(std::move(out)),
      start_(std::chrono::steady_clock::now()) {
  if (out_) {
    *out_ << trace::kTraceHeader << utcNow() << "; times are seconds since then\n";
    out_->flush();
  }
}

Made<std::unique_ptr<TracingSerial>> TracingSerial::toFile(std::unique_ptr<SerXInterface> inner,
                                                           const std::string& path) {
  auto file =
      std::make_unique<std::ofstream>(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!file->is_open())
    return {nullptr, failure("cannot write the trace file " + path + " (" +
                             std::system_category().message(errno) + ")")};
  return {std::make_unique<TracingSerial>(std::move(inner), std::move(file)), {}};
}

TracingSerial::~TracingSerial() = default;

// Shares mutex_ with record, so a note cannot land in the middle of a recorded line. A sink runs
// with this lock held and must not call back into the tracer.
void TracingSerial::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!out_) return;
  *out_ << text << '\n';
  out_->flush();
}

void TracingSerial::record(const std::string& event, const std::string& details, int code) {
  if (!out_) return;
  // Taken after the wrapped call has returned, so the time marks the end of the call. The steady
  // clock keeps it from jumping when the system time is set.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - start_)
                      .count();
  char time[32];
  // The fraction is padded to six digits: 12034512 microseconds give 12.034512, and 61207 give
  // 0.061207.
  std::snprintf(time, sizeof time, "%lld.%06lld", static_cast<long long>(us / 1000000),
                static_cast<long long>(us % 1000000));
  std::string line = std::string(time) + ' ' + event;
  if (!details.empty()) line += ' ' + details;
  line += " -> " + std::to_string(code);
  if (code != 0 && isSerialError(code)) line += ' ' + describeSerialError(code);
  line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  // The line is built in full beforehand and written in one piece, so the lock covers only the
  // output.
  out_->write(line.data(), static_cast<std::streamsize>(line.size()));
  out_->flush();
}

int TracingSerial::open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
                        const char* options) {
  const int code = inner_ ? inner_->open(portName, baudRate, parity, options) : kSerialNotOpen;
  record("OPEN",
         quoted(portName) + " baud=" + std::to_string(baudRate) +
             " parity=" + std::to_string(static_cast<int>(parity)) + " options=" + quoted(options),
         code);
  return code;
}

int TracingSerial::close() {
  const int code = inner_ ? inner_->close() : kSerialNotOpen;
  record("CLOSE", {}, code);
  return code;
}

int TracingSerial::flushTx() {
  const int code = inner_ ? inner_->flushTx() : kSerialNotOpen;
  record("FLUSH", {}, code);
  return code;
}

int TracingSerial::purgeTxRx() {
  const int code = inner_ ? inner_->purgeTxRx() : kSerialNotOpen;
  record("PURGE", {}, code);
  return code;
}

int TracingSerial::readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
                            const std::uint64_t& timeoutMs) {
  // Gives the record a defined value when there is no service to set it.
  bytesRead = 0;
  const int code = inner_ ? inner_->readFile(buffer, count, bytesRead, timeoutMs) : kSerialNotOpen;
  // A service that claims more than it was asked for is not followed past the buffer.
  const std::uint64_t shown = buffer ? std::min(bytesRead, count) : 0;
  record("RX",
         quoted(static_cast<const char*>(buffer), static_cast<std::size_t>(shown)) +
             " asked=" + std::to_string(count) + " timeout=" + std::to_string(timeoutMs),
         code);
  return code;
}

int TracingSerial::writeFile(const void* buffer, const std::uint64_t& count,
                             std::uint64_t& bytesWritten) {
  bytesWritten = 0;
  const int code = inner_ ? inner_->writeFile(buffer, count, bytesWritten) : kSerialNotOpen;
  // The bytes come first in the details because ReplaySerial::fromText takes the first quoted
  // string as the request.
  std::string details =
      quoted(static_cast<const char*>(buffer), buffer ? static_cast<std::size_t>(count) : 0);
  if (bytesWritten != count) details += " wrote=" + std::to_string(bytesWritten);
  record("TX", details, code);
  return code;
}

int TracingSerial::bytesWaitingRx(int& count) {
  count = 0;
  std::optional<long long> waited;
  // A SerialPort is asked through its own overload, which can also report how long it waited; for
  // other services `waited` stays empty and no time is recorded.
  const int code = port_    ? port_->bytesWaitingRx(count, waited)
                   : inner_ ? inner_->bytesWaitingRx(count)
                            : kSerialNotOpen;
  // The count must stay first: fromText reads the digits straight after the event word.
  std::string details = std::to_string(count);
  if (waited) {
    char text[48];
    // The value is split into thousands and remainder: 1234 is written as 1.234ms.
    std::snprintf(text, sizeof text, " waited=%lld.%03lldms", *waited / 1000, *waited % 1000);
    details += text;
  }
  record("WAITING", details, code);
  return code;
}

}  // namespace orv::host
