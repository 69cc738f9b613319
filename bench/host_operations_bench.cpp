// What each host operation costs through the loaded plug-in, against the simulator on a
// pseudo-terminal: requests sent (counted on the serial service the plug-in is given), wall
// and CPU time of the calling thread, and the plug-in's resident memory. Then the answered
// operations with both serial services (waiting for each reply, and answering at once as
// the application's own does) beside what the line itself allows.
//
//   orvdome_bench [--iterations N] [--time-scale X] [--plugin PATH] [--orvdome PATH]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dome_session.h"
#include "ini_settings.h"
#include "scratch_folder.h"
#include "settings_keys.h"
#include "sim/simulator.h"
#include "trace_format.h"

namespace {

constexpr int kLineBaud = 115200;
constexpr double kReplyLatencyMs = 2.0;
// One byte on the line: 10 bits (8N1).
constexpr double kByteMs = 10.0 * 1000.0 / kLineBaud;
// The connect sequence's own pause, part of any whole run that links.
constexpr double kConnectPauseMs = 250.0;

using orv::host::fixed;
using orv::host::ObservedSerial;
using orv::host::SerialCounts;

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Wall time and the calling thread's CPU time, in seconds.
struct Times {
  double wall;
  double cpu;
};

Times timesNow() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                     1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return {wall, cpu};
}

struct Row {
  std::string operation;
  std::uint64_t requests;
  std::string implied;  // the count the motion logic implies, when it fixes one
  double wallMs;
  double cpuMs;
};

class Bench {
 public:
  explicit Bench(const ObservedSerial& serial) : serial_(serial) {}

  // Measures one call and records it as a row.
  int once(const std::string& operation, const std::string& implied,
           const std::function<int()>& call) {
    const SerialCounts before = serial_.counts();
    const Times start = timesNow();
    const int code = call();
    const Times end = timesNow();
    rows_.push_back({operation, serial_.counts().since(before).requests, implied,
                     1e3 * (end.wall - start.wall), 1e3 * (end.cpu - start.cpu)});
    if (code != 0) std::cerr << "orvdome_bench: " << operation << " returned " << code << "\n";
    return code;
  }

  // Polls until complete (at most 60 s), keeping the first poll under way and the poll
  // with the most requests.
  void polls(const std::string& operation, const std::string& movingImplied,
             const std::string& longestImplied, const std::function<int(bool*)>& poll) {
    Row moving{operation + ", under way", 0, movingImplied, 0, 0};
    Row longest{operation + ", longest poll", 0, longestImplied, 0, 0};
    bool sawMoving = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const SerialCounts before = serial_.counts();
      const Times start = timesNow();
      const int code = poll(&done);
      const Times end = timesNow();
      const Row row{"", serial_.counts().since(before).requests, "", 1e3 * (end.wall - start.wall),
                    1e3 * (end.cpu - start.cpu)};
      if (code != 0) {
        std::cerr << "orvdome_bench: " << operation << " returned " << code << "\n";
        break;
      }
      if (!done && !sawMoving) {
        sawMoving = true;
        moving.requests = row.requests;
        moving.wallMs = row.wallMs;
        moving.cpuMs = row.cpuMs;
      }
      if (row.requests > longest.requests) {
        longest.requests = row.requests;
        longest.wallMs = row.wallMs;
        longest.cpuMs = row.cpuMs;
      }
    }
    if (sawMoving && !movingImplied.empty()) rows_.push_back(moving);
    rows_.push_back(longest);
  }

  void print() const {
    std::printf("%-46s %8s %8s %9s %8s\n", "host operation", "requests", "implied", "wall ms",
                "cpu ms");
    for (const Row& r : rows_)
      std::printf("%-46s %8llu %8s %9s %8s\n", r.operation.c_str(),
                  static_cast<unsigned long long>(r.requests), r.implied.c_str(),
                  fixed(r.wallMs, 1).c_str(), fixed(r.cpuMs, 2).c_str());
  }

 private:
  const ObservedSerial& serial_;
  std::vector<Row> rows_;
};

// --- Both serial services beside the line's limit ------------------------------------

// What the line allows for some exchanges: every byte's time and the controller's answer
// to each request it answers.
double lineLimitMs(double bytes, double answered) {
  return bytes * kByteMs + answered * kReplyLatencyMs;
}

struct Measured {
  double ms = 0;  // mean wall time of one operation
  double limitMs = 0;
  double requests = 0;
  double bytes = 0;
};

