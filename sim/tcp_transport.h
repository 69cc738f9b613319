// A TCP listener that serves one host at a time; the next connection is accepted after the
// current host has gone.
#pragma once

#include <string>

#include "transport.h"

namespace orv::sim {

class TcpTransport : public Transport {
 public:
  // Binds the IPv4 address (or "localhost") and port; port 0 picks a free one. Throws
  // std::runtime_error on failure.
  TcpTransport(const std::string& address, int port);
  ~TcpTransport() override;
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  const std::string& portName() const override { return name_; }
  int port() const { return port_; }
  int listenFd() const override { return listener_; }
  bool acceptPeer() override;
  int peerFd() const override { return peer_; }
  void dropPeer() override;
  long receive(char* buffer, std::size_t size) override;
  long send(const char* bytes, std::size_t size) override;

 private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
  std::string name_;
};

}  // namespace orv::sim
