// The HTTP connections of the Alpaca server, in front of the request handling: one thread
// with an event loop owns every socket; it frames each request (header block and body, both
// capped), gives the whole request a deadline however slowly its bytes drip, caps the
// connections per peer address and overall, and hands a complete request to the workers of
// its lane. Answers go back in the order the requests came, pipelined or not.
//
// Why an event loop and not a worker per connection: every Alpaca client keeps its
// connection open and polls on it, so a worker per connection is either a cap on clients
// (the 17th waits) or a thread per idle socket. Here an idle or dripping connection costs a
// buffer and a file descriptor, never a worker, and the few workers only run complete
// requests. Nothing here knows Alpaca or httplib: the lanes are chosen by the caller.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "result.h"

namespace orv::alpaca {

struct FrontLimits {
  std::size_t maxHeaderBytes = 16 * 1024;  // the request line and every header line
  std::size_t maxBodyBytes = 64 * 1024;    // an Alpaca request is a few hundred bytes
  // From a request's first byte to its last; a client that drips is cut off then.
  std::chrono::milliseconds requestDeadline{5000};
  // A kept-open connection with nothing asked for this long is closed.
  std::chrono::milliseconds idleTimeout{60000};
  // A client that does not read its answers for this long is cut off.
  std::chrono::milliseconds writeDeadline{10000};
  std::size_t maxConnections = 512;
  std::size_t maxPerPeer = 256;  // per peer address; N.I.N.A. and friends keep one or two
  int apiWorkers = 4;
  int pageWorkers = 2;
};

// The lanes a request may take. Stop requests have a worker of their own, so they never
// queue behind other clients' requests; the setup pages have theirs, so a page that reads
// the controller never holds up the device API.
enum class Lane { Api, Page, Stop };

struct FramedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string body;
  std::string bytes;  // the whole request as it came, for the handler to parse
  std::string peerAddress;
  int peerPort = 0;
  std::string localAddress;
  int localPort = 0;
};

class HttpFront {
 public:
  // The answer's bytes; `close` set when the connection must end after it.
  using Handler = std::function<std::string(const FramedRequest& request, bool& close)>;
  using Classifier = std::function<Lane(const FramedRequest& request)>;

  HttpFront(FrontLimits limits, Classifier classify, Handler handle);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds HOST:PORT (port 0 picks a free one); fails with the reason when it cannot.
  host::Result bind(const std::string& host, int port);
  int port() const;
  // True when bound to a loopback address (127.0.0.0/8, ::1).
  bool loopback() const;
  // Serves until stop(); returns at once when stop() came first.
  void run();
  // From any thread; the open connections are closed and run() returns.
  void stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace orv::alpaca