// Mean over `count` calls of `call`, with the line's limit from the counted bytes; with
// `requests` set, only the calls that made that many requests count.
Measured measured(const ObservedSerial& serial, int count, const std::function<void()>& call,
                  std::uint64_t requests = 0) {
  Measured m;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const SerialCounts before = serial.counts();
    const Times start = timesNow();
    call();
    const Times end = timesNow();
    const SerialCounts made = serial.counts().since(before);
    if (requests != 0 && made.requests != requests) continue;
    ++kept;
    m.ms += 1e3 * (end.wall - start.wall);
    m.requests += static_cast<double>(made.requests);
    m.bytes += static_cast<double>(made.bytesWritten + made.bytesRead);
    m.limitMs += lineLimitMs(static_cast<double>(made.bytesWritten + made.bytesRead),
                             static_cast<double>(made.answered));
  }
  for (double* sum : {&m.ms, &m.requests, &m.bytes, &m.limitMs}) *sum /= std::max(kept, 1);
  return m;
}

struct ServiceFigures {
  Measured poll;
  Measured gotoStart;
  Measured statusRun;
};

// The plug-in's calls in a session of its own over the given service.
bool measureCalls(const std::string& plugin, const std::string& settings, const std::string& port,
                  bool exactTiming, int iterations, ServiceFigures& figures) {
  orv::host::SessionOptions options;
  options.pluginPath = plugin;
  options.settingsPath = settings;
  options.portOverride = port;
  options.exactTiming = exactTiming;
  auto [session, opened] = orv::host::DomeSession::open(std::move(options));
  const orv::host::Result link = opened.ok() ? session->link() : opened;
  if (!link.ok()) {
    std::cerr << "orvdome_bench: cannot link for the comparison: " << link.words << "\n";
    return false;
  }
  DomeDriverInterface& dome = session->dome();
  const ObservedSerial& serial = session->serial();
  // A goto that turns the dome far enough for every poll below to find it moving.
  double az = 0, el = 0;
  dome.dapiGetAzEl(&az, &el);
  dome.dapiGotoAzEl(az < 180 ? az + 179 : az - 179, 0);
  // The polls that find it still turning: the m# alone.
  figures.poll = measured(
      serial, iterations,
      [&] {
        bool complete = false;
        dome.dapiIsGotoComplete(&complete);
      },
      1);
  dome.dapiAbort();
  int turn = 0;
  figures.gotoStart = measured(serial, std::max(iterations / 10, 3),
                               [&] { dome.dapiGotoAzEl(turn++ % 2 ? 100 : 260, 0); });
  dome.dapiAbort();
  session->unlink();
  return true;
}

// `orvdome status` as a user runs it, traced so that its bytes give the line's limit.
bool measureStatusRun(const std::string& orvdome, const std::string& plugin,
                      const std::string& settings, const std::string& port,
                      const std::string& tracePath, bool exactTiming, int runs, Measured& m) {
  for (int i = 0; i < runs; ++i) {
    std::remove(tracePath.c_str());
    std::vector<std::string> words = {orvdome,  "--plugin", plugin,    "--settings", settings,
                                      "--port", port,       "--trace", tracePath,    "-q"};
    if (exactTiming) words.push_back("--exact-timing");
    words.push_back("status");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const Times start = timesNow();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, orvdome.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      std::cerr << "orvdome_bench: " << orvdome << " status did not succeed\n";
      return false;
    }
    const Times end = timesNow();
    // Bytes and answered requests from the trace: each TX, and each RX that brought bytes.
    std::ifstream trace(tracePath);
    double bytes = 0, answered = 0;
    bool awaiting = false;
    for (std::string line; std::getline(trace, line);) {
      const std::size_t tx = line.find(" TX \""), rx = line.find(" RX \"");
      const std::size_t at = tx != std::string::npos ? tx : rx;
      if (at == std::string::npos) continue;
      std::string bytesText;
      orv::host::trace::Line parsed;
      if (!orv::host::trace::parse(line, parsed) || parsed.quoted.empty()) continue;
      bytes += static_cast<double>(parsed.quoted.front().size());
      if (tx != std::string::npos) {
        m.requests += 1.0 / runs;
        awaiting = true;
      } else if (awaiting && !parsed.quoted.front().empty()) {
        answered += 1;
        awaiting = false;
      }
    }
    m.ms += 1e3 * (end.wall - start.wall) / runs;
    m.bytes += bytes / runs;
    m.limitMs += (lineLimitMs(bytes, answered) + kConnectPauseMs) / runs;
  }
  return true;
}

