// A pseudo-terminal in raw mode. The simulator keeps the slave side open itself, so a host
// that closes the port and opens it again finds the link as it left it instead of an error.
#pragma once

#include <string>

#include "transport.h"

namespace orv::sim {

class PtyTransport : public Transport {
 public:
  // Throws std::runtime_error when no pseudo-terminal can be had.
  PtyTransport();
  ~PtyTransport() override;
  PtyTransport(const PtyTransport&) = delete;
  PtyTransport& operator=(const PtyTransport&) = delete;

  const std::string& portName() const override { return path_; }
  int peerFd() const override { return master_; }
  long receive(char* buffer, std::size_t size) override;
  long send(const char* bytes, std::size_t size) override;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace orv::sim
