// The orvdome-sim program from the outside, over a pseudo-terminal and over TCP, and the
// in-process simulator over TCP. Every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "scratch_folder.h"
#include "sim/simulator.h"

// Starts the simulator as a child process, learns where it serves from the first line it prints,
// and sends it '#'-terminated requests over a pseudo-terminal or TCP, comparing the replies as
// text. Program owns the child and the pipes to its standard input and output; the reads from
// pipes, terminals and sockets go through readUntil, which carries the time limit. A test reads
// the port line before it connects, and ends the child with "quit" or a signal before it checks
// the exit status. The last two tests build a Simulator in this process instead and reach it over
// TCP with the same helpers.
extern char** environ;

namespace orv::sim::test {
namespace {

// The default limit for a reply, a line or an exit. A wait ends as soon as its event comes, so the
// length costs time only when something fails.
constexpr int kWaitMs = 5000;

// Reads until the text ends with the terminator, or until the time is up.
std::string readUntil(int fd, char terminator, int timeoutMs) {
  // Reads one byte at a time so that nothing past the terminator is taken from the descriptor; two
  // answers that arrive together can then be read by two calls. On a time-out, end of file or an
  // error the text so far is returned without its terminator, so a comparison with a whole reply
  // fails.
  std::string text;
  // One deadline covers the whole text: bytes that trickle in do not extend it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (text.empty() || text.back() != terminator) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // Must come before poll, which takes a negative time-out as a wait without end.
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
    char c;
    ssize_t n = read(fd, &c, 1);
    // A closed far end also makes poll report the descriptor; the read then gives 0 or an error,
    // and leaving here keeps the loop from spinning until the deadline.
    if (n <= 0) break;
    text += c;
  }
  return text;
}

std::string exchange(int fd, const std::string& request, int timeoutMs = kWaitMs) {
  // The failure text differs from the empty string, so a broken link cannot pass for a controller
  // that stays silent.
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    return "(write failed)";
  }
  return readUntil(fd, '#', timeoutMs);
}

int openPty(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios raw{};
  if (fd >= 0 && tcgetattr(fd, &raw) == 0) {
    // Without raw mode the terminal would hold input back until a newline, which no reply
    // contains, and would echo the replies to the program as if they were requests.
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  return fd;
}

int connectTcp(const std::string& portName) {
  // TCP:127.0.0.1:PORT
  std::size_t colon = portName.rfind(':');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. An
  // empty line, as read from a program that failed to start, gives -1 here.
  if (portName.rfind("TCP:127.0.0.1:", 0) != 0 || colon == std::string::npos) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(portName.substr(colon + 1))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The program with pipes on its standard input and output.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), ORVDOME_SIM_EXE);
    args = orv::test::throughEmulator(args);
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting the test's own pipe ends; the copies made by
    // dup2 below do not carry the flag. A child holding the writing end of its own input would
    // never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until the spawn call
    // has returned.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The test gives up the child's ends. While it held the writing end of the output, a read
    // would not see end of file after the child exits and would run to its time limit.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }

  ~Program() {
    // SIGKILL cannot be caught, so the blocking wait that follows ends. After a successful
    // waitExit pid_ is -1 and no signal is sent to a process id that may be in use again.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    closeStdin();
    if (stdout_ >= 0) close(stdout_);
  }

  std::string readLine(int timeoutMs = kWaitMs) {
    std::string line = readUntil(stdout_, '\n', timeoutMs);
    // A missing newline means the time ran out or the output ended; the partial line is then
    // returned as it is.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  void writeLine(const std::string& line) {
    std::string text = line + "\n";
    ASSERT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  void closeStdin() {
    if (stdin_ >= 0) close(stdin_);
    // Forgetting the descriptor lets the destructor call this again without closing a number that
    // has been given out anew.
    stdin_ = -1;
  }

  // The exit status once the program has ended, or -1 when it has not within the time.
  int waitExit(int timeoutMs = kWaitMs) {
    for (int waited = 0; pid_ > 0 && waited <= timeoutMs; waited += 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is reaped now and its id is no longer ours, so a second call returns -1 at
        // once.
        pid_ = -1;
        // A death by signal is reported as shells do, for example 128 + 9 = 137 for SIGKILL, which
        // keeps it apart from the exit codes 0 to 3 expected here.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      poll(nullptr, 0, 10);
    }
    return -1;
  }

  void signal(int number) { kill(pid_, number); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(ProgramTest, AnswersOverAPseudoTerminalAcrossReopens) {
  Program sim({});
  std::string port = sim.readLine();
  ASSERT_EQ(port.rfind("/dev/pts/", 0), 0u) << port;
  int fd = openPty(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "g#"), "g180.00#");
  EXPECT_EQ(exchange(fd, "v#"), "v2.645#");
  close(fd);
  // A host that closes the port and opens it again finds the controller still there.
  fd = openPty(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "m#"), "m0#");
  close(fd);
  sim.writeLine("quit");
  EXPECT_EQ(sim.readLine(), "ok bye");
  EXPECT_EQ(sim.waitExit(), 0);
}

