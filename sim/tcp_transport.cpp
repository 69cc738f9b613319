/*
 * Opens a non-blocking IPv4 listener in the constructor and then carries bytes for a single
 * accepted peer. The polling loop must not stall, so calls that would block report 0, while a lost
 * peer is reported as -1 and its socket stays open until dropPeer() closes it. Only then can
 * acceptPeer() take another connection.
 */
#include "tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orv::sim {

TcpTransport::TcpTransport(const std::string& address, int port) {
  // inet_pton reads numeric addresses only and resolves no names, so this one name is translated
  // by hand.
  std::string host = address == "localhost" ? "127.0.0.1" : address;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Checked before the cast to 16 bits, which would turn 65536 into 0 and so quietly ask for a
  // free port.
  if (port < 0 || port > 65535) throw std::runtime_error("TCP port must be from 0 to 65535");
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    throw std::runtime_error("bind address must be an IPv4 address: " + address);
  }
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  int on = 1;
  // Allows a restart on the same port while connections of the previous run are still in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // The error text is taken before close(), which may overwrite errno. The destructor does not
    // run when a constructor throws, so the listener has to be closed here.
    std::string why = std::strerror(errno);
    close(listener_);
    listener_ = -1;
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " + why);
  }
  // getsockname has filled in the port actually bound, which matters when port 0 was asked for.
  port_ = ntohs(addr.sin_port);
  name_ = "TCP:" + host + ":" + std::to_string(port_);
}

TcpTransport::~TcpTransport() {
  dropPeer();
  if (listener_ >= 0) close(listener_);
}

bool TcpTransport::acceptPeer() {
  if (peer_ >= 0) return false;
  peer_ = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (peer_ < 0) return false;
  // Split replies must leave as separate segments, as a slow controller would send them.
  int on = 1;
  setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

void TcpTransport::dropPeer() {
  if (peer_ >= 0) close(peer_);
  peer_ = -1;
}

long TcpTransport::receive(char* buffer, std::size_t size) {
  // A result of 0 from recv means the peer closed its side, so it falls through to -1, unlike the
  // 0 this method returns for no data yet.
  ssize_t n = recv(peer_, buffer, size, 0);
  if (n > 0) return static_cast<long>(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

long TcpTransport::send(const char* bytes, std::size_t size) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
  // would by default end the process.
  ssize_t n = ::send(peer_, bytes, size, MSG_NOSIGNAL);
  if (n >= 0) return static_cast<long>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return -1;
}

}  // namespace orv::sim
