/*
 * Serves HTTP from one thread that polls all sockets, while worker threads make the answers. The
 * loop accepts connections, collects bytes per connection, cuts whole requests out of them with
 * frame() and queues each in the lane that the classifier names. A worker hands its answer back
 * through a locked list and a byte in the wake pipe, and the loop then writes it out. Connections
 * belong to the loop's thread alone and need no lock; workers know them by id. bind() has to
 * succeed before run(), which returns after stop().
 */
#include "http_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace orv::alpaca {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes buffered ahead of the request being answered (pipelining) and answers not yet
// taken by the client: beyond these the loop stops reading until the client catches up.
constexpr std::size_t kAnswersAhead = 256 * 1024;
// A connection that is being closed gets this long to take its last answer.
constexpr auto kLinger = std::chrono::seconds(2);
// Refused connections kept open for their answer, beyond the ones served.
constexpr std::size_t kRefusedKept = 64;

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// inet_ntop() takes the address in network byte order as it stands, but the port has to be turned
// into host order.
void addressOf(const sockaddr_storage& address, std::string& text, int& port) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer);
    port = ntohs(in6.sin6_port);
  } else {
    const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &in4.sin_addr, buffer, sizeof buffer);
    port = ntohs(in4.sin_port);
  }
  text = buffer;
}

bool isLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return in6.sin6_addr.s6_addr[12] == 127;
    return false;
  }
  const auto& in4 = reinterpret_cast<const sockaddr_in&>(address);
  return (ntohl(in4.sin_addr.s_addr) >> 24) == 127;
}

