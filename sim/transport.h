// The byte link between the simulated controller and its host: a pseudo-terminal or a TCP
// listener. The serving loop polls the descriptors and moves bytes through these calls.
#pragma once

#include <cstddef>
#include <string>

namespace orv::sim {

class Transport {
 public:
  virtual ~Transport() = default;

  // The name a host gives the plug-in as its port.
  virtual const std::string& portName() const = 0;

  // A descriptor to poll for a new host while none is connected; -1 when there is none.
  virtual int listenFd() const { return -1; }
  virtual bool acceptPeer() { return false; }

  // The descriptor that carries the host's bytes; -1 while no host is connected.
  virtual int peerFd() const = 0;
  virtual void dropPeer() {}

  // Bytes read (> 0), 0 when nothing is waiting, -1 when the host went away.
  virtual long receive(char* buffer, std::size_t size) = 0;
  // Bytes written (>= 0; 0 when the link would block), -1 when the host went away.
  virtual long send(const char* bytes, std::size_t size) = 0;
};

}  // namespace orv::sim
