// Which program holds the link to a port. A controller serves one program at a time, and one
// on the network would leave a second waiting for replies that never come, so every host
// that links also holds a lock on a file named after the port in the user's runtime folder,
// with its program's name and process in it: another host refused the port names the
// holder at once, and `orvdome abort` finds it there. The file goes when its holder lets go.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace orv::host {

struct LinkHolder {
  pid_t pid = 0;
  std::string program;  // as its claim names it, e.g. "orvdome-alpaca"
};

// "the dome on TCP:127.0.0.1:2323 is in use by orvdome-alpaca (process 4242)"
std::string inUseWords(const std::string& port, const LinkHolder& holder);

class LinkClaim {
 public:
  LinkClaim() = default;
  // Claims `port` for this process, named `program` in the claim (empty: this program's own
  // name). When another process, or another claim of this one, holds the port, nothing is
  // held and refusedBy() names the holder. Nothing is held either when the folder or the
  // file cannot be used: the link itself does not depend on it.
  explicit LinkClaim(const std::string& port, const std::string& program = {});
  ~LinkClaim();
  LinkClaim(LinkClaim&& other) noexcept;
  LinkClaim& operator=(LinkClaim&& other) noexcept;
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

  bool held() const { return fd_ >= 0; }
  const std::optional<LinkHolder>& refusedBy() const { return refusedBy_; }

 private:
  void release();

  int fd_ = -1;
  std::string path_;
  std::optional<LinkHolder> refusedBy_;
};

// The program that holds the claim on `port`, or none. This process's own claims are
// answered from memory: a look at the file would drop its lock (POSIX locks end at any close).
std::optional<LinkHolder> linkHolder(const std::string& port);

}  // namespace orv::host
