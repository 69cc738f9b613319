/*
 * Starts a program with its three standard streams on pipes and drives it under deadlines, for
 * tests that talk to the command line tool and the simulator. Waiting for a line, a text or the
 * exit goes through pump, which gathers output and errors into separate buffers, so a child is not
 * stuck on a full pipe while the test waits. A negative status_ means the child has not been
 * reaped, and only then is its pid signalled.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "emulator.h"

extern char** environ;

namespace orv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as no limit. The cast drops fractions, so
// less than 1 ms left already counts as expired.
Milliseconds left(Clock::time_point deadline) {
  return std::max(Milliseconds(0),
                  std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()));
}

// The -1 left behind marks the stream as closed for the other methods and makes a second call
// harmless.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The test's environment without the variables that point at the user's files.
std::vector<std::string> childEnvironment(const std::string& home,
                                          const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
        entry.rfind("XDG_RUNTIME_DIR=", 0) == 0 || entry.rfind("ORVDOME_PLUGIN=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("XDG_CONFIG_HOME=" + home + "/config");
  env.push_back("XDG_RUNTIME_DIR=" + home);  // where orvdome claims the port it links to
  // Runs last, so a caller can also unset HOME or another variable added above.
  for (const std::string& name : unset)
    env.erase(std::remove_if(env.begin(), env.end(),
                             [&name](const std::string& entry) {
                               // The "=" keeps a name from matching a longer one: unsetting FOO
                               // leaves FOOBAR=1 alone.
                               return entry.rfind(name + "=", 0) == 0;
                             }),
              env.end());
  return env;
}

// The pointers lead into texts, which must outlive the list and stay unchanged. The closing null
// ends the array for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& home,
                           const std::vector<std::string>& unset) {
  std::signal(SIGPIPE, SIG_IGN);  // a write to a child that died fails instead
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of every spawned program; the copies made by dup2
  // below lack the flag, so the child keeps just its standard streams.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so without this the child would inherit the
  // SIGPIPE setting made above.
  for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> args = orv::test::throughEmulator(argv);
  std::vector<std::string> env = childEnvironment(home, unset);
  // The error number is the return value, not errno.
  const int failed = ::posix_spawnp(&pid_, args[0].c_str(), &actions, &attributes,
                                   pointers(args).data(), pointers(env).data());
  // The child's pipe ends are closed next: a write end left open here would keep read from ever
  // reporting the end of output.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  if (failed != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  closeFd(in_);
  closeFd(outFd_);
  closeFd(errFd_);
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  // After a failed write the input is closed and later lines are dropped silently; the caller
  // notices by the missing answer.
  if (in_ >= 0 && ::write(in_, text.data(), text.size()) < 0) closeFd(in_);
}

void ChildProcess::pump(Milliseconds timeout) {
  pollfd fds[2];
  int n = 0;
  for (int fd : {outFd_, errFd_})
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  if (n == 0) return;
  if (::poll(fds, n, static_cast<int>(timeout.count())) <= 0) return;
  for (int i = 0; i < n; ++i) {
    // A hang-up counts as readable, because only a read that returns 0 leads to closing the
    // descriptor.
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    // Both references are picked before closeFd can change outFd_, which the comparison depends
    // on.
    int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
    std::string& text = fds[i].fd == outFd_ ? out_ : err_;
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      closeFd(fd);
    }
  }
}

bool ChildProcess::readLine(std::string& line, Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Output is kept whole and consumed_ marks where the next line starts. With "ab\ncd\n" the
    // first call finds end at 2, returns "ab" and sets consumed_ to 3. A last line without a
    // newline is never returned.
    const std::size_t end = out_.find('\n', consumed_);
    if (end != std::string::npos) {
      line = out_.substr(consumed_, end - consumed_);
      consumed_ = end + 1;
      return true;
    }
    if (outFd_ < 0 || left(deadline).count() == 0) return false;
    pump(std::min(left(deadline), Milliseconds(50)));
  }
}

bool ChildProcess::waitForOutput(const std::string& text, Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  // Searches all output so far, including lines readLine has handed out, and leaves consumed_ as
  // it is.
  while (out_.find(text) == std::string::npos) {
    if (outFd_ < 0 || left(deadline).count() == 0) return false;
    pump(std::min(left(deadline), Milliseconds(50)));
  }
  return true;
}

void ChildProcess::signal(int number) {
  if (pid_ > 0 && status_ < 0) ::kill(pid_, number);
}

void ChildProcess::closeOutput() { closeFd(outFd_); }

int ChildProcess::wait(Milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  while (status_ < 0) {
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
      // An exit code is passed on as it is, and death by a signal becomes 128 plus its number, so
      // SIGTERM (15) gives 143.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (left(deadline).count() == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      // Records the child as reaped, so neither signal nor the destructor touches the pid again.
      // This call returns -1 for the timeout, a later one 137.
      status_ = 128 + SIGKILL;
      return -1;
    }
    pump(std::min(left(deadline), Milliseconds(20)));
  }
  // What the process wrote before it ended; bounded, in case a grandchild holds the pipes.
  const Clock::time_point drainUntil = Clock::now() + Milliseconds(1000);
  while ((outFd_ >= 0 || errFd_ >= 0) && left(drainUntil).count() > 0) pump(Milliseconds(20));
  return status_;
}

std::vector<std::string> orvdomeCommand(const std::vector<std::string>& args,
                                        const std::string& home) {
  std::vector<std::string> argv = {ORVDOME_CLI, "--plugin", ORVDOME_PLUGIN_PATH, "--settings",
                                   home + "/settings.ini"};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

RunResult runOrvdome(const std::vector<std::string>& args, const std::string& home,
                     Milliseconds timeout) {
  ChildProcess child(orvdomeCommand(args, home), home);
  const int code = child.wait(timeout);
  return {code, child.out(), child.err()};
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& home)
    : process_(
          [&] {
            std::vector<std::string> argv = {ORVDOME_SIM};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          home) {
  if (!process_.readLine(port_, Milliseconds(5000)))
    throw std::runtime_error("orvdome-sim gave no port name: " + process_.err());
}

std::string SimProcess::command(const std::string& line) {
  process_.writeLine(line);
  std::string answer;
  // Lines before the "ok" or "error" are skipped, and the five seconds apply to each line, not to
  // the whole answer.
  while (process_.readLine(answer, Milliseconds(5000)))
    if (answer.rfind("ok", 0) == 0 || answer.rfind("error", 0) == 0) return answer;
  return "error no answer";
}

std::map<std::string, std::string> SimProcess::state() {
  std::map<std::string, std::string> values;
  std::istringstream words(command("state"));
  std::string word;
  while (words >> word) {
    const std::size_t equals = word.find('=');
    // Splits at the first "=", so a value may contain more of them; words without one, such as the
    // leading "ok", are ignored.
    if (equals != std::string::npos) values[word.substr(0, equals)] = word.substr(equals + 1);
  }
  return values;
}

void SimProcess::kill() {
  process_.signal(SIGKILL);
  // Reaps the killed process and collects what it wrote before it died.
  process_.wait(Milliseconds(5000));
}

}  // namespace orv::e2e
