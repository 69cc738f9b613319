// A relay on loopback that garbles or loses chosen replies of a simulated controller.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace orv::test {

// A TCP relay between a host and a simulator listening on TCP that rewrites the controller's replies to the
// requests that begin with `trigger`: the first one only, or every one. An empty replacement
// swallows the reply, as a line that loses it would; another replaces it, as a line that
// garbles it would. closingOn() instead closes both connections at the first such request,
// as a network link that breaks; silentFrom() lets no reply through from it on.
class ReplyRelay {
 public:
  ReplyRelay(const std::string& simPort, std::string trigger, std::string replacement = "",
             bool everyOne = false)
      : trigger_(std::move(trigger)), replacement_(std::move(replacement)), everyOne_(everyOne) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
      return;
    port_ = "TCP:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    simPort_ = std::stoi(simPort.substr(simPort.rfind(':') + 1));
    thread_ = std::thread([this] { serve(); });
  }
  ~ReplyRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  static std::unique_ptr<ReplyRelay> closingOn(const std::string& simPort, std::string trigger) {
    auto relay = std::make_unique<ReplyRelay>(simPort, std::move(trigger));
    relay->closes_ = true;
    return relay;
  }
  // Passes everything until the first request that begins with `trigger`; from then on no
  // reply reaches the host, as a controller that falls silent at that request.
  static std::unique_ptr<ReplyRelay> silentFrom(const std::string& simPort, std::string trigger) {
    auto relay = std::make_unique<ReplyRelay>(simPort, std::move(trigger));
    relay->silences_ = true;
    return relay;
  }
  const std::string& port() const { return port_; }
  bool ate() const { return ate_; }
  // Requests that reached the relay once it had fallen silent, the trigger included.
  int unanswered() const { return unanswered_; }

 private:
  void serve() {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&waiting, 1, 100) == 0) {
    }
    if (stop_) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    const int sim = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(simPort_));
    if (client >= 0 && ::connect(sim, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
      relay(client, sim);
    if (client >= 0) ::close(client);
    ::close(sim);
  }
  void relay(int client, int sim) {
    bool armed = false, eating = false;
    std::string request;
    const char letter = trigger_.empty() ? '\0' : trigger_[0];
    char buffer[512];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {sim, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      if (fds[0].revents) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
          request += buffer[i];
          if (buffer[i] != '#') continue;
          if (request.compare(0, trigger_.size(), trigger_) == 0 && (everyOne_ || !ate_))
            armed = true;
          if (armed && closes_) {
            ate_ = true;
            return;
          }
          if (armed && silences_) ate_ = true;
          if (silences_ && ate_) ++unanswered_;
          request.clear();
        }
        if (::write(sim, buffer, static_cast<std::size_t>(n)) != n) return;
      }
      if (fds[1].revents) {
        const ssize_t n = ::read(sim, buffer, sizeof buffer);
        if (n <= 0) return;
        if (silences_ && ate_) continue;
        std::string pass;
        for (ssize_t i = 0; i < n; ++i) {
          if (armed && !eating && buffer[i] == letter) eating = true;
          if (!eating) pass += buffer[i];
          if (eating && buffer[i] == '#') {
            eating = armed = false;
            ate_ = true;
            pass += replacement_;
          }
        }
        if (!pass.empty() && ::write(client, pass.data(), pass.size()) !=
                                 static_cast<ssize_t>(pass.size()))
          return;
      }
    }
  }

  const std::string trigger_;
  const std::string replacement_;
  const bool everyOne_;
  std::atomic<bool> closes_{false};
  std::atomic<bool> silences_{false};
  std::atomic<int> unanswered_{0};
  int listener_ = -1;
  int simPort_ = 0;
  std::string port_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ate_{false};
  std::thread thread_;
};

}  // namespace orv::test