// An answer the loop makes itself, before any handler saw the request.
std::string refusal(int status, const char* reason, const std::string& words) {
  // The length counts the newline added here. The header announces a close, so whoever sends this
  // must also mark the connection as closing, as finish(), accept() and the workers' catch do.
  const std::string body = words + "\n";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// One client's socket with its buffers and clocks. A request is read into `in`, handed out with
// `busy` set, and answered through `out`; then the next one starts. The end comes in steps:
// `closing` stops further requests, `shutDown` follows once `out` is empty, and the entry goes
// when the client has ended too or the linger time is over. An `fd` of -1 means that the socket
// failed and the entry waits for drop().
struct Connection {
  int fd = -1;
  std::uint64_t id = 0;
  std::string peer;
  int peerPort = 0;
  std::string local;
  int localPort = 0;
  bool counted = true;  // false for a refused connection kept only for its answer

  std::string in;
  std::string out;
  // How much of `out` the socket has taken. It moves instead of the text being cut, and both are
  // reset together once all is sent.
  std::size_t sent = 0;
  bool busy = false;               // a request is with the workers
  bool peerDone = false;           // the client sent its end
  bool closing = false;            // no more requests: the last answer goes, then the end
  bool shutDown = false;           // our end was sent
  bool continueSent = false;       // "100 Continue" for the request being read
  Clock::time_point requestStart;  // the first byte of the request being read
  Clock::time_point lastActive;
  Clock::time_point lastWrite;
  Clock::time_point lingerUntil;
};

// Carries the connection's id and no pointer, because the client may be gone before the answer is
// made. Ids count up and are not given out again, while the system reuses descriptors, so a late
// answer cannot reach another client.
struct Job {
  std::uint64_t connection;
  FramedRequest request;
};

struct Done {
  std::uint64_t connection;
  std::string answer;
  bool close;
};

// The workers of one lane: complete requests in, answers out.
class Workers {
 public:
  // The handler is held by reference and must outlive the threads; it is the loop's own member.
  // Several workers call it at the same time.
  Workers(int count, const HttpFront::Handler& handle, std::function<void(Done)> finished) {
    for (int i = 0; i < count; ++i)
      threads_.emplace_back([this, &handle, finished] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
          ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
          // Checked before the queue, so jobs still waiting at shutdown are dropped and only those
          // already begun are finished.
          if (stopping_) return;
          Job job = std::move(jobs_.front());
          jobs_.pop_front();
          // The handler runs without the lock; otherwise the lane would do one job at a time and
          // add() would hold up the loop.
          lock.unlock();
          Done done{job.connection, {}, false};
          // An exception leaving a thread's function would end the whole process, so it becomes a
          // 500 answer and a closed connection.
          try {
            done.answer = handle(job.request, done.close);
          } catch (...) {
            done.answer =
                refusal(500, "Internal Server Error", "the server failed on this request");
            done.close = true;
          }
          finished(std::move(done));
          lock.lock();
        }
      });
  }
  // Waits for handlers under way, so a slow one delays the end of the lane.
  ~Workers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  void add(Job job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

// What the loop's thread shares with others is `stopping`, the `done` list under doneMutex, and
// the wake pipe. The connections, the counts and nextId are touched in serve() and the methods it
// calls, on that one thread. `served` and perPeer count the served connections, `refused` those
// kept open just for their refusal.
struct HttpFront::Loop {
  FrontLimits limits;
  Classifier classify;
  Handler handle;
  int listener = -1;
  int port = 0;
  bool loopback = false;
  int wake[2] = {-1, -1};
  std::atomic<bool> stopping{false};

  std::mutex doneMutex;
  std::vector<Done> done;

  std::map<std::uint64_t, Connection> connections;
  std::map<std::string, std::size_t> perPeer;
  std::size_t served = 0;
  std::size_t refused = 0;
  std::uint64_t nextId = 1;

  // The pipe does not block. When it is full the byte is lost, which does no harm: the bytes
  // already in it wake the loop anyway.
  void wakeUp() {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
  }
  void serve();
  void accept(Clock::time_point now);
  void readFrom(Connection& c, Clock::time_point now);
  void writeTo(Connection& c, Clock::time_point now);
  void frame(Connection& c, Clock::time_point now, Workers& api, Workers& page, Workers& stop);
  void finish(Connection& c, std::string answer, Clock::time_point now);
  void drop(std::uint64_t id);
};

HttpFront::HttpFront(FrontLimits limits, Classifier classify, Handler handle)
    : loop_(std::make_unique<Loop>()) {
  loop_->limits = limits;
  loop_->classify = std::move(classify);
  loop_->handle = std::move(handle);
  // A pipe that cannot be made is not reported here; bind() looks at it and fails.
  if (::pipe2(loop_->wake, O_NONBLOCK | O_CLOEXEC) != 0) loop_->wake[0] = loop_->wake[1] = -1;
}

// Does not wait for run(), so run() must have returned before the object goes: the loop uses these
// descriptors.
HttpFront::~HttpFront() {
  stop();
  if (loop_->listener >= 0) ::close(loop_->listener);
  for (int fd : loop_->wake)
    if (fd >= 0) ::close(fd);
}

host::Result HttpFront::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // "[::1]" as a URL writes it.
  const std::string name = host.size() > 2 && host.front() == '[' && host.back() == ']'
                               ? host.substr(1, host.size() - 2)
                               : host;
  // A name may resolve to several addresses, IPv6 and IPv4; the first one that can be both bound
  // and listened on is taken, and the rest are not tried.
  const int resolved = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  int failure = 0;  // the reason of a bind that failed, "in use" before any other
  for (addrinfo* at = resolved == 0 ? found : nullptr; at; at = at->ai_next) {
    const int fd =
        ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    // SO_REUSEADDR alone: a restart binds at once past the old connections' TIME_WAIT, yet a
    // second server on a port one listens on fails. SO_REUSEPORT (as cpp-httplib sets it)
    // would let both listen, each answering some of the clients.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool listening = ::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
    // errno is saved before close() can change it. Once an address was in use, later failures do
    // not replace that reason: "in use" followed by "not available" is still told as in use.
    if (!listening && failure != EADDRINUSE) failure = errno;
    if (listening) {
      // Asked back from the socket, because port 0 lets the system choose the port, and because a
      // name such as localhost tells only after resolving whether it is loopback.
      sockaddr_storage bound{};
      socklen_t length = sizeof bound;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      std::string text;
      addressOf(bound, text, loop_->port);
      loop_->loopback = isLoopback(bound);
      loop_->listener = fd;
      break;
    }
    ::close(fd);
  }
  if (found) ::freeaddrinfo(found);
  // Without the wake pipe an answer or a stop could not rouse the loop, so a listening socket
  // alone is not enough.
  if (loop_->listener >= 0 && loop_->wake[0] >= 0) return {};
  const std::string address = host + ":" + std::to_string(port);
  if (resolved != 0)
    return host::failure("cannot serve HTTP on " + address + ": the name " + host +
                         " cannot be resolved");
  if (failure == EADDRINUSE)
    return host::failure("the address " + address +
                         " is in use: another program (another orvdome-alpaca?) serves there; "
                         "give another with --http HOST:PORT");
  if (failure == EADDRNOTAVAIL)
    return host::failure("cannot serve HTTP on " + address +
                         ": the address is not this computer's");
  if (failure == EACCES)
    return host::failure("cannot serve HTTP on " + address +
                         ": a port below 1024 needs privileges");
  return host::failure("cannot serve HTTP on " + address +
                       (failure != 0 ? ": " + std::string(std::strerror(failure)) : std::string()));
}

