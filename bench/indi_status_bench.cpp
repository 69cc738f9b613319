// What one status reading of the INDI driver costs: the plug-in's settings dialog run as a
// script (fill, one timer tick, Cancel), against the simulator on a pseudo-terminal. While it
// runs the driver answers nothing else, so its wall time is also the longest a client's goto
// or abort waits. It prints a table; it is not a timed test.
//
//   orvdome_indi_status_bench [--readings N] [--plugin PATH]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "scratch_folder.h"
#include "plugin_dome.h"
#include "sim/simulator.h"

namespace {

struct Figures {
  double requests = 0;
  double meanMs = 0;
  double maxMs = 0;
};

Figures measure(orv::indi::PluginDome& dome, int readings) {
  Figures f;
  std::vector<double> times;
  for (int i = 0; i < readings; ++i) {
    orv::indi::DomeStatus status;
    dome.readStatus(status);
    const auto cost = dome.lastStatusCost();
    f.requests += static_cast<double>(cost.requests);
    times.push_back(cost.milliseconds);
  }
  f.requests /= readings;
  for (double t : times) f.meanMs += t / readings;
  f.maxMs = *std::max_element(times.begin(), times.end());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int readings = 20;
  std::string plugin = ORVDOME_PLUGIN_PATH;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--readings") == 0) {
      readings = std::atoi(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--plugin") == 0) {
      plugin = argv[i + 1];
    } else {
      readings = 0;
    }
  }
  if (readings <= 0 || argc % 2 == 0) {
    std::cerr << "usage: orvdome_indi_status_bench [--readings N] [--plugin PATH]\n";
    return 1;
  }
  std::optional<orv::test::ScratchFolder> scratch;
  try {
    scratch.emplace("orvdome-indi-bench");
  } catch (const std::system_error& e) {
    std::cerr << "orvdome_indi_status_bench: " << e.what() << "\n";
    return 1;
  }
  const std::string folder = scratch->path().string();

  orv::sim::Options simOptions;
  simOptions.log = [](const std::string&) {};
  orv::sim::Simulator simulator(simOptions);
  const std::string port = simulator.start();

  orv::indi::PluginDome::Options options;
  options.pluginPath = plugin;
  options.settingsPath = folder + "/settings.ini";
  std::string error;
  auto dome = orv::indi::PluginDome::load(std::move(options), error);
  if (!dome) {
    std::cerr << "orvdome_indi_status_bench: " << error << "\n";
    return 1;
  }
  std::string words;
  if (dome->link(port, words) != 0) {
    std::cerr << "orvdome_indi_status_bench: " << words << "\n";
    return 1;
  }

  std::printf("One status reading of indi_orvdome (the settings dialog: fill, one tick, Cancel)\n");
  std::printf("against the simulator on %s, %d readings each:\n\n", port.c_str(), readings);
  std::printf("%-36s %9s %9s %9s\n", "controller", "requests", "mean ms", "max ms");
  auto row = [&](const char* what) {
    const Figures f = measure(*dome, readings);
    std::printf("%-36s %9.1f %9.0f %9.0f\n", what, f.requests, f.meanMs, f.maxMs);
  };
  row("answering, with a shutter unit");
  simulator.setRadio(false);
  row("shutter unit's radio silent");
  simulator.setRadio(true);
  simulator.setShutterPresent(false);
  row("no shutter unit");
  dome->session().unlink();
  std::printf(
      "\nA goto or abort sent while a reading runs waits for the rest of it: at most the max.\n");
  return 0;
}
