// What orvdome-alpaca's HTTP service gives its clients while the dome slews: latency and
// requests per second for 1 to 200 kept-open pollers, the stop's latency beside slow
// clients and pollers, the memory a request flood leaves, and a plain HTTP server's figure
// for the same answer as the floor. Loopback only; it prints a table, it checks nothing.
//
//   orvdome_alpaca_bench [--seconds S]    (S per stage, default 2)
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alpaca_server.h"
#include "dome_device.h"
#include "quiet_simulator.h"
#include "scratch_folder.h"
#include "setup_pages.h"
#include "sim/simulator.h"

namespace {

using namespace orv::alpaca;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One kept-open connection that sends a request and reads its one answer.
class Poller {
 public:
  // fd_ stays -1 when no connection could be made, and ask() then returns 0 at once, so callers
  // see a failed connect the same way as a missing answer.
  explicit Poller(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
    // Without this, Nagle's algorithm could hold back a small request until earlier data is
    // acknowledged, and that wait would show up as server latency.
    const int yes = 1;
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
  ~Poller() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // The answer's status, 0 when none came within `timeoutMs`.
  int ask(const std::string& request, int timeoutMs = 30000) {
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return;
    // otherwise SIGPIPE would end the whole bench.
    if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return 0;
    std::string got;
    // One deadline covers the whole answer: the time left is worked out again before each wait, so
    // an answer that trickles in cannot extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const std::size_t end = got.find("\r\n\r\n");
      if (end != std::string::npos) {
        // The answer is complete once the header block, its 4-byte blank line and the body are in:
        // headers ending at 120 with a length of 85 need 209 bytes. A missing length gives npos,
        // which is not below `end`, so the body counts as empty. The 16 skips the header's name
        // and the 9 skips "HTTP/1.1 " to reach the status.
        const std::size_t at = got.find("Content-Length: ");
        const std::size_t length = at < end ? std::stoul(got.substr(at + 16)) : 0;
        if (got.size() >= end + 4 + length) return std::atoi(got.c_str() + 9);
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return 0;
      char buffer[8192];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // A connection closed or broken before the answer is complete also counts as no answer.
      if (n <= 0) return 0;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

std::string get(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string put(const std::string& path, const std::string& body) {
  return "PUT " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Takes a copy, so sorting leaves the caller's order alone. The index is p times the size, cut to
// a whole number and held to the last element: of 5 values, 0.5 gives index 2 (the median), and 1
// gives 5, held to 4 (the worst). No values give 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Latencies are in milliseconds. `firstMax` is the slowest first answer among the pollers, and
// `failed` counts pollers that gave up, not requests.
struct Figures {
  double p50 = 0, p99 = 0, perSecond = 0, firstMax = 0;
  int failed = 0;
};

// `count` pollers on kept-open connections, each asking again 5 ms after its answer.
Figures poll(int port, int count, double seconds, const std::string& request) {
  // Sized before the threads start, and each thread writes only its own slot, so these need no
  // lock. They are read after the joins.
  std::vector<std::vector<double>> latencies(count);
  std::vector<double> first(count, 0);
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      Poller poller(port);
      // Taken after connect() returns, which can be before the server has accepted the connection,
      // so the first answer's time includes any wait for the server to take it up.
      const auto connected = Clock::now();
      while (Clock::now() < end) {
        const auto asked = Clock::now();
        if (poller.ask(request) != 200) {
          // A poller ends at its first failure; the latencies it had already gathered still count.
          ++failed;
          return;
        }
        latencies[i].push_back(msSince(asked));
        if (first[i] == 0) first[i] = msSince(connected);
        // This pause keeps each poller below 200 requests per second, so 64 pollers can reach at
        // most 12,800 however fast the server is.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  for (std::thread& t : threads) t.join();
  // Measured after the joins, because a request begun just before `end` still finishes and is
  // counted. `count` must be at least 1 for the maximum below.
  const double elapsed = msSince(start) / 1000;
  std::vector<double> all;
  for (const auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  Figures f;
  f.p50 = percentile(all, 0.5);
  f.p99 = percentile(all, 0.99);
  f.perSecond = all.size() / elapsed;
  f.firstMax = *std::max_element(first.begin(), first.end());
  f.failed = failed;
  return f;
}

// Five stops of a slew under way: when the answer came, and when the dome stopped.
void stops(const char* title, Poller& control, orv::sim::Simulator& simulator) {
  std::vector<double> answered;
  std::vector<double> stopped;
  for (int i = 0; i < 5; ++i) {
    // The slew is started by another thread, which must keep sending the dome off again after each
    // stop; this waits at most 10 s for it.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!simulator.state().moving && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::atomic<bool> still{true};
    // A plain double is enough: only the watcher writes it, and it is read after the join.
    double stoppedMs = -1;
    const auto asked = Clock::now();
    // Watches the simulator directly, so the dome's stop is timed apart from the HTTP answer,
    // whichever comes first. The short sleep matters because the slewer can set the dome moving
    // again within about 50 ms.
    std::thread watch([&] {
      while (still && simulator.state().moving)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      stoppedMs = msSince(asked);
    });
    const int status = control.ask(put("/api/v1/dome/0/abortslew", "ClientID=1"));
    answered.push_back(status == 200 ? msSince(asked) : -1);
    const auto bound = Clock::now() + std::chrono::seconds(5);
    while (simulator.state().moving && Clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Ends the watcher even if the dome never stopped; the time recorded is then roughly when the
    // 5 s wait ran out.
    still = false;
    watch.join();
    stopped.push_back(stoppedMs);
  }
  std::printf("\n%s, 5 times (the dome stopped after", title);
  for (double ms : stopped) std::printf(" %.1f", ms);
  std::printf(" ms)\n");
  std::printf(
      "  answered: p50 %.3f ms, worst %.3f ms; the dome stopped: p50 %.3f ms, worst %.3f ms\n",
      percentile(answered, 0.5), percentile(answered, 1), percentile(stopped, 0.5),
      percentile(stopped, 1));
}

// Reads the VmRSS line of Linux's /proc, where atol skips the padding and stops at the unit.
// Returns 0 when there is no such line.
long rssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);

  // Declared first, so it is destroyed after everything that uses it. HOME is changed before any
  // thread starts, since setenv must not run beside threads reading the environment.
  orv::test::ScratchFolder folder("orvdome-bench");
  ::setenv("HOME", folder.path().c_str(), 1);
  orv::sim::Simulator simulator{orv::test::quietSimulator(1)};
  const std::string line = simulator.start();
  DomeDevice::Options options;
  options.pluginPath = ORVDOME_PLUGIN_PATH;
  options.settingsPath = (folder.path() / "settings.ini").string();
  options.portOverride = line;
  auto [dome, opened] = DomeDevice::open(options);
  if (!opened.ok()) {
    std::fprintf(stderr, "orvdome_alpaca_bench: %s\n", opened.words.c_str());
    return 1;
  }
  AlpacaServer server(*dome, ServerInfo{});
  SetupPages pages(*dome);
  if (const orv::host::Result mounted = pages.mount(server.http()); !mounted.ok()) {
    std::fprintf(stderr, "orvdome_alpaca_bench: %s\n", mounted.words.c_str());
    return 1;
  }
  // Port 0 lets the system choose a free port, so port() is read only after this succeeds.
  if (const orv::host::Result bound = server.bind("127.0.0.1", 0); !bound.ok()) {
    std::fprintf(stderr, "orvdome_alpaca_bench: %s\n", bound.words.c_str());
    return 1;
  }
  std::thread serving([&server] { server.run(); });
  const int port = server.port();
  Poller control(port);
  if (control.ask(put("/api/v1/dome/0/connected", "Connected=True")) != 200) {
    std::fprintf(stderr, "orvdome_alpaca_bench: the dome did not connect\n");
    // The serving thread must be joined before returning, as destroying a joinable std::thread
    // ends the process.
    server.stop();
    serving.join();
    return 1;
  }
  // The setup page's first reading, made while the dome stands still; while it moves the
  // pages show that reading.
  control.ask(get("/setup/v1/dome/0/setup"));
  // The dome slews back and forth all the while.
  std::atomic<bool> slewing{true};
  std::thread slewer([&] {
    Poller p(port);
    while (slewing) {
      // Asks the simulator itself, so that checking for movement adds no requests to the measured
      // load.
      const orv::sim::WorldState now = simulator.state();
      if (!now.moving) {
        // Half a turn away, so that every stop below lands in the middle of a slew.
        const double target = std::fmod(now.az + 170, 360);
        // From azimuth 300 the target is 470 modulo 360, that is 110.
        p.ask(put("/api/v1/dome/0/slewtoazimuth", "Azimuth=" + std::to_string(target)));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  // The transaction number 2 is the one written into the floor server's fixed body further down.
  const std::string azimuth = get("/api/v1/dome/0/azimuth?ClientID=1&ClientTransactionID=2");
  std::printf(
      "kept-open pollers during a slew (each asks for the azimuth 5 ms after its answer)\n");
  std::printf("%9s %10s %10s %12s %16s %7s\n", "pollers", "p50 ms", "p99 ms", "requests/s",
              "first answer ms", "failed");
  for (int count : {1, 4, 16, 64, 200}) {
    const Figures f = poll(port, count, seconds, azimuth);
    std::printf("%9d %10.3f %10.3f %12.0f %16.3f %7d\n", count, f.p50, f.p99, f.perSecond,
                f.firstMax, f.failed);
  }

  // The stop beside 20 clients that drip a header line every 200 ms and 64 pollers.
  std::atomic<bool> loaded{true};
  // These connections never send the blank line that ends a request's headers, so their requests
  // stay unfinished. The vector lives until main returns, so this side keeps the sockets open
  // through the later stages.
  std::vector<std::unique_ptr<Poller>> slow;
  for (int i = 0; i < 20; ++i) slow.push_back(std::make_unique<Poller>(port));
  std::thread drip([&] {
    for (int n = 0; loaded; ++n) {
      for (auto& s : slow) {
        const std::string text = n == 0 ? "GET /api/v1/dome/0/azimuth HTTP/1.1\r\n"
                                        : "X-Drip: " + std::to_string(n) + "\r\n";
        if (s->fd() >= 0) ::send(s->fd(), text.data(), text.size(), MSG_NOSIGNAL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // Runs for a fixed time, 10 s with the default 2 s per stage, and does not look at `loaded`, so
  // the join below waits it out. Its figures are dropped.
  std::thread pollers([&] { poll(port, 64, seconds * 3 + 4, azimuth); });
  stops("abortslew beside 20 dripping clients and 64 pollers", control, simulator);
  loaded = false;
  drip.join();
  pollers.join();

  // The stop while 8 browsers load the setup page over and over.
  std::atomic<bool> browsing{true};
  std::vector<std::thread> browsers;
  for (int i = 0; i < 8; ++i)
    browsers.emplace_back([&] {
      Poller p(port);
      while (browsing) p.ask(get("/setup/v1/dome/0/setup"));
    });
  stops("abortslew while 8 setup pages load again and again", control, simulator);
  browsing = false;
  for (std::thread& t : browsers) t.join();

  // The slewer is joined before the last abort, so nothing can start a new slew after it and the
  // dome is at rest for the memory readings.
  slewing = false;
  slewer.join();
  control.ask(put("/api/v1/dome/0/abortslew", "ClientID=1"));

  // Memory: 10,000 requests on 10 connections, then the resident size again.
  poll(port, 4, 0.5, azimuth);  // the first buffers and threads are there before the reading
  const long before = rssKb();
  {
    // The threads and their connections are gone by the end of this block, before the second
    // reading. Clients, server and simulator share one process, so the resident size covers them
    // all.
    std::vector<std::thread> flood;
    for (int c = 0; c < 10; ++c)
      flood.emplace_back([&] {
        Poller p(port);
        for (int n = 0; n < 1000; ++n) p.ask(azimuth);
      });
    for (std::thread& t : flood) t.join();
  }
  const long after = rssKb();
  std::printf("\nresident size around 10,000 requests: %ld kB before, %ld kB after (%+ld kB)\n",
              before, after, after - before);

  // Stopped before the floor is measured, so that the two servers do not compete.
  server.stop();
  serving.join();

  // The floor: a plain cpp-httplib server with TCP_NODELAY answering the same body.
  httplib::Server plain;
  plain.set_tcp_nodelay(true);
  const std::string body =
      R"({"Value":200.0,"ClientTransactionID":2,"ServerTransactionID":1,"ErrorNumber":0,)"
      R"("ErrorMessage":""})";
  plain.Get(".*", [&body](const httplib::Request&, httplib::Response& r) {
    r.set_content(body, "application/json");
  });
  const int plainPort = plain.bind_to_any_port("127.0.0.1");
  // The wait below keeps the plain server's start-up out of its latencies. `body` is captured by
  // reference and must outlive this thread.
  std::thread plainServing([&plain] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const Figures floor = poll(plainPort, 1, seconds, azimuth);
  std::printf(
      "\nfloor, a plain HTTP server with the same body, 1 kept-open poller: p50 %.3f ms, "
      "p99 %.3f ms\n",
      floor.p50, floor.p99);
  plain.stop();
  plainServing.join();
  return 0;
}