int HttpFront::port() const { return loop_->port; }
bool HttpFront::loopback() const { return loop_->loopback; }

// The flag is set before the wake-up; the other way round, the loop could wake, see no stop and go
// back to waiting.
void HttpFront::stop() {
  loop_->stopping = true;
  if (loop_->wake[1] >= 0) loop_->wakeUp();
}

void HttpFront::run() {
  if (loop_->listener < 0 || loop_->stopping) return;
  loop_->serve();
}

void HttpFront::Loop::serve() {
  // Runs on a worker's thread, so it touches no connection: it leaves the answer in the list and
  // wakes the loop.
  auto finished = [this](Done d) {
    {
      std::lock_guard<std::mutex> lock(doneMutex);
      done.push_back(std::move(d));
    }
    wakeUp();
  };
  // Locals of serve(), so that leaving it joins the threads while the list and the pipe they
  // report to still exist. The stop lane has a worker of its own, and a stop need not wait behind
  // slow requests in the other lanes.
  Workers api(limits.apiWorkers, handle, finished);
  Workers page(limits.pageWorkers, handle, finished);
  Workers stop(1, handle, finished);

  std::vector<pollfd> polled;
  std::vector<std::uint64_t> ids;
  while (!stopping) {
    const Clock::time_point now = Clock::now();
    // The next deadline of any connection bounds the wait.
    Clock::time_point next = now + std::chrono::seconds(1);
    polled.clear();
    ids.clear();
    polled.push_back({listener, POLLIN, 0});
    polled.push_back({wake[0], POLLIN, 0});
    for (auto& [id, c] : connections) {
      short events = 0;
      // Reading pauses while `in` is full. After our end was sent it goes on regardless, as the
      // bytes are then dropped and `in` does not grow.
      const bool reading = !c.peerDone && (c.shutDown || c.in.size() < kAnswersAhead);
      if (reading) events |= POLLIN;
      if (c.sent < c.out.size()) events |= POLLOUT;
      // Nothing to wait for (the client sent its end, or is far ahead): left out, so that
      // a hang-up does not wake the loop again and again while its answer is made.
      polled.push_back({events ? c.fd : -1, events, 0});
      // An entry is added to `polled` for each connection, even with descriptor -1, which poll()
      // ignores. That keeps ids[i] in step with polled[i + 2], after the listener and the pipe.
      ids.push_back(id);
      if (c.shutDown) {
        next = std::min(next, c.lingerUntil);
      } else if (c.sent < c.out.size()) {
        next = std::min(next, c.lastWrite + limits.writeDeadline);
      } else if (!c.busy && !c.in.empty()) {
        next = std::min(next, c.requestStart + limits.requestDeadline);
      } else if (!c.busy) {
        next = std::min(next, c.lastActive + limits.idleTimeout);
      }
    }
    // The cast cuts off fractions, so 1 ms is added: with 0.4 ms left the wait is 1 ms, not 0, and
    // the loop does not spin up to the deadline. A deadline already past gives a wait of 0.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    const int ready =
        ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(0, wait + 1)));
    if (ready < 0 && errno != EINTR) break;
    const Clock::time_point then = Clock::now();

    // The pipe is emptied before the list is taken. An answer added in between is then taken now
    // or leaves a byte for the next poll; in the reverse order its byte could be swallowed and the
    // answer would lie until the next timeout.
    if (polled[1].revents & POLLIN) {
      char scratch[256];
      while (::read(wake[0], scratch, sizeof scratch) > 0) {
      }
    }
    std::vector<Done> answers;
    {
      std::lock_guard<std::mutex> lock(doneMutex);
      // Swapped out whole, so the lock is held for a moment and workers do not wait while answers
      // are dealt out.
      answers.swap(done);
    }
    for (Done& d : answers) {
      auto found = connections.find(d.connection);
      if (found == connections.end()) continue;  // the client went away meanwhile
      Connection& c = found->second;
      c.busy = false;
      c.out += d.answer;
      c.lastWrite = then;
      c.lastActive = then;
      if (d.close) c.closing = true;
      // The next request's time starts now, not while it waited behind this one.
      c.requestStart = then;
      c.continueSent = false;
    }

    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto found = connections.find(ids[i]);
      if (found == connections.end()) continue;
      Connection& c = found->second;
      const short revents = polled[i + 2].revents;
      // A hang-up or an error goes to readFrom() as well, since recv() is what tells which it was.
      // It may close the socket, hence the check before writing.
      if (revents & (POLLIN | POLLHUP | POLLERR)) readFrom(c, then);
      if (c.fd >= 0 && (revents & POLLOUT)) writeTo(c, then);
    }
    if (polled[0].revents & POLLIN) accept(then);

    std::vector<std::uint64_t> ended;
    for (auto& [id, c] : connections) {
      if (c.fd < 0) {
        ended.push_back(id);
        continue;
      }
      frame(c, then, api, page, stop);
      if (c.sent < c.out.size()) writeTo(c, then);
      if (c.fd < 0) {
        ended.push_back(id);
        continue;
      }
      // Asked after frame(), so a client that ended its side early still gets the whole requests
      // it had sent answered, one after the other, before our end goes out.
      const bool quiet = !c.busy && c.sent >= c.out.size();
      if (quiet && (c.closing || c.peerDone) && !c.shutDown) {
        // Our end goes first; what the client still sends is read and dropped, so that
        // its last answer is not lost to a reset.
        ::shutdown(c.fd, SHUT_WR);
        c.shutDown = true;
        c.lingerUntil = then + kLinger;
      }
      // Three ways to end: the closing is complete or its linger time is over, an answer has
      // stalled, or nothing was asked for too long. lastWrite moves with each piece sent, so a
      // slow client that keeps taking bytes is not cut off. A half-sent request is not counted
      // here, because frame() answers it with a 408.
      const bool timedOut =
          (c.shutDown && (c.peerDone || then >= c.lingerUntil)) ||
          (c.sent < c.out.size() && then - c.lastWrite > limits.writeDeadline) ||
          (quiet && !c.shutDown && c.in.empty() && then - c.lastActive > limits.idleTimeout);
      if (timedOut) ended.push_back(id);
    }
    // Dropped after the walk, because drop() erases from the map that the loop above goes through.
    for (std::uint64_t id : ended) drop(id);
  }
  for (auto& [id, c] : connections)
    if (c.fd >= 0) ::close(c.fd);
  connections.clear();
  perPeer.clear();
  served = refused = 0;
}

