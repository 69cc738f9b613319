// The listening Unix-domain socket on which a test sends control lines to a simulator that
// runs in the background. Only the owner may connect (mode 0600).
#pragma once

#include <string>

namespace orv::sim {

class ControlSocket {
 public:
  // Replaces a stale socket left at the path, never any other kind of file. Throws
  // std::runtime_error on failure.
  explicit ControlSocket(const std::string& path);
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A new client's descriptor (non-blocking), or -1.
  int accept();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace orv::sim
