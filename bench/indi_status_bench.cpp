// What one status reading of the INDI driver costs: the plug-in's settings dialog run as a
// script (fill, one timer tick, Cancel), against the simulator on a pseudo-terminal; and how
// long a client's command sent while a reading runs on the driver's worker waits for it to
// give way, with the command sent at points spread over the reading. It prints tables; it is
// not a timed test.
//
//   orvdome_indi_status_bench [--readings N] [--plugin PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "scratch_folder.h"
#include "plugin_dome.h"
#include "sim/simulator.h"
#include "status_worker.h"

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

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

struct Waits {
  double meanWaitMs = 0;
  double maxWaitMs = 0;
  double meanDoneMs = 0;
  double maxDoneMs = 0;
  int cut = 0;  // readings that gave way (the others had ended before the command came)
};

// As the driver's handlers do: the command holds commandFirst, waits for the reading on the
// worker, then calls the plug-in (an abort: one exchange the controller answers at once).
Waits measureCommands(orv::indi::PluginDome& dome, int commands, double readingMs) {
  Waits w;
  for (int i = 0; i < commands; ++i) {
    orv::indi::StatusWorker worker;
    worker.start(dome);
    const double into = readingMs * (i + 0.5) / commands;
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(into));
    const auto sent = std::chrono::steady_clock::now();
    const orv::indi::CommandGate::Waiting first = dome.commandFirst();
    const auto reading = worker.wait();
    const double waited = millisecondsSince(sent);
    dome.session().abort();
    const double done = millisecondsSince(sent);
    if (reading && reading->code == orv::indi::kStatusGaveWay) ++w.cut;
    w.meanWaitMs += waited / commands;
    w.meanDoneMs += done / commands;
    w.maxWaitMs = std::max(w.maxWaitMs, waited);
    w.maxDoneMs = std::max(w.maxDoneMs, done);
  }
  return w;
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
  struct Row {
    const char* what;
    bool radio;
    bool shutter;
    Figures reading;
    Waits waits;
  };
  Row rows[] = {
      {"answering, with a shutter unit", true, true, {}, {}},
      {"shutter unit's radio silent", false, true, {}, {}},
      {"no shutter unit", true, false, {}, {}},
  };
  for (Row& row : rows) {
    simulator.setRadio(row.radio);
    simulator.setShutterPresent(row.shutter);
    row.reading = measure(*dome, readings);
    std::printf("%-36s %9.1f %9.0f %9.0f\n", row.what, row.reading.requests, row.reading.meanMs,
                row.reading.maxMs);
    row.waits = measureCommands(*dome, readings, row.reading.meanMs);
  }
  std::printf(
      "\nA client's command (an abort) sent while a reading runs on the worker, %d times at\n"
      "points spread over the reading: how long until the plug-in is free for it, and until\n"
      "the command is done.\n\n",
      readings);
  std::printf("%-36s %9s %9s %9s %9s %9s\n", "controller", "gave way", "wait ms", "max ms",
              "done ms", "max ms");
  for (const Row& row : rows)
    std::printf("%-36s %5d/%-3d %9.0f %9.0f %9.0f %9.0f\n", row.what, row.waits.cut, readings,
                row.waits.meanWaitMs, row.waits.maxWaitMs, row.waits.meanDoneMs,
                row.waits.maxDoneMs);
  dome->session().unlink();
  return 0;
}