void HttpFront::Loop::accept(Clock::time_point now) {
  while (true) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The listener does not block, so this ends the loop once no connection is waiting.
    if (fd < 0) return;
    // Answers go out whole and at once: no waiting for the client's delayed ACK.
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    Connection c;
    c.fd = fd;
    c.id = nextId++;
    addressOf(address, c.peer, c.peerPort);
    sockaddr_storage own{};
    length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    addressOf(own, c.local, c.localPort);
    c.requestStart = c.lastActive = c.lastWrite = now;

    std::string why;
    if (served >= limits.maxConnections)
      why = "the server has " + std::to_string(limits.maxConnections) +
            " connections open, its most: try again later";
    else if (perPeer[c.peer] >= limits.maxPerPeer)
      why = "this computer has " + std::to_string(limits.maxPerPeer) +
            " connections open here, the most one may: close some first";
    if (!why.empty()) {
      // Refused connections are limited too, as each holds a descriptor until its answer is taken;
      // beyond the limit they are closed without words.
      if (refused >= kRefusedKept) {
        ::close(fd);
        continue;
      }
      c.counted = false;
      // Set from the start, so frame() takes no request from it; serve() writes the answer in the
      // same pass and then sends our end.
      c.closing = true;
      c.out = refusal(503, "Service Unavailable", why);
      ++refused;
    } else {
      ++served;
      ++perPeer[c.peer];
    }
    connections.emplace(c.id, std::move(c));
  }
}

