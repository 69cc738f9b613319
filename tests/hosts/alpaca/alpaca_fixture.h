// A served dome for the Alpaca tests: the in-process simulator, the real plug-in loaded by
// a DomeDevice, and the Alpaca server on a free loopback port, driven through real HTTP.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "alpaca_server.h"
#include "dome_device.h"
#include "host_fixtures.h"
#include "quiet_simulator.h"
#include "setup_pages.h"
#include "sim/simulator.h"

namespace orv::alpaca::test {

using nlohmann::json;

// Waits up to `seconds` for `done`, looking every 20 ms.
inline bool waitFor(const std::function<bool()>& done, double seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class ServedDome {
 public:
  // `adjust` changes the device's options before it opens.
  explicit ServedDome(const std::string& port, const std::string& settingsPath,
                      const std::string& tracePath = {}, bool withSetup = false,
                      SetupTiming timing = {},
                      const std::function<void(DomeDevice::Options&)>& adjust = {}) {
    DomeDevice::Options options;
    options.pluginPath = ORVDOME_PLUGIN_PATH;
    options.settingsPath = settingsPath;
    options.portOverride = port;
    options.tracePath = tracePath;
    options.timeoutSeconds = 60;
    options.pollMs = 100;
    if (adjust) adjust(options);
    host::Made<std::unique_ptr<DomeDevice>> opened = DomeDevice::open(options);
    if (!opened.ok()) {
      ADD_FAILURE() << opened.result.words;
      return;
    }
    device = std::move(opened.value);
    ServerInfo info;
    info.version = "1.26";
    info.uniqueId = "6f0c8b4e-1d2a-4c3b-9e8f-0a1b2c3d4e5f";
    server = std::make_unique<AlpacaServer>(*device, info);
    if (withSetup) {
      setup = std::make_unique<SetupPages>(*device, timing);
      if (const host::Result mounted = setup->mount(server->http()); !mounted.ok()) {
        ADD_FAILURE() << mounted.words;
        return;
      }
    }
    if (const host::Result bound = server->bind("127.0.0.1", 0); !bound.ok()) {
      ADD_FAILURE() << bound.words;
      return;
    }
    thread = std::thread([this] { server->run(); });
  }
  ~ServedDome() {
    if (server) server->stop();
    if (thread.joinable()) thread.join();
    server.reset();
    setup.reset();
    device.reset();
  }

  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    c->set_read_timeout(30, 0);
    return c;
  }

  std::unique_ptr<DomeDevice> device;
  std::unique_ptr<AlpacaServer> server;
  std::unique_ptr<SetupPages> setup;
  std::thread thread;
};

// One answer: the HTTP status, the body, and the JSON when it is JSON.
struct Answer {
  int status = 0;
  std::string body;
  json data;

  int error() const { return data.value("ErrorNumber", -1); }
  std::string message() const { return data.value("ErrorMessage", std::string()); }
  const json& value() const { return data.at("Value"); }
};

inline Answer toAnswer(const httplib::Result& result) {
  Answer answer;
  if (!result) return answer;
  answer.status = result->status;
  answer.body = result->body;
  answer.data = json::parse(result->body, nullptr, false);
  return answer;
}

// One TCP connection to the server written and read byte for byte, for what an HTTP client
// library would not send: drips, oversized heads, pipelined requests. Every wait is bounded.
class RawConnection {
 public:
  // `from`: the loopback address to connect from (127.0.0.2 is another computer to the
  // server); empty: the system's choice.
  explicit RawConnection(int port, const std::string& from = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && !from.empty()) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // False once the server closed its end or the connection failed.
  bool send(const std::string& bytes) { return fd_ >= 0 && host::test::writeFd(fd_, bytes); }
  // Reads what arrives until `enough` says so, the server closes, or `seconds` pass.
  std::string readUntil(const std::function<bool(const std::string&)>& enough,
                        double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (fd_ >= 0 && !enough(received_) && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  // One whole answer (head and Content-Length body), or what came before the bound.
  std::string readAnswer(double seconds = 10) {
    return readUntil([](const std::string& got) { return answerLength(got) > 0; }, seconds);
  }
  // Forgets the first `count` bytes received, once the test has read them.
  void consume(std::size_t count) { received_.erase(0, count); }
  bool closedByServer(double seconds = 10) {
    readUntil([](const std::string&) { return false; }, seconds);
    return closed_;
  }
  // The length of the first whole answer in `bytes`, 0 while it is not whole.
  static std::size_t answerLength(const std::string& bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    std::size_t length = 0;
    const std::size_t at = bytes.find("Content-Length: ");
    if (at != std::string::npos && at < end) length = std::stoul(bytes.substr(at + 16));
    return bytes.size() >= end + 4 + length ? end + 4 + length : 0;
  }

 private:
  int fd_ = -1;
  std::string received_;
  bool closed_ = false;
};

inline int statusOf(const std::string& answer) {
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

class AlpacaTest : public ::testing::Test {
 protected:
  Answer get(const std::string& member, const std::string& query = {}) {
    return toAnswer(http->Get("/api/v1/dome/0/" + member + (query.empty() ? "" : "?" + query)));
  }
  Answer put(const std::string& member, const std::string& body = "ClientID=1") {
    return toAnswer(
        http->Put("/api/v1/dome/0/" + member, body, "application/x-www-form-urlencoded"));
  }
  // Serves the dome anew over `line` (the simulator's port unless given), traced to `trace`;
  // `adjust` changes the device's options (a shutter policy, say).
  void serveAgain(const std::string& line, const std::string& trace = {}, bool setup = false,
                  SetupTiming timing = {},
                  const std::function<void(DomeDevice::Options&)>& adjust = {}) {
    http.reset();
    served.reset();
    served = std::make_unique<ServedDome>(line, folder.file("settings.ini"), trace, setup,
                                          std::move(timing), adjust);
    http = served->client();
  }
  void connect() {
    const Answer a = put("connected", "Connected=True");
    ASSERT_EQ(a.status, 200) << a.body;
    ASSERT_EQ(a.error(), 0) << a.body;
  }
  // `connect` (in the background), then the last answer of `connecting` once it is over:
  // an error, or false.
  Answer connectInTheBackground() {
    EXPECT_EQ(put("connect").error(), 0);
    Answer last;
    EXPECT_TRUE(waitFor([&] {
      last = get("connecting");
      return last.error() != 0 || last.value() == false;
    }));
    return last;
  }
  Answer monitorGet(const std::string& member) {
    return toAnswer(http->Get("/api/v1/safetymonitor/0/" + member));
  }
  // Waits for the safety monitor's IsSafe to read `safe`, answered without an error.
  bool safeBecomes(bool safe, double seconds) {
    return waitFor(
        [&] {
          const Answer a = monitorGet("issafe");
          return a.status == 200 && a.error() == 0 && a.value() == safe;
        },
        seconds);
  }
  bool slewingEnds(double seconds = 30) {
    return waitFor(
        [this] {
          const Answer a = get("slewing");
          return a.status == 200 && a.error() == 0 && a.value() == false;
        },
        seconds);
  }

  host::test::ScratchFolder folder;
  host::test::ScopedEnv home{"HOME", folder.path().string()};
  sim::Simulator simulator{orv::test::quietSimulator()};
  std::string port = simulator.start();
  std::unique_ptr<ServedDome> served =
      std::make_unique<ServedDome>(port, folder.file("settings.ini"));
  std::unique_ptr<httplib::Client> http = served->client();
};

}  // namespace orv::alpaca::test
