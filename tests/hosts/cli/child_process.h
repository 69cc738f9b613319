// Child processes for the end-to-end tests: the built orvdome and orvdome-sim, started with
// pipes on their standard streams, every wait bounded, killed when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace orv::e2e {

using Milliseconds = std::chrono::milliseconds;

class ChildProcess {
 public:
  // Starts argv[0] with a fresh HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR (`home`), so that
  // no user file is read or written; the variables named in `unset` are left out. Throws
  // std::runtime_error when it cannot start.
  ChildProcess(const std::vector<std::string>& argv, const std::string& home,
               const std::vector<std::string>& unset = {});
  ~ChildProcess();  // kills the process if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void writeLine(const std::string& line);
  // The next line of standard output, waiting at most `timeout`; false when none came.
  bool readLine(std::string& line, Milliseconds timeout);
  // Reads standard output until it holds `text`; false when it did not come in time.
  bool waitForOutput(const std::string& text, Milliseconds timeout);

  void signal(int number);
  // Closes the reading end of its standard output: its next write raises SIGPIPE.
  void closeOutput();
  // The exit status (128 + N after signal N), or -1 when the process did not end in time,
  // in which case it is killed.
  int wait(Milliseconds timeout);

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  // Moves what is readable into out_ and err_, waiting up to `timeout` for something.
  void pump(Milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  std::size_t consumed_ = 0;  // of out_, by readLine
  int status_ = -1;
};

// Runs orvdome with the arguments against the settings file in `home` and waits for it.
struct RunResult {
  int exitCode;
  std::string out;
  std::string err;
};
RunResult runOrvdome(const std::vector<std::string>& args, const std::string& home,
                     Milliseconds timeout = Milliseconds(25000));
std::vector<std::string> orvdomeCommand(const std::vector<std::string>& args,
                                        const std::string& home);

// orvdome-sim started with the arguments; its port name is read from its first line.
class SimProcess {
 public:
  SimProcess(const std::vector<std::string>& args, const std::string& home);

  const std::string& port() const { return port_; }
  // One control command and its answer line ("ok ..." or "error ...").
  std::string command(const std::string& line);
  // The "state" answer as key=value pairs.
  std::map<std::string, std::string> state();
  void kill();

 private:
  ChildProcess process_;
  std::string port_;
};

// The HOME of the programs a test starts: a scratch folder of the test's own.
struct ChildHome : test::ScratchFolder {
  ChildHome() : ScratchFolder("orvdome-e2e") {}
};

}  // namespace orv::e2e
