// orvdome-sim: a simulated Orv-Dome controller for testing hosts and the plug-in without
// hardware. The first line on standard output is the port name to give the plug-in.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvdome_version.h"
#include "sim/control_client.h"
#include "sim/simulator.h"
#include "sim/text.h"
#include "usage_words.h"

namespace {

// Carries a stop request from the signal handler, which writes to [1], to the simulator, which is
// given [0] as its stopFd. Both stay -1 until main creates the pipe.
int stopPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions, and write is one of them. The result
// is ignored on purpose: the pipe is non-blocking, and if it is full it already holds a stop byte.
extern "C" void onStopSignal(int) {
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(stopPipe[1], &byte, 1);
}

// The control commands, for --help: what a test or a person changes in the running world.
const char kControlCommands[] = R"(Control commands, one a line on standard input or the --control socket, each answered with
one line starting "ok" or "error":
  rain on|off                      rain on the sensor (rain starting runs the rain action)
  battery dome|shutter V           a battery's voltage, 0 to 30
  cutoff dome|shutter V            a battery's cut-off
  shutter present|absent           the shutter unit comes or goes
  shutter open|closed              puts the shutter there at once
  radio drop|restore               the shutter's radio link
  az DEG, home DEG, park DEG       the azimuth (at once), the home and park azimuths
  fault NAME VALUE                 one fault, e.g. fault garbage 0.1, fault silence 3x
  faults, faults off               the faults in effect; clear them all
  time-scale X                     simulated seconds per real second
  state                            the world in one line of key=value pairs
  help, quit                       the commands; end the simulator

From another terminal, without any other program:
  orvdome-sim --control sim.sock &
  orvdome-sim --send sim.sock rain on
--send exits 0 on an "ok" answer, 3 on an "error" answer, 2 when the simulator cannot be
reached or does not answer within 5 s.)";

// Exit codes of --send, as the hosts use them: the link could not be made, the command failed.
constexpr int kSendUnreachable = 2;
constexpr int kSendRefused = 3;
constexpr int kSendTimeoutMs = 5000;

// The first word is the socket's path and the rest are joined with single spaces: "sim.sock",
// "rain", "on" sends "rain on" to sim.sock. The list must not be empty, since front() is read
// without a check.
int sendCommand(const std::vector<std::string>& words) {
  std::string command;
  for (std::size_t i = 1; i < words.size(); ++i) command += (i > 1 ? " " : "") + words[i];
  const orv::sim::SendOutcome outcome =
      orv::sim::sendControlCommand(words.front(), command, kSendTimeoutMs);
  switch (outcome.kind) {
    case orv::sim::SendOutcome::Kind::Answered:
      std::cout << outcome.text << "\n";
      return 0;
    case orv::sim::SendOutcome::Kind::Refused:
      // A refusal is still the simulator's answer, so it goes to standard output like a success
      // and only the exit code differs. Standard error is kept for the case without an answer.
      std::cout << outcome.text << "\n";
      return kSendRefused;
    case orv::sim::SendOutcome::Kind::Unreachable:
      break;
  }
  std::cerr << "orvdome-sim: " << outcome.text << "\n";
  return kSendUnreachable;
}

}  // namespace

// CLI11's ranges let NaN through; azimuths must be plain finite numbers.
const CLI::Validator kFinite(
    [](std::string& text) {
      // A CLI11 validator returns an empty string to accept the text and a message to refuse it.
      double value = 0;
      return orv::sim::parseDecimal(text, value) ? std::string() : "must be a finite number";
    },
    "DEGREES");

// A descriptor 0, 1 or 2 left closed by the parent would be handed out again by the next
// open and then taken for standard input or output: fill the gaps with /dev/null.
void fillStandardDescriptors() {
  // The order from 0 upwards matters. open returns the lowest free number, so once the lower ones
  // are filled, a closed 2 is normally filled by open itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      // When open has landed on the gap itself, the descriptor has to stay open; closing it would
      // bring the gap back.
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  }
}

