/*
 * Runs a fixed list of dome operations against a simulator that it starts itself, and times each
 * one. commandDemo makes the temporary folder, the simulator and the session in that order, then
 * hands the session to nightSteps, which returns named closures without running them. runSteps
 * calls these one by one, keeps each StepOutcome and stops at the first failure. The motions and
 * the sync report through one shared ProgressView. The failed step's exit code, or kExitOk,
 * becomes the command's own.
 */
#include "demo.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "motion.h"
#include "sim/simulator.h"
#include "temporary_folder.h"

namespace orv::cli {
namespace {

// One entry of the night. `run` does nothing until runSteps calls it, so the whole list can be
// built before the link exists.
struct Step {
  std::string name;
  std::function<StepOutcome()> run;
};

// `planned` is the length of the full list and `done` holds the steps that ran, the failed one
// included. The name column is as wide as the longest name plus two: "find home" has 9 letters and
// gives 11.
void printSummary(const std::vector<std::pair<std::string, StepOutcome>>& done,
                  std::size_t planned) {
  std::cout << "\nSummary\n";
  std::size_t width = 4;
  for (const auto& [name, outcome] : done) width = std::max(width, name.size());
  double total = 0;
  for (const auto& [name, outcome] : done) {
    total += outcome.seconds;
    std::cout << "  " << std::left << std::setw(static_cast<int>(width) + 2) << name << std::right
              << std::setw(6) << fixed(outcome.seconds, 1) << " s  "
              << (outcome.exitCode == kExitOk ? "ok" : outcome.words) << "\n";
  }
  // The sizes are unsigned, so the subtraction needs this test. A failure in "open", the third of
  // ten steps, prints 7 more steps not run.
  if (done.size() < planned)
    std::cout << "  (" << planned - done.size() << " more steps not run)\n";
  std::cout << "  " << std::left << std::setw(static_cast<int>(width) + 2) << "total" << std::right
            << std::setw(6) << fixed(total, 1) << " s\n";
}

// Seconds since `start`.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The night the demo runs: link, unpark, open, two gotos, a sync, homing, close, park, unlink.
std::vector<Step> nightSteps(Session& session, const HostOptions& options, const std::string& port,
                             ProgressView& view) {
  // `port` is copied into the closure, but the session, the options and the view are held by
  // reference in these closures, so they must outlive the returned list.
  auto linkStep = [&session, &options, port]() {
    const auto start = std::chrono::steady_clock::now();
    std::ostringstream why;
    const int code = session.link(why);
    const double seconds = since(start);
    if (code != kExitOk) std::cerr << why.str();
    // Called after `seconds` was taken, so this call does not count in the link time.
    if (code == kExitOk) session.session().shutter();
    if (!options.quiet && code == kExitOk) std::cout << "link: linked to " << port << "\n";
    return StepOutcome{code, 0, code == kExitOk ? "linked" : why.str(), seconds};
  };
  // Builds a step rather than running it: the kind and the azimuth are copied into the inner
  // closure. Kinds without a target leave the azimuth at 0.
  auto motion = [&session, &view](host::MotionKind kind, double azimuth = 0) {
    return [&session, &view, kind, azimuth]() { return runMotion(session, kind, azimuth, view); };
  };
  auto sync = [&session, &view]() {
    // The position is read when the step runs, not when the list is built, so the sync uses the
    // azimuth reported after the goto to 270.
    double az = 0, el = 0;
    session.session().position(az, el);
    return runSync(session, az, view);
  };
  auto unlinkStep = [&session, &options]() {
    const auto start = std::chrono::steady_clock::now();
    session.unlink();
    const double seconds = since(start);
    if (!options.quiet) std::cout << "unlink: done\n";
    return StepOutcome{kExitOk, 0, "unlinked", seconds};
  };
  return {
      {"link", linkStep},
      {"unpark", motion(host::MotionKind::Unpark)},
      {"open", motion(host::MotionKind::Open)},
      {"goto 90", motion(host::MotionKind::Goto, 90)},
      {"goto 270", motion(host::MotionKind::Goto, 270)},
      {"sync", sync},
      {"find home", motion(host::MotionKind::FindHome)},
      {"close", motion(host::MotionKind::Close)},
      {"park", motion(host::MotionKind::Park)},
      {"unlink", unlinkStep},
  };
}

// Runs the steps until one fails, then prints the summary: the failed step's exit code.
int runSteps(const std::vector<Step>& steps) {
  std::vector<std::pair<std::string, StepOutcome>> done;
  int exitCode = kExitOk;
  for (const Step& step : steps) {
    StepOutcome outcome = step.run();
    // Recorded before the exit code is tested, so that the failed step appears in the summary with
    // its words and its time.
    done.emplace_back(step.name, outcome);
    if (outcome.exitCode != kExitOk) {
      exitCode = outcome.exitCode;
      break;
    }
  }
  printSummary(done, steps.size());
  return exitCode;
}

}  // namespace

// The order of the locals matters: they are destroyed in reverse, so the session goes before the
// simulator it talks to, and the temporary folder goes last, after everything that uses its
// settings file.
int commandDemo(const HostOptions& base, const DemoOptions& demo) {
  host::TemporaryFolder folder("orvdome-demo");
  if (folder.path().empty()) {
    std::cerr << "orvdome: demo: cannot make a temporary folder\n";
    return kExitSetup;
  }
  sim::Options simOptions;
  simOptions.link = demo.tcp ? sim::Options::Link::Tcp : sim::Options::Link::Pty;
  simOptions.timeScale = demo.timeScale;
  simOptions.verbose = demo.verbose;  // every request and reply in the simulator's log
  // An empty function takes the log lines and drops them, which keeps them out of the progress
  // output.
  if (!demo.verbose) simOptions.log = [](const std::string&) {};
  sim::Simulator simulator(simOptions);
  std::string port;
  try {
    port = simulator.start();
  } catch (const std::exception& e) {
    std::cerr << "orvdome: demo: the simulator cannot start: " << e.what() << "\n";
    return kExitSetup;
  }

  // Works on a copy, so the caller's quiet flag and time-out still hold while the settings path
  // and the port are replaced. Both must be replaced before Session::open, which gets these
  // options.
  HostOptions options = base;
  options.settingsPath = folder.file("settings.ini");
  options.portOverride.clear();
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  // The demo's settings are its own: store the simulator's port as a user would.
  if (const host::Result stored = session->session().storePortName(port); !stored.ok()) {
    std::cerr << "orvdome: demo: " << stored.words << "\n";
    return kExitSetup;
  }
  if (!options.quiet)
    std::cout << "Simulated controller on " << port << ", time x" << fixed(demo.timeScale, 0)
              << "; settings in a temporary file\n";

  ProgressView view = standardView(options);
  const int outcome = runSteps(nightSteps(*session, options, port, view));
  // Needed when a step failed, because the list's own unlink step was then skipped. After a full
  // night it is a second call.
  session->unlink();
  return outcome;
}

}  // namespace orv::cli
