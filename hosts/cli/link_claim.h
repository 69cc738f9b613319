// Which orvdome holds the link to a port. The port admits one program at a time, so a run
// that links also holds a lock on a file named after the port in the user's runtime folder;
// `orvdome abort` started beside it finds that run there and asks it to stop the dome. The
// file goes when its holder lets go.
#pragma once

#include <sys/types.h>

#include <string>

namespace orv::cli {

class LinkClaim {
 public:
  LinkClaim() = default;
  // Claims `port` for this process; holds nothing when the folder or the file cannot be used
  // (the link itself does not depend on it).
  explicit LinkClaim(const std::string& port);
  ~LinkClaim();
  LinkClaim(LinkClaim&& other) noexcept;
  LinkClaim& operator=(LinkClaim&& other) noexcept;
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

 private:
  void release();

  int fd_ = -1;
  std::string path_;
};

// The process that holds the claim on `port`, or 0 when none does. Not to be asked by the
// process that holds it: its own look would drop its lock (POSIX locks end at any close).
pid_t linkHolder(const std::string& port);

}  // namespace orv::cli