void HttpFront::Loop::readFrom(Connection& c, Clock::time_point now) {
  char buffer[16 * 1024];
  while (true) {
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      if (c.shutDown || !c.counted) continue;  // being closed: read and dropped
      // The request's time starts with its first byte, not with the connection. While another
      // request is being answered the clock is left alone, as the answer's arrival sets it.
      if (c.in.empty() && !c.busy) c.requestStart = now;
      c.in.append(buffer, static_cast<std::size_t>(n));
      c.lastActive = now;
      if (c.in.size() >= kAnswersAhead) return;
      continue;
    }
    if (n == 0) {
      // Only the client's sending side has ended; it may still be reading, so the socket stays
      // open for the answers due.
      c.peerDone = true;
      return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EINTR) continue;
    ::close(c.fd);
    // The entry stays in the map, because the callers still hold a reference to it; serve() finds
    // the -1 and drops it.
    c.fd = -1;
    return;
  }
}

void HttpFront::Loop::writeTo(Connection& c, Clock::time_point now) {
  while (c.sent < c.out.size()) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error here; without it SIGPIPE
    // would end the process by default.
    const ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
    if (n > 0) {
      c.sent += static_cast<std::size_t>(n);
      c.lastWrite = now;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    ::close(c.fd);
    c.fd = -1;
    return;
  }
  c.out.clear();
  c.sent = 0;
}

// For a request that is refused before it reaches a handler. The bytes behind it are thrown away,
// since after a faulty request it is not known where the next one begins.
void HttpFront::Loop::finish(Connection& c, std::string answer, Clock::time_point now) {
  c.out += answer;
  c.lastWrite = now;
  c.closing = true;
  c.in.clear();
}

