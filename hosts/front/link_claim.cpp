#include "link_claim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "ini_settings.h"

namespace orv::host {
namespace {

// XDG_RUNTIME_DIR is the user's own (mode 0700); without it, the folder of the settings.
std::filesystem::path claimFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime) / "orvdome";
  const std::string settings = defaultSettingsPath();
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

// A program name as a person may read it on a terminal, or empty: what the file holds is
// written by the user's own processes, yet it is printed.
std::string plainName(const std::string& text) {
  constexpr std::size_t kLongest = 64;
  if (text.empty() || text.size() > kLongest) return {};
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                       (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == '+';
    if (!plain) return {};
  }
  return text;
}

std::string ownName() { return plainName(program_invocation_short_name); }

// The name the system gives `pid` (cut at 15 characters), for a claim whose file does not
// name it.
std::string systemName(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return plainName(name);
}

// What the claim file at `fd` says of the process `pid` that holds its lock: "PROGRAM PID".
// The holder writes it just after it locked, so an empty file is read again for a moment.
LinkHolder holderOf(int fd, pid_t pid) {
  LinkHolder holder;
  holder.pid = pid;
  for (int look = 0; look < 20 && holder.program.empty(); ++look) {
    if (look > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char text[128];
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) continue;
    const std::string line(text, static_cast<std::size_t>(n));
    const std::size_t blank = line.find(' ');
    const std::size_t end = line.find('\n');
    if (blank == std::string::npos || end == std::string::npos || end < blank) continue;
    // A file left by an earlier holder of the same number would name another program.
    if (line.substr(blank + 1, end - blank - 1) != std::to_string(pid)) break;
    holder.program = plainName(line.substr(0, blank));
    break;
  }
  if (holder.program.empty()) holder.program = systemName(pid);
  if (holder.program.empty()) holder.program = "another program";
  return holder;
}

// This process's claims, by file: a second claim of the same port here is refused as one of
// another process is, and a look at a held file is answered without opening it.
std::mutex ownMutex;
std::map<std::string, std::string>& ownClaims() {
  static std::map<std::string, std::string> claims;
  return claims;
}

}  // namespace

std::string inUseWords(const std::string& port, const LinkHolder& holder) {
  return "the dome on " + port + " is in use by " + holder.program + " (process " +
         std::to_string(holder.pid) + ")";
}

LinkClaim::LinkClaim(const std::string& port, const std::string& program) {
  const std::string path = claimPath(port);
  if (path.empty()) return;
  const std::string name = program.empty() ? ownName() : plainName(program);
  const std::lock_guard<std::mutex> own(ownMutex);
  if (const auto held = ownClaims().find(path); held != ownClaims().end()) {
    refusedBy_ = LinkHolder{::getpid(), held->second};
    return;
  }
  // A few tries: each lost one means a holder let go between our open and our lock.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = openClaimFile(path, true);
    if (fd < 0) return;
    struct flock lock = wholeFile(F_WRLCK);
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
      const bool taken = errno == EAGAIN || errno == EACCES;
      struct flock holder = wholeFile(F_WRLCK);
      if (taken && ::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
        refusedBy_ = holderOf(fd, holder.l_pid);
      ::close(fd);
      if (refusedBy_ || !taken) return;
      continue;
    }
    if (!stillAt(fd, path)) {
      ::close(fd);
      continue;
    }
    const std::string line =
        (name.empty() ? std::string("unnamed") : name) + " " + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
      // Holding the lock still keeps the port; the holder is then named by the system.
    }
    fd_ = fd;
    path_ = path;
    ownClaims()[path] = name.empty() ? "unnamed" : name;
    return;
  }
}

void LinkClaim::release() {
  if (fd_ < 0) return;
  const std::lock_guard<std::mutex> own(ownMutex);
  // Removed while still locked, so that no file is left per port ever used; a claim that
  // opened it meanwhile sees it gone and makes a new one.
  if (stillAt(fd_, path_)) ::unlink(path_.c_str());
  ::close(fd_);
  ownClaims().erase(path_);
  fd_ = -1;
  path_.clear();
}

LinkClaim::~LinkClaim() { release(); }

LinkClaim::LinkClaim(LinkClaim&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), refusedBy_(std::move(other.refusedBy_)) {
  other.fd_ = -1;
  other.path_.clear();
  other.refusedBy_.reset();
}

LinkClaim& LinkClaim::operator=(LinkClaim&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    refusedBy_ = std::move(other.refusedBy_);
    other.fd_ = -1;
    other.path_.clear();
    other.refusedBy_.reset();
  }
  return *this;
}

std::optional<LinkHolder> linkHolder(const std::string& port) {
  const std::string path = claimPath(port);
  const std::lock_guard<std::mutex> own(ownMutex);
  if (const auto held = ownClaims().find(path); held != ownClaims().end())
    return LinkHolder{::getpid(), held->second};
  const int fd = openClaimFile(path, false);
  if (fd < 0) return std::nullopt;
  struct flock lock = wholeFile(F_WRLCK);
  std::optional<LinkHolder> holder;
  if (::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK)
    holder = holderOf(fd, lock.l_pid);
  ::close(fd);
  return holder;
}

}  // namespace orv::host
