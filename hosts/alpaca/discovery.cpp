/*
 * Answers UDP discovery questions with the HTTP port as JSON. start() binds the socket and then
 * launches the thread that runs serve(), which polls, checks each datagram and replies to its
 * sender. stop() raises an atomic flag, joins that thread and only then closes the socket the two
 * share.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

namespace orv::alpaca {
namespace {

constexpr char kQuestion[] = "alpacadiscovery1";
// 16 bytes, without the terminating null; serve() compares the first 15, so "alpacadiscovery2" is
// answered too, but a 15-byte datagram is not.
constexpr std::size_t kQuestionLength = sizeof kQuestion - 1;
// Bounds how long stop() waits for an idle serve() to see the flag.
constexpr int kStopCheckMs = 100;

}  // namespace

DiscoveryResponder::~DiscoveryResponder() { stop(); }

host::Result DiscoveryResponder::start(const std::string& host, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
    return host::failure("discovery needs an IPv4 address to listen on, not '" + host + "'");
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  if (socket_ < 0 || ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(socket_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // The words are built before close(), which may overwrite errno.
    host::Result failed = host::failure("cannot listen for discovery on UDP " + host + ":" +
                                        std::to_string(port) + " (" + std::strerror(errno) + ")");
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    return failed;
  }
  // With port 0 the system picks the port, so the bound one is read back.
  socklen_t length = sizeof address;
  ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
  return {};
}

void DiscoveryResponder::stop() {
  stopping_ = true;
  // Joined before the close, so serve() never polls a closed descriptor.
  if (thread_.joinable()) thread_.join();
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
}

void DiscoveryResponder::serve() {
  const std::string answer = nlohmann::json{{"AlpacaPort", httpPort_}}.dump();
  while (!stopping_) {
    pollfd waiting{socket_, POLLIN, 0};
    // A timeout and an error both lead back to the flag.
    if (::poll(&waiting, 1, kStopCheckMs) <= 0) continue;
    char question[64];
    sockaddr_storage sender{};
    socklen_t senderLength = sizeof sender;
    const ssize_t got = ::recvfrom(socket_, question, sizeof question, 0,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // The version digit may grow; the rest of the text is what marks a question.
    if (got < static_cast<ssize_t>(kQuestionLength) ||
        std::memcmp(question, kQuestion, kQuestionLength - 1) != 0)
      continue;
    ::sendto(socket_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&sender),
             senderLength);
  }
}

}  // namespace orv::alpaca