int main(int argc, char** argv) {
  // This has to run before anything else opens a descriptor, such as the pipe below, which could
  // otherwise land on 0, 1 or 2.
  fillStandardDescriptors();
  orv::sim::Options options;
  // A reference into options, so what the command line sets here reaches the simulator with the
  // rest of the options.
  orv::sim::WorldConfig& world = options.world;
  CLI::App app{
      "Simulated Orv-Dome controller with its shutter unit. Prints the port name as its first "
      "line on standard output, then answers control commands read on standard input "
      "(try 'help')."};
  app.get_formatter()->column_width(32);
  app.footer(kControlCommands);
  app.set_version_flag("--version", std::string("orvdome-sim ") + orv::kVersion,
                       "Show the version and exit");

  int listenPort = 0;
  // The value may be left out: a bare --listen reads as port 0, and the system picks a free port.
  // Whether the option was given at all is asked later through its count.
  auto* listen = app.add_option("--listen", listenPort,
                                "Serve over TCP instead of a pseudo-terminal; port 0 or none "
                                "picks a free one")
                     ->expected(0, 1)
                     ->default_str("0")
                     ->check(CLI::Range(0, 65535));
  app.add_option("--bind", options.bindAddress, "IPv4 address to listen on (with --listen)")
      ->capture_default_str();
  app.add_option("--control", options.controlPath,
                 "Also take control commands on this Unix-domain socket");
  app.add_option("--time-scale", options.timeScale,
                 "Simulated seconds per real second (motions run this much faster)")
      ->capture_default_str()
      ->check(CLI::Range(1e-6, 1e6));
  app.add_option("--seed", options.seed, "Seed of the fault injector")->capture_default_str();
  app.add_option("--fault", options.faults,
                 "Faults, e.g. garbage=0.1,split=0.3 (names: silence wrong split gap delay "
                 "garbage overlong reboot radio)");
  app.add_option("--line-rate", options.lineBaud,
                 "Pace the line as a serial line at this baud rate (8N1: 86.8 us a byte at "
                 "115200); 0 sends replies at once")
      ->capture_default_str()
      ->check(CLI::Range(0, 10000000));
  app.add_option("--latency", options.replyLatencyMs,
                 "The controller's time to answer, in ms, before the first reply byte")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 10000.0));
  bool noShutter = false;
  app.add_flag("--no-shutter", noShutter, "Start without a shutter unit");
  // The starting azimuth depends on --park, which may come later on the command line, so parsing
  // only notes that --az was given and the default is filled in afterwards.
  bool azGiven = false;
  app.add_option("--az", world.rotator.azimuth, "Initial azimuth (default: the park azimuth)")
      ->check(kFinite)
      ->each([&azGiven](const std::string&) { azGiven = true; });
  app.add_option("--home", world.rotator.homeAz, "Home azimuth (the home sensor's place)")
      ->capture_default_str()
      ->check(kFinite);
  app.add_option("--park", world.rotator.parkAz, "Park azimuth")
      ->capture_default_str()
      ->check(kFinite);
  app.add_option("--steps-per-rev", world.rotator.stepsPerRev,
                 "Steps per revolution the controller starts with")
      ->capture_default_str()
      ->check(CLI::Range(1, 10000000));
  app.add_option("--measured-steps", world.rotator.measuredStepsPerRev,
                 "Steps one turn really takes, found by a calibration (default: as "
                 "--steps-per-rev)")
      ->check(CLI::Range(1, 10000000));
  app.add_flag("--rain", world.raining, "Start with rain on the sensor");
  app.add_option("--rain-action", world.rainAction,
                 "0 nothing, 1 close the shutter when rain starts, 2 also park")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
  bool shutterOpen = false;
  app.add_flag("--shutter-open", shutterOpen, "Start with the shutter open");
  app.add_option("--firmware", world.firmware, "Controller firmware text for v#")
      ->capture_default_str();
  app.add_option("--shutter-firmware", world.shutter.firmware, "Shutter firmware text for V#")
      ->capture_default_str();
  app.add_flag("--verbose", options.verbose, "Log every request and reply on standard error");
  // The negative number given to expected below means at least two values: the socket's path and
  // one or more words of the command.
  std::vector<std::string> send;
  app.add_option("--send", send,
                 "Send one control command to the simulator listening on the control socket "
                 "SOCKET, print its answer and exit (e.g. --send sim.sock rain on)")
      ->type_name("SOCKET COMMAND")
      ->expected(-2);
  // CLI11 also throws for --help and --version. reportUsage tells them from real errors by their
  // exit code, prints them and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return orv::host::reportUsage(app, e, "orvdome-sim");
  }
  // Sending ends here, before a pipe, a signal handler or a simulator is set up, so this process
  // acts purely as a client.
  if (!send.empty()) return sendCommand(send);

  // With --park 90 and no --az the dome starts at 90; with --az 10 as well it starts at 10.
  if (!azGiven) world.rotator.azimuth = world.rotator.parkAz;
  world.shutter.present = !noShutter;
  world.shutter.open = shutterOpen;
  // The count decides and not the port number, because 0 is a valid request for any free port.
  if (listen->count() > 0) {
    options.link = orv::sim::Options::Link::Tcp;
    options.port = listenPort;
  }
  // '#' ends a reply on the wire, so one inside a firmware text would cut that reply short for the
  // host.
  for (const std::string* text : {&world.firmware, &world.shutter.firmware}) {
    if (text->size() > 200 || text->find('#') != std::string::npos) {
      std::cerr << "orvdome-sim: a firmware text holds at most 200 characters and no '#'\n";
      return orv::host::kUsageExitCode;
    }
  }

  // The pipe has to exist before the handlers are installed, or an early signal would write to
  // descriptor -1 and be lost. O_NONBLOCK keeps the handler from hanging on a full pipe.
  if (pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("orvdome-sim: pipe");
    return 1;
  }
  // The braces zero the flags too, so SA_RESTART is off and a blocking call that a signal
  // interrupts can fail with EINTR.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a peer that has gone then fails with EPIPE instead of ending the whole process.
  std::signal(SIGPIPE, SIG_IGN);
  // Started with '&' from an interactive shell, the simulator must keep serving: a job in the
  // background of its terminal is never stopped for reading it or writing to it.
  std::signal(SIGTTIN, SIG_IGN);
  std::signal(SIGTTOU, SIG_IGN);

  options.controlStdin = true;
  options.announce = true;
  // The simulator gets the read end only; the write end stays with the handler, for SIGINT and
  // SIGTERM alike.
  options.stopFd = stopPipe[0];
  orv::sim::Simulator simulator(options);
  try {
    // A failed start arrives as an exception and becomes one line on standard error and exit code
    // 1, without reaching wait or stop.
    simulator.start();
  } catch (const std::exception& e) {
    std::cerr << "orvdome-sim: " << e.what() << "\n";
    return 1;
  }
  simulator.wait();
  // stop comes only after wait has returned, and an end reached this way exits with 0, also when a
  // signal asked for it.
  simulator.stop();
  return 0;
}
