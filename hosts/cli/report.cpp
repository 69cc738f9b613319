/*
 * Builds a plain-text report section by section into one stream, either a file or standard output.
 * What programs know is asked by running them as child processes through runBounded, which hands
 * back their text and a phrase for how they ended; the rest comes from files and system calls. A
 * section that cannot get its data writes the reason in its place and the next one follows, so the
 * exit code depends on the output file alone. The output is opened before the first section and
 * its state is tested after the last.
 */
#include "report.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "exit_codes.h"
#include "ini_settings.h"
#include "orvdome_version.h"
#include "result.h"
#include "temporary_folder.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that children get
// the same environment, PATH included.
extern char** environ;

namespace orv::cli {
namespace {

// Each program asked gets this long; a status reading links, reads and unlinks well within.
constexpr int kVersionSeconds = 10;
// statusSection passes --timeout 20 to the child, so this leaves it 10 s on top of its own limit.
constexpr int kStatusSeconds = 30;
// What one step may add to the report; a trace of a status reading is a few kB.
constexpr std::size_t kMaxOutput = 64 * 1024;
// The trace arrives through a file rather than the pipe, so kMaxOutput does not bound it and it
// has this limit of its own.
constexpr std::size_t kMaxTraceLines = 200;

// versionsSection compares `end` with the literal "exit 0", so the wording made in runBounded is
// relied on and not just shown.
struct Output {
  std::string text;  // standard output and standard error, as they came
  std::string end;   // "exit 0", "not found", "killed after 10 s", ...
};

// Runs `argv` with its output captured, at most `seconds` long; a program still running then
// is asked to end (SIGTERM, so that orvdome stops the dome) and killed 2 s later.
Output runBounded(const std::vector<std::string>& argv, int seconds) {
  Output result;
  int pipeFds[2];
  // Close-on-exec drops both pipe ends in the child. The dup2 copies on its standard output and
  // error do not carry the flag, so they are what stays open there.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.end = std::string("cannot run: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A child that reads its input gets end of file at once instead of waiting at the terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  std::vector<char*> args;
  // posix_spawnp takes writable char pointers. `args` points into these copies, so they must stay
  // unchanged until the spawn has returned.
  std::vector<std::string> copies = argv;
  for (std::string& arg : copies) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // The error number is the return value, not errno. A name without a slash is searched on PATH,
  // which programPath relies on for its last resort.
  const int failed = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // The parent then closes its own write end; while that stayed open, read could not report the
  // end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (failed != 0) {
    ::close(pipeFds[0]);
    result.end = failed == ENOENT ? "not found" : std::string("cannot run: ") + std::strerror(failed);
    return result;
  }

  using Clock = std::chrono::steady_clock;
  // A steady clock keeps the limit right when the system time is changed during the run.
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  auto killAt = Clock::time_point::max();
  // The pipe and the process are followed apart, as a program may close its output and run on.
  bool asked = false, open = true;
  int status = 0;
  bool ended = false;
  // Each pass sends a signal if one is due, waits briefly for output, then asks whether the child
  // has ended. With `seconds` 10, SIGTERM goes out at 10 s and SIGKILL from 12 s on.
  while (!ended) {
    const auto now = Clock::now();
    if (!asked && now >= deadline) {
      ::kill(pid, SIGTERM);
      asked = true;
      killAt = now + std::chrono::seconds(2);
    }
    // Repeated on each pass until waitpid reports the end; the child is not reaped before that, so
    // the pid still names it.
    if (asked && now >= killAt) ::kill(pid, SIGKILL);
    if (open) {
      pollfd readable{pipeFds[0], POLLIN, 0};
      // The 100 ms limit brings control back to the deadline test even when the child is silent.
      if (::poll(&readable, 1, 100) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // Past the limit, output is still read but dropped, so the child does not block on a full
        // pipe. With 65000 bytes kept and 4096 read, 536 are appended.
        if (n > 0 && result.text.size() < kMaxOutput)
          result.text.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n),
                                                           kMaxOutput - result.text.size()));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) open = false;
      }
    } else {
      ::poll(nullptr, 0, 50);
    }
    // WNOHANG returns at once while the child runs, which keeps the loop in charge of the time.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    ended = done == pid || (done < 0 && errno != EINTR);
  }
  ::close(pipeFds[0]);
  // Tested before the exit status: a child that answers SIGTERM by exiting with 0 is still
  // reported as stopped.
  if (asked) {
    result.end = "stopped after " + std::to_string(seconds) + " s";
  } else if (WIFEXITED(status)) {
    result.end = "exit " + std::to_string(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    result.end = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  }
  return result;
}

