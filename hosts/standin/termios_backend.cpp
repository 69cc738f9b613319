// A serial device through termios: raw 8 data bits, 1 stop bit, no flow control, opened
// for this process alone.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "serial_backend.h"
#include "serial_errors.h"

namespace orv::host::detail {
namespace {

struct BaudRate {
  std::uint64_t rate;
  speed_t code;
};

constexpr BaudRate kBaudRates[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
};

bool speedFor(std::uint64_t rate, speed_t& code) {
  for (const BaudRate& b : kBaudRates) {
    if (b.rate == rate) {
      code = b.code;
      return true;
    }
  }
  return false;
}

bool setParity(termios& t, int parity) {
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD);
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  switch (parity) {
    case SerXInterface::NoParity:
      return true;
    case SerXInterface::OddParity:
      t.c_cflag |= PARENB | PARODD;
      return true;
    case SerXInterface::EvenParity:
      t.c_cflag |= PARENB;
      return true;
#ifdef CMSPAR
    case SerXInterface::MarkParity:
      t.c_cflag |= PARENB | PARODD | CMSPAR;
      return true;
    case SerXInterface::SpaceParity:
      t.c_cflag |= PARENB | CMSPAR;
      return true;
#endif
    default:
      return false;
  }
}

int openErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return kSerialPortMissing;
    case EBUSY:
      return kSerialPortBusy;
    case EACCES:
    case EPERM:
    case EROFS:
      return kSerialAccessDenied;
    case EISDIR:
      return kSerialNotATty;
    default:
      return kSerialOpenFailed;
  }
}

// "-DTR_CONTROL 1" raises DTR, "-DTR_CONTROL 0" lowers it; without it DTR stays as the
// driver leaves it. Devices without modem lines (a pseudo-terminal) ignore the request.
void applyDtr(int fd, const char* options) {
  if (!options) return;
  const char* at = std::strstr(options, "-DTR_CONTROL");
  if (!at) return;
  at += std::strlen("-DTR_CONTROL");
  while (*at == ' ' || *at == '\t') ++at;
  if (*at != '0' && *at != '1') return;
  int line = TIOCM_DTR;
  (void)::ioctl(fd, *at == '1' ? TIOCMBIS : TIOCMBIC, &line);
}

class TerminalBackend : public SerialBackend {
 public:
  using SerialBackend::SerialBackend;
  // The exclusive mark belongs to the device, not to the descriptor: clear only our own.
  ~TerminalBackend() override {
    if (exclusive) (void)::ioctl(fd_, TIOCNXCL);
  }

  bool exclusive = false;

  int discardPending() override {
    if (lost_) return kSerialDisconnected;
    if (::tcflush(fd_, TCIOFLUSH) != 0) {
      const int err = errno;
      return fail(err == EIO ? kSerialDisconnected : kSerialReadFailed, err);
    }
    return peerGone() ? fail(kSerialDisconnected, 0) : kSerialOk;
  }

  // tcdrain cannot be bounded, so the output queue is watched until it is empty.
  int flush(int timeoutMs) override {
    if (lost_) return kSerialDisconnected;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return kSerialOk;
      if (peerGone()) return fail(kSerialDisconnected, 0);
      if (std::chrono::steady_clock::now() >= deadline) return fail(kSerialWriteTimedOut, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 protected:
  ssize_t writeSome(const void* data, std::size_t size) override {
    return ::write(fd_, data, size);
  }
};

}  // namespace

std::unique_ptr<SerialBackend> openTerminal(const std::string& path, std::uint64_t baud, int parity,
                                            const char* options, OpenFailure& failure) {
  failure = {};
  auto fail = [&failure](int code, int err) {
    failure = {code, err};
    return nullptr;
  };
  if (path.empty()) return fail(kSerialPortMissing, 0);
  speed_t speed = B0;
  if (!speedFor(baud, speed)) return fail(kSerialUnsupportedBaud, 0);
  termios settings{};
  if (!setParity(settings, parity)) return fail(kSerialUnsupportedParity, 0);

  // Non-blocking, so that neither the open (waiting for carrier) nor any later call blocks.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail(openErrorCode(err), err);
  }
  auto backend = std::make_unique<TerminalBackend>(fd);
  if (!::isatty(fd)) return fail(kSerialNotATty, ENOTTY);
  // flock also keeps out a second opener with the privilege to ignore TIOCEXCL.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return fail(kSerialPortBusy, 0);
  backend->exclusive = ::ioctl(fd, TIOCEXCL) == 0;

  if (::tcgetattr(fd, &settings) != 0) return fail(kSerialOpenFailed, errno);
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  setParity(settings, parity);
  // VMIN 1 with O_NONBLOCK: an empty read fails with EAGAIN, so that a read of 0 bytes
  // means a hang-up, as on a socket.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, speed) != 0 || ::cfsetospeed(&settings, speed) != 0)
    return fail(kSerialUnsupportedBaud, errno);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return fail(kSerialOpenFailed, errno);

  applyDtr(fd, options);
  (void)::tcflush(fd, TCIOFLUSH);
  return backend;
}

}  // namespace orv::host::detail
