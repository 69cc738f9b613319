// What each host operation costs through the loaded plug-in, against the simulator on a
// pseudo-terminal: requests sent (counted on the serial service the plug-in is given), wall
// and CPU time of the calling thread, and the plug-in's resident memory.
//
//   orvdome_bench [--iterations N] [--time-scale X] [--plugin PATH]
#include <sys/resource.h>
#include <unistd.h>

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

#include "scratch_folder.h"
#include "dome_session.h"
#include "ini_settings.h"
#include "settings_keys.h"
#include "sim/simulator.h"

namespace {

constexpr int kLineBaud = 115200;
constexpr double kReplyLatencyMs = 2.0;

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

struct Arguments {
  int iterations = 200;
  double timeScale = 50;
  std::string plugin = ORVDOME_PLUGIN_PATH;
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
    std::cerr << "usage: orvdome_bench [--iterations N] [--time-scale X] [--plugin PATH]\n";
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
  std::string error;
  auto session = orv::host::DomeSession::open(std::move(options), error);
  if (!session) {
    std::cerr << "orvdome_bench: " << error << "\n";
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
  std::printf("  wall time per exchange  %8s ms   (the transport polls for a reply every 25 ms)\n",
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
  return 0;
}