// This program's own path, so that the report runs the same orvdome with the same plug-in.
std::string ownPath() {
  // On Linux this link names the running executable. If it cannot be read, the bare name is left
  // for the PATH search.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("orvdome") : self.string();
}

// A program of ours: beside this one (as installed), in its folder of the build tree this one
// was built in, else on PATH.
std::string programPath(const std::string& name) {
  const std::filesystem::path own = std::filesystem::path(ownPath()).parent_path();
  // The folders are tried in order, so a program beside this one wins. From /b/hosts/cli,
  // "../../sim" leads to /b/sim.
  for (const char* folder : {".", "../../sim", "../qt", "../indi", "../alpaca",
                             "../../packaging/generated"}) {
    const std::filesystem::path candidate = own / folder / name;
    std::error_code error;
    // The error_code overload does not throw, so a missing folder just moves the search on.
    if (std::filesystem::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate.lexically_normal().string();
  }
  // versionsSection takes a result equal to the name as "no path known" and prints none.
  return name;
}

// The global options this run was given, for the orvdome runs of the report.
std::vector<std::string> ownCommand(const HostOptions& options) {
  // Each value is an argument of its own and no shell is involved, so spaces need no quoting.
  // Callers append the command word after these options.
  std::vector<std::string> argv = {ownPath()};
  if (!options.portOverride.empty()) argv.insert(argv.end(), {"--port", options.portOverride});
  if (!options.settingsPath.empty()) argv.insert(argv.end(), {"--settings", options.settingsPath});
  if (!options.pluginPath.empty()) argv.insert(argv.end(), {"--plugin", options.pluginPath});
  return argv;
}

// Without a line end, find gives npos and substr returns the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

void section(std::ostream& out, const std::string& title) {
  out << "\n== " << title << "\n";
}

// `text` with a line end, as a block of the report.
void block(std::ostream& out, const std::string& text) {
  out << text;
  if (!text.empty() && text.back() != '\n') out << "\n";
}

// The file's text; fails with the system's words.
host::Made<std::string> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {{}, host::failure(std::strerror(errno))};
  std::ostringstream text;
  // An empty file sets the fail bit of `text`, which is not looked at, so the result is empty text
  // and a success.
  text << in.rdbuf();
  return {text.str(), {}};
}

void systemSection(std::ostream& out) {
  section(out, "system");
  utsname names{};
  if (::uname(&names) == 0)
    out << "kernel     " << names.sysname << " " << names.release << " " << names.version << "\n"
        << "machine    " << names.machine << "\n";
  // When the file cannot be read the value is empty, the loop does not run, and no "system" line
  // is written.
  std::istringstream release(readAll("/etc/os-release").value);
  for (std::string line; std::getline(release, line);)
    if (line.rfind("PRETTY_NAME=", 0) == 0) {
      // 12 is the length of "PRETTY_NAME=". The quotes around the value are then removed.
      std::string name = line.substr(12);
      name.erase(std::remove(name.begin(), name.end(), '"'), name.end());
      out << "system     " << name << "\n";
    }
  const std::time_t now = std::time(nullptr);
  char stamp[64] = "";
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  out << "written    " << stamp << "\n";
}

void versionsSection(std::ostream& out) {
  section(out, "versions");
  out << "orvdome    " << kVersion << " (" << ownPath() << ")\n";
  for (const char* name : {"orvdome-sim", "orvdome-settings", "indi_orvdome", "orvdome-alpaca",
                           "orvdome-plugin-install"}) {
    const std::string path = programPath(name);
    const Output run = runBounded({path, "--version"}, kVersionSeconds);
    out << name << ": ";
    if (run.end == "exit 0")
      out << firstLine(run.text) << (path == name ? "" : " (" + path + ")") << "\n";
    else
      out << run.end << "\n";
  }
}

