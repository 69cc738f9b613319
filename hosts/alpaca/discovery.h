// Alpaca discovery: a client broadcasts "alpacadiscovery1" by UDP and every server answers
// the sender with {"AlpacaPort": PORT}. IPv4 only.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "result.h"

namespace orv::alpaca {

constexpr int kDiscoveryPort = 32227;

class DiscoveryResponder {
 public:
  // Answers for the HTTP server on `httpPort`.
  explicit DiscoveryResponder(int httpPort) : httpPort_(httpPort) {}
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Listens on HOST:PORT (port 0 picks a free one) and answers on a thread of its own. The
  // port is shared with other Alpaca servers on the same computer. Fails with the reason.
  host::Result start(const std::string& host, int port);
  int port() const { return port_; }
  void stop();

 private:
  void serve();

  const int httpPort_;
  int socket_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orv::alpaca
