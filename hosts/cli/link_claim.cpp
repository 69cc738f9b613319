#include "link_claim.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "ini_settings.h"

namespace orv::cli {
namespace {

// XDG_RUNTIME_DIR is the user's own (mode 0700); without it, the folder of the settings.
std::filesystem::path claimFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "orvdome";
  const std::string settings = host::defaultSettingsPath();
  if (settings.empty()) return {};
  return std::filesystem::path(settings).parent_path();
}

// One file per port: a device by its real path (so /dev/serial/by-id/... and /dev/ttyUSB0
// meet), every character but letters, digits, '.', '-' and '_' written as %XX.
std::string claimFileName(const std::string& port) {
  std::string name = port;
  if (!port.empty() && port.front() == '/') {
    if (char* real = ::realpath(port.c_str(), nullptr)) {
      name = real;
      ::free(real);
    }
  }
  std::string file;
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
        u == '-' || u == '_') {
      file += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", u);
      file += escaped;
    }
  }
  return "link-" + file + ".lock";
}

// The claim file for `port`, opened; -1 when there is none to use. Only a regular file of
// this user counts, so that nobody else's file can name a process to be signalled.
int openClaimFile(const std::string& port, bool create) {
  const std::filesystem::path folder = claimFolder();
  if (folder.empty() || port.empty()) return -1;
  if (create) {
    std::error_code ignored;
    if (std::filesystem::create_directories(folder, ignored))
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  }
  const std::string path = (folder / claimFileName(port)).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0),
                        0600);
  if (fd < 0) return -1;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct flock wholeFile(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

LinkClaim::LinkClaim(const std::string& port) {
  const int fd = openClaimFile(port, true);
  if (fd < 0) return;
  struct flock lock = wholeFile(F_WRLCK);
  if (::fcntl(fd, F_SETLK, &lock) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

LinkClaim::~LinkClaim() {
  if (fd_ >= 0) ::close(fd_);
}

LinkClaim::LinkClaim(LinkClaim&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LinkClaim& LinkClaim::operator=(LinkClaim&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

pid_t linkHolder(const std::string& port) {
  const int fd = openClaimFile(port, false);
  if (fd < 0) return 0;
  struct flock lock = wholeFile(F_WRLCK);
  const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
  ::close(fd);
  return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

}  // namespace orv::cli
