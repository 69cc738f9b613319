// Which Host and Origin a request may carry, for every path: the guard against DNS
// rebinding and against other web sites. A page open in a browser on the dome computer can
// reach a server bound to 127.0.0.1; after rebinding its name to that address it sends the
// rebound name as Host, and its PUTs need no preflight. So a loopback server answers only
// its loopback names and the computer's own names; a server on another address also any IP
// literal. A request that changes something (not GET or HEAD) is refused when its Origin is
// not the server's own.
#pragma once

#include <string>

namespace orv::alpaca {

class HostRule {
 public:
  HostRule(bool loopbackBind, std::string computerName)
      : loopback_(loopbackBind), computerName_(std::move(computerName)) {}

  // Empty when the request may go on; else why not, in words. A null header is absent.
  std::string refusal(const std::string& method, const std::string* host,
                      const std::string* origin) const;

 private:
  bool allowsHost(const std::string& host) const;
  bool loopback_;
  std::string computerName_;
};

}  // namespace orv::alpaca
