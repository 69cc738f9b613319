/*
 * Sends one command over a Unix-domain stream socket and waits for one line of answer. A failure
 * before a full line has arrived comes back as Unreachable with its reason; a full line becomes
 * Refused or Answered by its first letters. Each call makes its own connection and closes it on
 * return.
 */
#include "control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace orv::sim {
namespace {

// The server caps its lines at 1024 bytes; a state line is far shorter.
constexpr std::size_t kMaxAnswer = 4096;

SendOutcome unreachable(const std::string& why) {
  return SendOutcome{SendOutcome::Kind::Unreachable, why};
}

// Closes the descriptor on every return path. Copying is barred because two owners would close the
// same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

SendOutcome sendControlCommand(const std::string& path, const std::string& command,
                               int timeoutMs) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the memcpy below copies along with
  // it.
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    return unreachable("the control socket path is empty or too long: " + path);
  // A newline inside would reach the simulator as two commands, while only one answer is read.
  if (command.find('\n') != std::string::npos)
    return unreachable("a command is one line");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return unreachable(std::string("socket: ") + std::strerror(errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return unreachable("cannot reach the simulator's control socket " + path + ": " +
                       std::strerror(errno) + " (is orvdome-sim running with --control " +
                       path + "?)");
  }
  const std::string line = command + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    // send may take only part of the line, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an EPIPE error instead of a SIGPIPE that could end the process.
    const ssize_t n = ::send(fd.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return unreachable(std::string("cannot send the command: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }

  // One fixed deadline for the whole answer: interrupted polls and answers arriving in pieces do
  // not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string answer;
  while (answer.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return unreachable("the simulator did not answer within " +
                                      std::to_string(timeoutMs / 1000) + " s");
    pollfd waiting{fd.get(), POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    // A timed-out poll goes round again, and the check of the time left reports it.
    if (ready <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return unreachable("the simulator closed the control socket without an answer");
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.size() > kMaxAnswer) return unreachable("the simulator's answer is too long");
  }
  // Anything after the first newline is dropped.
  answer.erase(answer.find('\n'));
  const bool refused = answer.rfind("error", 0) == 0;
  return SendOutcome{refused ? SendOutcome::Kind::Refused : SendOutcome::Kind::Answered, answer};
}

}  // namespace orv::sim
