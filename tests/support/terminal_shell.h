// An interactive bash on the child side of a pseudo-terminal, for tests that type into a
// shell as a person does; what it shows is collected. Every wait is bounded.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

namespace orv::test {

// An interactive bash on the child side of a pseudo-terminal; what it shows is collected.
class TerminalShell {
 public:
  // `folder`: where the shell starts, when given.
  explicit TerminalShell(const std::string& folder = {}) {
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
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
  std::string waitFor(const std::string& pattern, std::size_t from = 0, int waitMs = 10000) {
    const std::regex re(pattern);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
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

  // Closes the terminal as a terminal window or tmux does when it goes: the master side is
  // closed and the shell, with what it runs, sees the line hang up.
  void closeTerminal() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  std::string screen;

 private:
  pid_t pid_ = -1;
  pid_t jobPid_ = -1;
  int master_ = -1;
};

}  // namespace orv::test