// Takes at most one whole request out of `in`, or refuses it, or returns to wait for more bytes.
// It is called on each pass of the loop, also when nothing arrived, which is how the request
// deadline is noticed.
void HttpFront::Loop::frame(Connection& c, Clock::time_point now, Workers& api, Workers& page,
                            Workers& stop) {
  // One request at a time per connection keeps the answers to pipelined requests in the order they
  // were asked.
  if (c.busy || c.closing || c.shutDown || c.in.empty()) return;
  if (c.out.size() - c.sent > kAnswersAhead) return;  // the client is not reading
  const std::size_t end = c.in.find("\r\n\r\n");
  // While the blank line is missing, all bytes so far count as header, so a header without an end
  // is refused at the limit instead of being collected further.
  const std::size_t headerLength = end == std::string::npos ? c.in.size() : end + 4;
  if (headerLength > limits.maxHeaderBytes)
    return finish(c,
                  refusal(431, "Request Header Fields Too Large",
                          "the request line and headers take more than " +
                              std::to_string(limits.maxHeaderBytes) + " bytes"),
                  now);
  if (end == std::string::npos) {
    // Bare line feeds would never give the blank line looked for above, so this is answered at
    // once and not left to the deadline.
    if (c.in.find("\n\n") != std::string::npos)
      return finish(c, refusal(400, "Bad Request", "the header lines must end in CR LF"), now);
    if (now - c.requestStart > limits.requestDeadline)
      finish(c,
             refusal(408, "Request Timeout",
                     "the request did not arrive whole within " +
                         std::to_string(limits.requestDeadline.count()) + " ms"),
             now);
    return;
  }

  FramedRequest request;
  const std::size_t lineEnd = c.in.find("\r\n");
  const std::string line = c.in.substr(0, lineEnd);
  const std::size_t space = line.find(' ');
  // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4 on.
  // Without a first space the second counts as missing too.
  const std::size_t second = space == std::string::npos ? space : line.find(' ', space + 1);
  if (second == std::string::npos || line.compare(second + 1, 5, "HTTP/") != 0)
    return finish(c, refusal(400, "Bad Request", "the request line is not HTTP"), now);
  request.method = line.substr(0, space);
  request.target = line.substr(space + 1, second - space - 1);

  std::size_t contentLength = 0;
  bool lengthSeen = false;
  bool expectsContinue = false;
  for (std::size_t at = lineEnd + 2; at < end;) {
    const std::size_t next = c.in.find("\r\n", at);
    const std::string header = c.in.substr(at, next - at);
    at = next + 2;
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lower(trimmed(header.substr(0, colon)));
    const std::string value = trimmed(header.substr(colon + 1));
    // Only Content-Length tells here where a body ends; the chunks would otherwise be taken for
    // the next request.
    if (name == "transfer-encoding")
      return finish(
          c, refusal(411, "Length Required", "send the body with a Content-Length, not in chunks"),
          now);
    if (name == "expect" && lower(value) == "100-continue") expectsContinue = true;
    if (name != "content-length") continue;
    std::size_t length = 0;
    // Eighteen digits always fit into 64 bits, so stoull() below can neither overflow nor throw. A
    // repeated header is accepted when it gives the same number: 5 and 5 pass, 5 and 6 are
    // refused, as the body's end would be in doubt.
    const bool digits = !value.empty() && value.size() <= 18 &&
                        std::all_of(value.begin(), value.end(),
                                    [](unsigned char d) { return std::isdigit(d) != 0; });
    if (digits) length = std::stoull(value);
    if (!digits || (lengthSeen && length != contentLength))
      return finish(c, refusal(400, "Bad Request", "the Content-Length is not one number"), now);
    contentLength = length;
    lengthSeen = true;
  }
  // Checked before the body is waited for, so a request that is too large is refused from its
  // headers alone.
  if (contentLength > limits.maxBodyBytes)
    return finish(c,
                  refusal(413, "Payload Too Large",
                          "the body takes " + std::to_string(contentLength) +
                              " bytes; a request here may take at most " +
                              std::to_string(limits.maxBodyBytes)),
                  now);
  if (c.in.size() < headerLength + contentLength) {
    if (now - c.requestStart > limits.requestDeadline) {
      finish(c,
             refusal(408, "Request Timeout",
                     "the request did not arrive whole within " +
                         std::to_string(limits.requestDeadline.count()) + " ms"),
             now);
    } else if (expectsContinue && !c.continueSent) {
      // Sent once per request, though this point is reached on each pass until the body is whole;
      // continueSent is cleared when the answer comes back.
      c.out += "HTTP/1.1 100 Continue\r\n\r\n";
      c.continueSent = true;
    }
    return;
  }
  request.bytes = c.in.substr(0, headerLength + contentLength);
  request.body = c.in.substr(headerLength, contentLength);
  // Cuts off exactly this request; what remains is the start of the next one and waits until
  // `busy` is cleared.
  c.in.erase(0, headerLength + contentLength);
  request.peerAddress = c.peer;
  request.peerPort = c.peerPort;
  request.localAddress = c.local;
  request.localPort = c.localPort;
  c.busy = true;
  c.lastActive = now;
  Job job{c.id, std::move(request)};
  // The classifier runs on the loop's thread, so a slow one would hold up all connections. A lane
  // without a case of its own goes to the API workers.
  switch (classify(job.request)) {
    case Lane::Stop:
      stop.add(std::move(job));
      break;
    case Lane::Page:
      page.add(std::move(job));
      break;
    default:
      api.add(std::move(job));
  }
}

// Gives back the place that accept() counted, in `served` and perPeer or in `refused`, so each
// connection must be dropped once.
void HttpFront::Loop::drop(std::uint64_t id) {
  auto found = connections.find(id);
  if (found == connections.end()) return;
  Connection& c = found->second;
  if (c.fd >= 0) ::close(c.fd);
  if (c.counted) {
    --served;
    // An address without connections is removed, or the map would keep one entry for each client
    // ever seen.
    if (--perPeer[c.peer] == 0) perPeer.erase(c.peer);
  } else {
    --refused;
  }
  connections.erase(found);
}

}  // namespace orv::alpaca