// A status reading with its wire trace: what the plug-in sent, what came back, and when.
void statusSection(std::ostream& out, const HostOptions& options) {
  section(out, "status, with its trace");
  const host::TemporaryFolder scratch("orvdome-report");
  if (scratch.path().empty()) {
    out << "no trace: cannot make a scratch folder: " << std::strerror(errno) << "\n";
    return;
  }
  const std::string trace = scratch.file("status.trace");
  std::vector<std::string> argv = ownCommand(options);
  argv.insert(argv.end(), {"--trace", trace, "--timeout", "20", "status"});
  // The trace is read however this run ended, so a failed or stopped reading is shown as far as
  // its trace was written.
  const Output run = runBounded(argv, kStatusSeconds);
  block(out, run.text);
  out << "(" << run.end << ")\n";
  const auto [traced, read] = readAll(trace);
  std::istringstream lines(traced);
  std::size_t count = 0;
  out << "-- trace\n";
  for (std::string line; std::getline(lines, line) && count < kMaxTraceLines; ++count)
    out << line << "\n";
  if (count == kMaxTraceLines) out << "(cut after " << kMaxTraceLines << " lines)\n";
  // Words follow when the file could not be opened; a file that is there but empty has no error to
  // tell.
  if (count == 0) out << "(no trace written" << (read.ok() ? "" : ": " + read.words) << ")\n";
}

void settingsSection(std::ostream& out, const HostOptions& options) {
  // The same choice as in Session::open, so the section shows the file that the child runs use.
  const std::string path =
      options.settingsPath.empty() ? host::defaultSettingsPath() : options.settingsPath;
  section(out, "settings (" + path + ")");
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) {
    out << "(no settings file yet)\n";
    return;
  }
  const auto [text, read] = readAll(path);
  if (!read.ok()) {
    out << "(cannot read it: " << read.words << ")\n";
    return;
  }
  // The cut comes before the filter, so the last line may be partial. It is filtered like the
  // others, and one cut before its "=" has no value.
  block(out, settingsForReport(text.substr(0, kMaxOutput)));
}

// Local time, whereas the "written" line in the report is UTC, so the two may differ by hours.
std::string defaultReportName() {
  const std::time_t now = std::time(nullptr);
  char name[64] = "";
  std::strftime(name, sizeof name, "orvdome-report-%Y%m%d-%H%M%S.txt", std::localtime(&now));
  return name;
}

// Taken by value because it is lowered in place. The match is on any part of the key, so "Compass"
// counts too, as it holds "pass".
bool secretKey(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"pass", "secret", "token", "credential"})
    if (key.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

// Works line by line without regard to sections: "  ApiToken = abc" becomes "  ApiToken =(left
// out)".
std::string settingsForReport(const std::string& text) {
  std::istringstream lines(text);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    // The first "=" ends the key, so a value that holds "=" itself is left out whole.
    const std::size_t equals = line.find('=');
    const std::size_t start = line.find_first_not_of(" \t");
    // The npos tests come first: on a blank line `start` is no valid index.
    const bool entry = equals != std::string::npos && start != std::string::npos &&
                       line[start] != ';' && line[start] != '#' && line[start] != '[';
    if (entry && secretKey(line.substr(0, equals)))
      line = line.substr(0, equals + 1) + "(left out)";
    out += line + "\n";
  }
  return out;
}

int commandReport(const HostOptions& options, const std::string& file) {
  const std::string path = file.empty() ? defaultReportName() : file;
  std::ofstream written;
  if (path != "-") {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
      std::cerr << "orvdome: report: " << path << " is a folder; name a file\n";
      return kExitSetup;
    }
    // Opened before any child runs, so a bad path is told at once and not after up to 90 s of time
    // limits (five versions and info at 10 s each, status at 30 s).
    written.open(path, std::ios::trunc);
    if (!written) {
      std::cerr << "orvdome: report: cannot write " << path << ": " << std::strerror(errno)
                << "\n";
      return kExitSetup;
    }
  }
  std::ostream& out = path == "-" ? std::cout : written;
  out << "Orv-Dome bug report: attach this file to the report, with what you did and saw.\n";
  systemSection(out);
  versionsSection(out);
  section(out, "orvdome info");
  std::vector<std::string> info = ownCommand(options);
  info.push_back("info");
  const Output shown = runBounded(info, kVersionSeconds);
  block(out, shown.text);
  out << "(" << shown.end << ")\n";
  settingsSection(out, options);
  statusSection(out, options);
  // Buffered text may fail only when it is pushed out, as on a full disk. The stream keeps its
  // error state, so one test after the flush covers all sections.
  out.flush();
  // With "-" this message is skipped, so standard output carries the report alone.
  if (path != "-") {
    if (!written) {
      std::cerr << "orvdome: report: cannot write " << path << "\n";
      return kExitSetup;
    }
    std::cout << "report written to " << path
              << ": attach it to the bug report (it holds no secret settings)\n";
  }
  return kExitOk;
}

}  // namespace orv::cli
