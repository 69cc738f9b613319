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

// The claim file's path for `port`; empty when there is no folder to keep it in.
std::string claimPath(const std::string& port) {
  const std::filesystem::path folder = claimFolder();
  if (folder.empty() || port.empty()) return {};
  return (folder / claimFileName(port)).string();
}

// The claim file at `path`, opened; -1 when there is none to use. Only a regular file of
// this user counts, so that nobody else's file can name a process to be signalled.
int openClaimFile(const std::string& path, bool create) {
  if (path.empty()) return -1;
  if (create) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (std::filesystem::create_directories(folder, ignored))
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  }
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

// Whether `fd` is still the file at `path`: a holder that let go removes its file, so a
// claim that locked the file just before that holds a name nobody else finds.
bool stillAt(int fd, const std::string& path) {
  struct stat opened {}, named {};
  return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

LinkClaim::LinkClaim(const std::string& port) {
  const std::string path = claimPath(port);
  // A few tries: each lost one means a holder let go between our open and our lock.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = openClaimFile(path, true);
    if (fd < 0) return;
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
      ::close(fd);
      return;
    }
    if (stillAt(fd, path)) {
      fd_ = fd;
      path_ = path;
      return;
    }
    ::close(fd);
  }
}

void LinkClaim::release() {
  if (fd_ < 0) return;
  // Removed while still locked, so that no file is left per port ever used; a claim that
  // opened it meanwhile sees it gone and makes a new one.
  if (stillAt(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  path_.clear();
}

LinkClaim::~LinkClaim() { release(); }

LinkClaim::LinkClaim(LinkClaim&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

LinkClaim& LinkClaim::operator=(LinkClaim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

pid_t linkHolder(const std::string& port) {
  const int fd = openClaimFile(claimPath(port), false);
  if (fd < 0) return 0;
  struct flock lock = wholeFile(F_WRLCK);
  const bool asked = ::fcntl(fd, F_GETLK, &lock) == 0;
  ::close(fd);
  return asked && lock.l_type != F_UNLCK ? lock.l_pid : 0;
}

}  // namespace orv::cli
