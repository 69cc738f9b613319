#include "pty_transport.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orv::sim {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("pseudo-terminal: ") + what + ": " + std::strerror(errno));
}

}  // namespace

PtyTransport::PtyTransport() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0) fail("open");
  char name[128];
  if (fcntl(master_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, name, sizeof name) != 0) {
    int saved = errno;
    close(master_);
    errno = saved;
    fail("set up");
  }
  path_ = name;
  slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  if (slave_ < 0 || tcgetattr(slave_, &raw) != 0) {
    int saved = errno;
    if (slave_ >= 0) close(slave_);
    close(master_);
    errno = saved;
    fail(path_.c_str());
  }
  // No echo, no line editing, no translation: the host sees exactly the bytes written.
  cfmakeraw(&raw);
  tcsetattr(slave_, TCSANOW, &raw);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

PtyTransport::~PtyTransport() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

long PtyTransport::receive(char* buffer, std::size_t size) {
  ssize_t n = read(master_, buffer, size);
  if (n > 0) return static_cast<long>(n);
  // With the slave held open there is no hang-up; EIO or EAGAIN mean nothing to read.
  return 0;
}

long PtyTransport::send(const char* bytes, std::size_t size) {
  ssize_t n = write(master_, bytes, size);
  return n > 0 ? static_cast<long>(n) : 0;
}

}  // namespace orv::sim