void printComparison(const ServiceFigures& waiting, const ServiceFigures& exact) {
  std::printf(
      "\nWith both serial services: waiting for each reply (the default) and answering at once\n"
      "(--exact-timing, as the application's own service), beside the line's limit (each byte\n"
      "%s ms at %d baud, and the controller's %s ms answer to each request):\n\n",
      fixed(kByteMs, 4).c_str(), kLineBaud, fixed(kReplyLatencyMs, 1).c_str());
  std::printf("%-44s %9s %8s %10s %9s %8s %9s\n", "operation", "requests", "bytes", "waiting ms",
              "at once", "limit ms", "ratio");
  struct Line {
    const char* what;
    const Measured ServiceFigures::*figure;
  };
  const Line lines[] = {
      {"status poll (m#)", &ServiceFigures::poll},
      {"goto start with a shutter", &ServiceFigures::gotoStart},
      {"orvdome status, whole process (250 ms pause)", &ServiceFigures::statusRun},
  };
  for (const Line& l : lines) {
    const Measured& w = waiting.*(l.figure);
    const Measured& e = exact.*(l.figure);
    std::printf("%-44s %9s %8s %10s %9s %8s %8sx\n", l.what, fixed(w.requests, 1).c_str(),
                fixed(w.bytes, 0).c_str(), fixed(w.ms, 1).c_str(), fixed(e.ms, 1).c_str(),
                fixed(w.limitMs, 1).c_str(),
                fixed(w.limitMs > 0 ? w.ms / w.limitMs : 0, 2).c_str());
  }
  std::printf("(ratio: waiting for each reply to the line's limit)\n");
}

struct Arguments {
  int iterations = 200;
  double timeScale = 50;
  std::string plugin = ORVDOME_PLUGIN_PATH;
  std::string orvdome = ORVDOME_CLI_PATH;
};

