// The simulator as a person starts it: a job put in the background with '&' by an interactive
// shell on a pseudo-terminal. It must keep serving there, and take its commands on the
// terminal once it is brought to the foreground. Every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "emulator.h"

namespace {

constexpr int kWaitMs = 10000;

// An interactive bash on the child side of a pseudo-terminal; what it shows is collected.
class TerminalShell {
 public:
  TerminalShell() {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("PS1", "$ ", 1);
      setenv("TERM", "dumb", 1);
      execlp("bash", "bash", "--norc", "--noprofile", "-i", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~TerminalShell() {
    if (jobPid_ > 0) kill(jobPid_, SIGKILL);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalShell(const TerminalShell&) = delete;
  TerminalShell& operator=(const TerminalShell&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  void type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(master_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Reads until the screen, from `from` on, matches the pattern; the first group, or "" when
  // the time is up.
  std::string waitFor(const std::string& pattern, std::size_t from = 0) {
    const std::regex re(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
      std::smatch m;
      const std::string tail = screen.substr(std::min(from, screen.size()));
      if (std::regex_search(tail, m, re)) return m.size() > 1 ? m[1].str() : m[0].str();
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) return "";
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) return "";
      char buffer[512];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) return "";
      screen.append(buffer, static_cast<std::size_t>(n));
    }
  }

  void noteJob(pid_t pid) { jobPid_ = pid; }

  std::string screen;

 private:
  pid_t pid_ = -1;
  pid_t jobPid_ = -1;
  int master_ = -1;
};

int connectLocal(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request and its reply up to '#', or what came before the time was up.
std::string exchange(int fd, const std::string& request) {
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return "";
  std::string reply;
  while (reply.empty() || reply.back() != '#') {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1) break;
    reply += c;
  }
  return reply;
}

TEST(BackgroundJob, KeepsServingWhileTheShellTakesTheTerminalAndObeysItInTheForeground) {
  TerminalShell shell;
  ASSERT_TRUE(shell.started());
  shell.type(orv::test::shellCommandThroughEmulator(ORVDOME_SIM_EXE) +
             " --listen --time-scale 20 &");
  const std::string port = shell.waitFor("TCP:127\\.0\\.0\\.1:([0-9]+)");
  ASSERT_FALSE(port.empty()) << shell.screen;
  shell.type("echo job=$!");
  const std::string job = shell.waitFor("\njob=([0-9]+)");
  ASSERT_FALSE(job.empty()) << shell.screen;
  shell.noteJob(static_cast<pid_t>(std::stoi(job)));

  // Lines typed for the shell while the job runs behind it stay the shell's.
  std::size_t mark = shell.screen.size();
  shell.type("echo typed-for-the-shell; jobs");
  EXPECT_NE(shell.waitFor("\ntyped-for-the-shell", mark), "") << shell.screen;
  EXPECT_NE(shell.waitFor("Running", mark), "") << shell.screen;
  EXPECT_EQ(shell.screen.find("Stopped"), std::string::npos) << shell.screen;

  const int fd = connectLocal(std::stoi(port));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "g#"), "g180.00#");
  EXPECT_EQ(exchange(fd, "v#"), "v2.645#");

  mark = shell.screen.size();
  shell.type("fg");
  shell.waitFor("--time-scale 20", mark);
  shell.type("rain on");
  EXPECT_NE(shell.waitFor("\nok", mark), "") << shell.screen;
  EXPECT_EQ(exchange(fd, "F#"), "F1#");
  close(fd);
  mark = shell.screen.size();
  shell.type("quit");
  EXPECT_NE(shell.waitFor("ok bye", mark), "") << shell.screen;
}

}  // namespace
