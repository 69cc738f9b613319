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
#include "terminal_shell.h"

namespace {

using orv::test::TerminalShell;
constexpr int kWaitMs = 10000;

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
