// How soon the dome front's link watch sees a controller that fell silent, and how soon it
// links again once the controller answers: the loaded plug-in against the simulator on a
// pseudo-terminal, the watch looked at every `--look-ms` as a host's poll cycle would, with
// a position read in each cycle as the hosts make one.
//
//   orvdome_link_watch_bench [--rounds N] [--look-ms MS] [--plugin PATH]
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "dome_session.h"
#include "link_watch.h"
#include "scratch_folder.h"
#include "sim/simulator.h"

namespace {

using orv::host::LinkWatch;

struct Arguments {
  int rounds = 3;
  int lookMs = 500;
  std::string plugin = ORVDOME_PLUGIN_PATH;
};

bool parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--rounds") == 0 && hasValue) {
      args.rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--look-ms") == 0 && hasValue) {
      args.lookMs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--plugin") == 0 && hasValue) {
      args.plugin = argv[++i];
    } else {
      return false;
    }
  }
  return args.rounds > 0 && args.lookMs > 0;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Host cycles from `start` until the watch is in `state`, bounded by `limit` seconds: the
// seconds it took, or empty.
std::optional<double> cyclesUntil(orv::host::DomeSession& session, LinkWatch& watch,
                                  LinkWatch::State state, int lookMs, double limit,
                                  std::chrono::steady_clock::time_point start) {
  while (seconds(start) < limit) {
    if (session.linked()) {
      double az = 0, el = 0;
      session.position(az, el);
    }
    watch.check();
    if (watch.state() == state) return seconds(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(lookMs));
  }
  return std::nullopt;
}

std::string shown(const std::optional<double>& value) {
  return value ? orv::host::fixed(*value, 2) + " s" : std::string("not within the bound");
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::cerr << "usage: orvdome_link_watch_bench [--rounds N] [--look-ms MS] [--plugin PATH]\n";
    return 1;
  }
  std::optional<orv::test::ScratchFolder> scratch;
  try {
    scratch.emplace("orvdome-bench");
  } catch (const std::system_error& e) {
    std::cerr << "orvdome_link_watch_bench: " << e.what() << "\n";
    return 1;
  }
  orv::sim::Options simOptions;
  simOptions.timeScale = 20;
  simOptions.log = [](const std::string&) {};
  orv::sim::Simulator simulator(simOptions);
  orv::host::SessionOptions options;
  options.pluginPath = args.plugin;
  options.settingsPath = (scratch->path() / "settings.ini").string();
  options.portOverride = simulator.start();
  auto [session, opened] = orv::host::DomeSession::open(std::move(options));
  if (!opened.ok()) {
    std::cerr << "orvdome_link_watch_bench: " << opened.words << "\n";
    return 1;
  }
  LinkWatch watch(*session);
  if (const orv::host::Result link = watch.link(); !link.ok()) {
    std::cerr << "orvdome_link_watch_bench: " << link.words << "\n";
    return 1;
  }
  std::cout << "Link watch: lost after " << orv::host::fixed(LinkWatch::kLostAfterSeconds, 0)
            << " s without a byte, tried again every "
            << orv::host::fixed(LinkWatch::kRelinkEverySeconds, 0) << " s; a look every "
            << args.lookMs << " ms\n\n";
  std::cout << "round  told lost  unlinked  linked again after the controller answers\n";
  std::chrono::steady_clock::time_point silentSince;
  std::optional<double> told;
  watch.onLost([&](const std::string&) { told = seconds(silentSince); });
  int failed = 0;
  for (int round = 1; round <= args.rounds; ++round) {
    told.reset();
    simulator.setFault("silence", "1");
    silentSince = std::chrono::steady_clock::now();
    const std::optional<double> lost =
        cyclesUntil(*session, watch, LinkWatch::State::Lost, args.lookMs, 30, silentSince);
    simulator.clearFaults();
    const auto answering = std::chrono::steady_clock::now();
    const std::optional<double> again =
        cyclesUntil(*session, watch, LinkWatch::State::Linked, args.lookMs, 30, answering);
    if (!lost || !again) ++failed;
    std::cout << "  " << round << "    " << shown(told) << "     " << shown(lost) << "    "
              << shown(again) << "\n";
  }
  return failed == 0 ? 0 : 1;
}
