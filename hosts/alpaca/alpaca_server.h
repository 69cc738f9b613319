// The Alpaca HTTP server of one dome, device number 0: the device API, the management API
// and the setup pages, with the answers in JSON (nlohmann-json). The connections are the
// HttpFront's; cpp-httplib parses and routes each complete request it hands on.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "dome_device.h"
#include "host_rule.h"
#include "http_front.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace orv::alpaca {

struct ServerInfo {
  std::string serverName = "orvdome-alpaca";
  std::string version;   // the project's version
  std::string uniqueId;  // the dome's UUID, kept across restarts
  std::string safetyMonitorId;  // the safety monitor's UUID, kept the same way
  std::string location;
};

struct AlpacaCall;

class AlpacaServer {
 public:
  AlpacaServer(DomeDevice& dome, ServerInfo info, FrontLimits limits = {});
  ~AlpacaServer();
  AlpacaServer(const AlpacaServer&) = delete;
  AlpacaServer& operator=(const AlpacaServer&) = delete;

  // Binds HOST:PORT (port 0 picks a free one); fails with the reason when it cannot.
  host::Result bind(const std::string& host, int port);
  int port() const { return port_; }
  // Serves until stop(); call after bind().
  void run();
  void stop();

  // For the setup pages, which add their own routes.
  httplib::Server& http();

 private:
  // `safetyMonitor`: the members of the safety monitor beside the dome.
  void device(const httplib::Request& request, httplib::Response& response, bool put,
              bool safetyMonitor = false);
  void answer(AlpacaCall& call, httplib::Response& response);
  void management(const httplib::Request& request, httplib::Response& response);
  std::uint32_t nextServerTransaction() { return ++serverTransaction_; }

  class Router;
  DomeDevice& dome_;
  ServerInfo info_;
  std::unique_ptr<Router> http_;
  std::unique_ptr<HttpFront> front_;
  std::unique_ptr<HostRule> hostRule_;  // set by bind(), read by every request after
  int port_ = 0;
  std::atomic<std::uint32_t> serverTransaction_{0};
  struct Members;
  std::unique_ptr<Members> members_;
};

}  // namespace orv::alpaca