bool parse(int argc, char** argv, Arguments& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const char* value = argv[i + 1];
    if (arg == "--iterations") {
      a.iterations = std::atoi(value);
    } else if (arg == "--time-scale") {
      a.timeScale = std::strtod(value, nullptr);
    } else if (arg == "--plugin") {
      a.plugin = value;
    } else if (arg == "--orvdome") {
      a.orvdome = value;
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && a.iterations > 0 && a.timeScale > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::cerr << "usage: orvdome_bench [--iterations N] [--time-scale X] [--plugin PATH] "
                 "[--orvdome PATH]\n";
    return 1;
  }
  std::optional<orv::test::ScratchFolder> scratch;
  try {
    scratch.emplace("orvdome-bench");
  } catch (const std::system_error& e) {
    std::cerr << "orvdome_bench: " << e.what() << "\n";
    return 1;
  }
  const std::string folder = scratch->path().string();

  // Starts without a shutter, so that the first goto after it appears reads its firmware.
  orv::sim::Options simOptions;
  simOptions.timeScale = args.timeScale;
  simOptions.world.shutter.present = false;
  // A line like the real one, so no reply is ever there at the plug-in's first look and the
  // figures hold on any machine: bytes at 115200 baud (8N1) after the controller's latency.
  simOptions.lineBaud = kLineBaud;
  simOptions.replyLatencyMs = kReplyLatencyMs;
  simOptions.log = [](const std::string&) {};
  orv::sim::Simulator simulator(simOptions);
  const std::string port = simulator.start();

  const std::string settings = folder + "/settings.ini";
  orv::host::IniSettings(settings).writeInt(orv::x2::settings::kSection,
                                            orv::x2::settings::kHomeOnPark, 1);

  const long rssBefore = residentKb();
  orv::host::SessionOptions options;
  options.pluginPath = args.plugin;
  options.settingsPath = settings;
  options.portOverride = port;
  auto [session, opened] = orv::host::DomeSession::open(std::move(options));
  if (!opened.ok()) {
    std::cerr << "orvdome_bench: " << opened.words << "\n";
    return 1;
  }
  const long rssLoaded = residentKb();
  // Each operation is measured on its own: the plug-in's calls, not the session's motions.
  DomeDriverInterface& dome = session->dome();
  const ObservedSerial& serial = session->serial();

  Bench bench(serial);
  double az = 0, el = 0;
  std::string linkWords;
  if (bench.once("establishLink (no shutter yet)", "10", [&] {
        const orv::host::Result link = session->link();
        linkWords = link.words;
        return link.code;
      })) {
    std::cerr << "orvdome_bench: " << linkWords << "\n";
    return 1;
  }
  simulator.setShutterPresent(true);
  bench.once("dapiGotoAzEl, shutter firmware text empty", "5",
             [&] { return dome.dapiGotoAzEl(90, 0); });
  bench.polls("dapiIsGotoComplete", "1", "2", [&](bool* d) { return dome.dapiIsGotoComplete(d); });
  bench.once("dapiGotoAzEl, with a shutter", "4", [&] { return dome.dapiGotoAzEl(120, 0); });
  bench.polls("dapiIsGotoComplete", "1", "2", [&](bool* d) { return dome.dapiIsGotoComplete(d); });
  bench.once("dapiOpen", "5", [&] { return dome.dapiOpen(); });
  bench.polls("dapiIsOpenComplete", "2", "2", [&](bool* d) { return dome.dapiIsOpenComplete(d); });
  bench.once("dapiClose", "5", [&] { return dome.dapiClose(); });
  bench.polls("dapiIsCloseComplete", "2", "2",
              [&](bool* d) { return dome.dapiIsCloseComplete(d); });
  bench.once("dapiFindHome", "2", [&] { return dome.dapiFindHome(); });
  bench.polls("dapiIsFindHomeComplete", "1", "<= 4",
              [&](bool* d) { return dome.dapiIsFindHomeComplete(d); });
  bench.once("dapiSync", "1", [&] { return dome.dapiSync(0, 0); });
  bench.once("dapiGotoAzEl, with a shutter", "4", [&] { return dome.dapiGotoAzEl(300, 0); });
  bench.polls("dapiIsGotoComplete", "1", "2", [&](bool* d) { return dome.dapiIsGotoComplete(d); });
  bench.once("dapiPark (home first)", "2", [&] { return dome.dapiPark(); });
  bench.polls("dapiIsParkComplete (home first)", "2", "<= 9",
              [&](bool* d) { return dome.dapiIsParkComplete(d); });
  bench.once("dapiUnpark", "1", [&] { return dome.dapiUnpark(); });
  bench.once("dapiGetAzEl", "1", [&] { return dome.dapiGetAzEl(&az, &el); });

  // Answered exchanges in a row: each waits for its reply in the transport's 25 ms polls.
  const SerialCounts before = serial.counts();
  const Times start = timesNow();
  for (int i = 0; i < args.iterations; ++i) dome.dapiGetAzEl(&az, &el);
  const Times end = timesNow();
  const double exchanges = static_cast<double>(serial.counts().since(before).requests);

  bench.once("terminateLink", "2", [&] {
    session->unlink();
    return 0;
  });
  const long rssSession = residentKb();

  std::printf(
      "Orv-Dome host operations against the simulator on %s (time x%s, line %d baud, reply "
      "latency %s ms)\n\n",
      port.c_str(), fixed(args.timeScale, 0).c_str(), kLineBaud, fixed(kReplyLatencyMs, 1).c_str());
  bench.print();
  std::printf("\nAnswered exchanges (%d x dapiGetAzEl, %s requests):\n", args.iterations,
              fixed(exchanges, 0).c_str());
  std::printf("  wall time per exchange  %8s ms   (the port waits for each reply)\n",
              fixed(1e3 * (end.wall - start.wall) / exchanges, 2).c_str());
  std::printf("  CPU time per exchange   %8s ms   (%s%% of the wall time: no busy waiting)\n",
              fixed(1e3 * (end.cpu - start.cpu) / exchanges, 3).c_str(),
              fixed(100 * (end.cpu - start.cpu) / (end.wall - start.wall), 2).c_str());
  std::printf("\nResident memory (VmRSS):\n");
  std::printf("  before dlopen                 %7ld kB\n", rssBefore);
  std::printf("  after dlopen and the driver   %7ld kB  (+%ld kB)\n", rssLoaded,
              rssLoaded - rssBefore);
  std::printf("  after the session             %7ld kB  (+%ld kB)\n", rssSession,
              rssSession - rssBefore);

  ServiceFigures waiting, exact;
  const int runs = std::max(std::min(args.iterations / 20, 10), 2);
  for (const bool exactTiming : {false, true}) {
    ServiceFigures& figures = exactTiming ? exact : waiting;
    if (!measureCalls(args.plugin, settings, port, exactTiming, std::min(args.iterations, 100),
                      figures) ||
        !measureStatusRun(args.orvdome, args.plugin, settings, port, folder + "/status.trace",
                          exactTiming, runs, figures.statusRun))
      return 1;
  }
  printComparison(waiting, exact);
  return 0;
}
