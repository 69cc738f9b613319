// What one status reading of the INDI driver costs: the plug-in's settings dialog run as a
// script (fill, one timer tick, Cancel), against the simulator on a pseudo-terminal paced as
// a 115200 baud line, with both serial services (waiting for each reply, and answering at
// once as the application's own does) beside the line's limit; and how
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

constexpr int kLineBaud = 115200;
constexpr double kReplyLatencyMs = 2.0;
constexpr double kByteMs = 10.0 * 1000.0 / kLineBaud;  // 8N1

struct Figures {
  double requests = 0;
  double bytes = 0;
  double meanMs = 0;
  double maxMs = 0;
  double limitMs = 0;  // every byte's time and the controller's answer to each request
};

Figures measure(orv::indi::PluginDome& dome, int readings) {
  Figures f;
  std::vector<double> times;
  const orv::host::ObservedSerial& serial = dome.session().serial();
  for (int i = 0; i < readings; ++i) {
    orv::indi::DomeStatus status;
    const orv::host::SerialCounts before = serial.counts();
    dome.readStatus(status);
    const orv::host::SerialCounts made = serial.counts().since(before);
    const auto cost = dome.lastStatusCost();
    const double bytes = static_cast<double>(made.bytesWritten + made.bytesRead);
    f.requests += static_cast<double>(cost.requests) / readings;
    f.bytes += bytes / readings;
    f.limitMs +=
        (bytes * kByteMs + static_cast<double>(made.answered) * kReplyLatencyMs) / readings;
    times.push_back(cost.milliseconds);
  }
  for (double t : times) f.meanMs += t / readings;
  if (!times.empty()) f.maxMs = *std::max_element(times.begin(), times.end());
  return f;
}

void setExactTiming(orv::indi::PluginDome& dome, bool exact) {
  if (orv::host::SerialPort* port = dome.session().port()) port->setExactTiming(exact);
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
  // A line like the real one: no reply is there at the plug-in's first look.
  simOptions.lineBaud = kLineBaud;
  simOptions.replyLatencyMs = kReplyLatencyMs;
  orv::sim::Simulator simulator(simOptions);
  const std::string port = simulator.start();

  orv::indi::PluginDome::Options options;
  options.pluginPath = plugin;
  options.settingsPath = folder + "/settings.ini";
  auto [dome, loaded] = orv::indi::PluginDome::load(std::move(options));
  if (!loaded.ok()) {
    std::cerr << "orvdome_indi_status_bench: " << loaded.words << "\n";
    return 1;
  }
  if (const orv::host::Result link = dome->link(port); !link.ok()) {
    std::cerr << "orvdome_indi_status_bench: " << link.words << "\n";
    return 1;
  }

  std::printf("One status reading of indi_orvdome (the settings dialog: fill, one tick, Cancel)\n");
  std::printf("against the simulator on %s (line %d baud, reply latency %.1f ms), %d readings\n",
              port.c_str(), kLineBaud, kReplyLatencyMs, readings);
  std::printf(
      "each, waiting for each reply (the default) and answering at once (the application's\n"
      "timing), beside the line's limit; ratio: waiting to the limit:\n\n");
  std::printf("%-32s %8s %6s %9s %8s %9s %9s %7s\n", "controller", "requests", "bytes", "waiting",
              "max ms", "at once", "limit ms", "ratio");
  struct Row {
    const char* what;
    bool radio;
    bool shutter;
    Figures reading;
    Figures atOnce;
    Waits waits;
  };
  Row rows[] = {
      {"answering, with a shutter unit", true, true, {}, {}, {}},
      {"shutter unit's radio silent", false, true, {}, {}, {}},
      {"no shutter unit", true, false, {}, {}, {}},
  };
  for (Row& row : rows) {
    simulator.setRadio(row.radio);
    simulator.setShutterPresent(row.shutter);
    setExactTiming(*dome, true);
    row.atOnce = measure(*dome, readings);
    setExactTiming(*dome, false);
    row.reading = measure(*dome, readings);
    const Figures& r = row.reading;
    std::printf("%-32s %8.1f %6.0f %9.1f %8.1f %9.1f %9.1f %6.2fx\n", row.what, r.requests, r.bytes,
                r.meanMs, r.maxMs, row.atOnce.meanMs, r.limitMs,
                r.limitMs > 0 ? r.meanMs / r.limitMs : 0.0);
    row.waits = measureCommands(*dome, readings, row.reading.meanMs);
  }
  std::printf(
      "\nA client's command (an abort) sent while a reading runs on the worker, %d times at\n"
      "points spread over the reading: how long until the plug-in is free for it, and until\n"
      "the command is done.\n\n",
      readings);
  std::printf("%-32s %9s %9s %9s %9s %9s\n", "controller", "gave way", "wait ms", "max ms",
              "done ms", "max ms");
  for (const Row& row : rows)
    std::printf("%-32s %5d/%-3d %9.1f %9.1f %9.1f %9.1f\n", row.what, row.waits.cut, readings,
                row.waits.meanWaitMs, row.waits.maxWaitMs, row.waits.meanDoneMs,
                row.waits.maxDoneMs);
  dome->session().unlink();
  return 0;
}
