// A network port: a TCP connection to TCP:HOST:PORT, made with a bounded time-out.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "serial_backend.h"
#include "serial_errors.h"

namespace orv::host::detail {
namespace {

// At most this much pending input is thrown away by one purge.
constexpr std::size_t kLargestPurge = 1u << 20;

// Gives refusal and time-out codes of their own. Other errors share kSerialConnectFailed, and
// openTcp passes the errno along beside the code.
int connectErrorCode(int err) {
  switch (err) {
    case ECONNREFUSED:
      return kSerialConnectRefused;
    case ETIMEDOUT:
      return kSerialConnectTimedOut;
    default:
      return kSerialConnectFailed;
  }
}

class TcpBackend : public SerialBackend {
 public:
  using SerialBackend::SerialBackend;

  // Reads and drops input until the socket has no more. The limit matters when the peer keeps
  // sending, as the loop might otherwise never end; it is checked before each read, so the last
  // one may go slightly past it.
  int discardPending() override {
    if (lost_) return kSerialDisconnected;
    char scratch[4096];
    for (std::size_t dropped = 0; dropped < kLargestPurge;) {
      const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) {
        dropped += static_cast<std::size_t>(n);
        continue;
      }
      // Zero bytes from a stream socket means that the peer has closed its side, not that nothing
      // is waiting.
      if (n == 0) return fail(kSerialDisconnected, 0);
      if (errno == EINTR) continue;
      // The normal end: the input is empty.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      const int err = errno;
      return fail(err == ECONNRESET || err == ETIMEDOUT ? kSerialDisconnected : kSerialReadFailed,
                  err);
    }
    return kSerialOk;
  }

  // With Nagle off, written bytes are on their way already.
  int flush(int) override {
    if (lost_) return kSerialDisconnected;
    return peerGone() ? fail(kSerialDisconnected, 0) : kSerialOk;
  }

 protected:
  // MSG_NOSIGNAL: a closed peer gives EPIPE, never SIGPIPE.
  ssize_t writeSome(const void* data, std::size_t size) override {
    // May take fewer bytes than asked; the count sent is returned as it is.
    return ::send(fd_, data, size, MSG_NOSIGNAL);
  }
};

// Connects one address before the deadline; the connected socket, or -1 with err set.
int connectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline, int& err) {
  // Non-blocking, so connect returns at once with EINPROGRESS and the wait can be bounded by poll.
  // The socket stays non-blocking after it is returned.
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
  err = errno;
  if (err == EINPROGRESS) {
    for (;;) {
      // Worked out anew on each pass, so an interrupted poll does not extend the deadline.
      // Rounding up turns 0.3 ms left into 1, where rounding down would give up early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
              .count();
      pollfd p{fd, POLLOUT, 0};
      // With no time left poll is skipped and 0 stands for a time-out.
      const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        err = ready == 0 ? ETIMEDOUT : errno;
        break;
      }
      socklen_t size = sizeof err;
      // A socket becomes writable when the attempt ends, whether it succeeded or failed; SO_ERROR
      // tells which.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
      if (err == 0) return fd;
      break;
    }
  }
  ::close(fd);
  return -1;
}

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Splits "TCP:[::1]:4030" into "::1" and "4030". Returns true only for a non-empty host and a port
// from 1 to 65535; host and service may have been changed even when it returns false.
bool parseTcpName(const std::string& portName, std::string& host, std::string& service) {
  const std::string prefix = "TCP:";
  if (portName.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = portName.substr(prefix.size());
  std::size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return false;
    host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.find(':');
    // A second colon is refused, so an IPv6 address must stand in brackets to be told apart from
    // its port.
    if (colon == std::string::npos || rest.find(':', colon + 1) != std::string::npos) return false;
    host = rest.substr(0, colon);
  }
  service = rest.substr(colon + 1);
  // At most five digits reach std::stol, so it can neither throw nor overflow; 99999 is left to
  // the range check below.
  if (host.empty() || !allDigits(service) || service.size() > 5) return false;
  const long port = std::stol(service);
  return port >= 1 && port <= 65535;
}

std::unique_ptr<SerialBackend> openTcp(const std::string& portName, int connectTimeoutMs,
                                       OpenFailure& failure) {
  failure = {};
  std::string host, service;
  if (!parseTcpName(portName, host, service)) {
    failure = {kSerialBadTcpName, 0};
    return nullptr;
  }
  // Set before the name lookup and shared by all addresses, so each attempt gets only the time
  // left. A negative time-out counts as 0.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(connectTimeoutMs < 0 ? 0 : connectTimeoutMs);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int lookup = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0) {
    // errno means something only for EAI_SYSTEM; other lookup errors are passed on with 0.
    failure = {kSerialHostUnknown, lookup == EAI_SYSTEM ? errno : 0};
    return nullptr;
  }

  int fd = -1;
  // Reported if the time is up before the first attempt; after that err holds the result of the
  // latest attempt.
  int err = ETIMEDOUT;
  for (const addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    fd = connectOne(*a, deadline, err);
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    failure = {connectErrorCode(err), err};
    return nullptr;
  }
  // Turns off Nagle's algorithm, so short requests are sent without waiting for earlier data to be
  // acknowledged. A failure is ignored, as the connection works without it.
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::make_unique<TcpBackend>(fd);
}

}  // namespace orv::host::detail