TEST(ProgramTest, ServesTcpClientsOneAfterAnotherOnAFreePort) {
  // Port 0 lets the system choose a free port, so the printed line is the only way to learn it.
  Program sim({"--listen", "0", "--firmware", "1.9", "--az", "12.5"});
  std::string port = sim.readLine();
  ASSERT_EQ(port.rfind("TCP:127.0.0.1:", 0), 0u) << port;
  int fd = connectTcp(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "v#"), "v1.9#");
  EXPECT_EQ(exchange(fd, "g#"), "g12.50#");
  close(fd);
  fd = connectTcp(port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(exchange(fd, "g#"), "g12.50#");
  close(fd);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.waitExit(), 0);
}

TEST(ProgramTest, KeepsServingAfterStandardInputEndsAndTakesControlOnASocket) {
  const orv::test::ScratchFolder folder("orvdome-sim-test");
  const std::filesystem::path socketPath = folder.path() / "control";
  Program sim({"--listen", "--control", socketPath.string(), "--no-shutter"});
  std::string port = sim.readLine();
  // The program reads commands from standard input, and the end of that input must not end the
  // service.
  sim.closeStdin();
  int fd = connectTcp(port);
  ASSERT_GE(fd, 0) << port;
  EXPECT_EQ(exchange(fd, "o#"), "o0#");

  int control = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The structure starts zeroed and its last byte is left alone, so the path stays terminated.
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(connect(control, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Two commands in one write, 8 + 6 = 14 bytes: each must get its own answer line, in order.
  ASSERT_EQ(write(control, "rain on\nstate\n", 14), 14);
  EXPECT_EQ(readUntil(control, '\n', kWaitMs), "ok\n");
  EXPECT_NE(readUntil(control, '\n', kWaitMs).find(" rain=1 "), std::string::npos);
  EXPECT_EQ(exchange(fd, "F#"), "F1#");
  close(control);
  close(fd);

  sim.signal(SIGINT);
  EXPECT_EQ(sim.waitExit(), 0);
  // An orderly end on a signal also removes the socket's file.
  EXPECT_FALSE(std::filesystem::exists(socketPath));
}

// --send talks to a running simulator's control socket: the answer on standard output and an
// exit code that says whether the command was taken, refused, or never reached it.
TEST(ProgramTest, SendsOneControlCommandAndExitsWithTheVerdict) {
  const orv::test::ScratchFolder folder("orvdome-sim-send");
  const std::string socketPath = (folder.path() / "control").string();
  Program sim({"--listen", "--control", socketPath});
  const std::string port = sim.readLine();
  ASSERT_EQ(port.rfind("TCP:127.0.0.1:", 0), 0u) << port;
  const struct {
    std::vector<std::string> args;
    const char* answer;  // the start of the line on standard output
    int exit;
  } cases[] = {
      {{"--send", socketPath, "rain", "on"}, "ok", 0},
      {{"--send", socketPath, "battery shutter 11.0"}, "ok", 0},  // one quoted word, too
      {{"--send", socketPath, "state"}, "ok time=", 0},
      {{"--send", socketPath, "rain", "sideways"}, "error unknown command 'rain sideways'", 3},
      {{"--send", (folder.path() / "none").string(), "rain", "on"}, "", 2},
  };
  for (const auto& c : cases) {
    Program send(c.args);
    const std::string line = send.readLine();
    // This compares only the start of the line. An empty expected answer matches any line, so the
    // last row is decided by its exit code.
    EXPECT_EQ(line.rfind(c.answer, 0), 0u) << c.args.back() << ": " << line;
    EXPECT_EQ(send.waitExit(), c.exit) << c.args.back();
  }
  int fd = connectTcp(port);
  ASSERT_GE(fd, 0) << port;
  EXPECT_EQ(exchange(fd, "F#"), "F1#") << "the rain sent with --send";
  // The first number is 11.0 times 100, in place of the default 1240; the second is the cut-off,
  // still at its default.
  EXPECT_EQ(exchange(fd, "K#"), "K1100,1100#") << "the battery sent with --send";
  close(fd);
  sim.signal(SIGTERM);
  EXPECT_EQ(sim.waitExit(), 0);
}

// A usage error exits with 1, as with every program of ours; nothing is served.
TEST(ProgramTest, RefusesBadOptions) {
  // Among the refused values are a port above 65535, the largest there is, and a firmware text
  // holding the '#' that ends a reply.
  const std::vector<std::vector<std::string>> cases = {{"--time-scale", "-1"},
                                                       {"--fault", "bogus=1"},
                                                       {"--listen", "70000"},
                                                       {"--bind", "not-an-address", "--listen"},
                                                       {"--firmware", "2#"},
                                                       {"--unknown"}};
  for (const auto& args : cases) {
    Program sim(args);
    EXPECT_EQ(sim.readLine(), "") << args[0];
    EXPECT_EQ(sim.waitExit(), 1) << args[0];
  }
}

TEST(SimulatorTest, RunsInProcessOverTcp) {
  Options options;
  options.link = Options::Link::Tcp;
  // Speeds up simulated time so that the quarter turn below ends within the polling loop.
  options.timeScale = 200;
  options.log = [](const std::string&) {};
  Simulator simulator(options);
  std::string port = simulator.start();
  EXPECT_EQ(simulator.portName(), port);
  EXPECT_TRUE(simulator.running());
  int fd = connectTcp(port);
  ASSERT_GE(fd, 0) << port;

  EXPECT_EQ(exchange(fd, "g90#"), "g90.00#");
  std::string moving;
  // At most 500 polls with 10 ms between them. Any reply but "m1#" ends the loop, a missing one
  // too, and the check after it tells a finished turn from a lost reply.
  for (int i = 0; i < 500 && (moving = exchange(fd, "m#")) == "m1#"; ++i) {
    poll(nullptr, 0, 10);
  }
  EXPECT_EQ(moving, "m0#");
  EXPECT_EQ(exchange(fd, "g#"), "g90.00#");
  EXPECT_NEAR(simulator.state().az, 90.0, 0.01);

  simulator.setRain(true);
  EXPECT_EQ(exchange(fd, "F#"), "F1#");
  // 10.5 is 1050 in the hundredths used on the wire, below the default cut-off of 1100.
  EXPECT_EQ(simulator.command("battery shutter 10.5"), "ok");
  EXPECT_EQ(exchange(fd, "O#"), "OL#");
  ASSERT_TRUE(simulator.setFault("split", "1"));
  EXPECT_EQ(exchange(fd, "k#"), "k1250,1100#");
  simulator.clearFaults();
  std::string error;
  EXPECT_FALSE(simulator.setFault("split", "7", &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(simulator.setFault("silence", "1"));
  // Expected silence always uses up the whole time limit, hence a short one.
  EXPECT_EQ(exchange(fd, "g#", 300), "");
  close(fd);

  EXPECT_EQ(simulator.command("quit"), "ok bye");
  simulator.wait();
  EXPECT_FALSE(simulator.running());
  simulator.stop();
}

}  // namespace
}  // namespace orv::sim::test

namespace orv::sim::test {
namespace {

// On a paced line no reply byte arrives before the request has crossed the line, the latency
// has passed and the bytes before it have been sent: the times checked are lower bounds only.
TEST(SimulatorTest, PacedLineSendsEachByteAtTheSerialRate) {
  Options options;
  options.link = Options::Link::Tcp;
  // A byte takes ten bits on the line, with its start and stop bits: 10 / 1200 s.
  options.lineBaud = 1200;  // 8.33 ms a byte
  options.replyLatencyMs = 30;
  options.log = [](const std::string&) {};
  Simulator simulator(options);
  const int fd = connectTcp(simulator.start());
  ASSERT_GE(fd, 0);
  using Clock = std::chrono::steady_clock;
  for (int round = 0; round < 2; ++round) {
    // Taken before the write, so that delays in the test can only lengthen the measured times and
    // never break a lower bound.
    const auto sent = Clock::now();
    ASSERT_EQ(write(fd, "g#", 2), 2);
    const std::string first = readUntil(fd, 'g', kWaitMs);
    const auto firstAt = Clock::now();
    // The reply has eight bytes. With the two of the request that makes 10 x 8.33 = 83.3 ms, and
    // 113.3 ms with the latency.
    const std::string rest = readUntil(fd, '#', kWaitMs);
    const auto lastAt = Clock::now();
    EXPECT_EQ(first + rest, "g180.00#");
    // Two request bytes and the latency, then the first byte itself: 55 ms.
    EXPECT_GE(firstAt - sent, std::chrono::microseconds(55000));
    // And the seven bytes after the first: 113 ms in all.
    EXPECT_GE(lastAt - sent, std::chrono::microseconds(113000));
  }
  close(fd);
  simulator.stop();
}

}  // namespace
}  // namespace orv::sim::test
