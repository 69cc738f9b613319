// orvdome: drives an Orv-Dome through the plug-in libOrvDome.so from the command line,
// loading it and calling it as the astronomy application does.
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <optional>

#include "commands.h"
#include "demo.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "orvdome_version.h"
#include "report.h"
#include "serial_port.h"
#include "session_command_line.h"
#include "usage_words.h"

namespace {

using namespace orv::cli;

constexpr const char* kGlobalOptionsHelp =
    "The options of orvdome --help (--port, --settings, --plugin, --trace, --timeout, "
    "--exact-timing, --quiet) may also stand after the command.";

// Subcommands are created here so that each gets the same footer. Setting another footer on the
// result replaces this one, as the settings command does.
CLI::App* command(CLI::App& app, const char* name, const char* description) {
  CLI::App* sub = app.add_subcommand(name, description);
  sub->footer(std::string(kGlobalOptionsHelp) + "\n" + kExitCodesHelp);
  return sub;
}

// CLI11's ranges let NaN through; an azimuth is a plain number from 0 to 360.
const CLI::Validator kAzimuth(
    [](std::string& text) {
      // from_chars must consume the whole text: "90x" stops at the x and is refused, and so is
      // "1e2", because the fixed format takes no exponent. The range test is written as a negated
      // "inside" so that NaN, for which both comparisons are false, is refused too. An empty
      // string returned means the value is valid.
      double value = 0;
      const char* end = text.data() + text.size();
      auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
      if (text.empty() || ec != std::errc() || ptr != end || !(value >= 0 && value <= 360))
        return "'" + text + "' is not an azimuth from 0 to 360 degrees";
      return std::string();
    },
    "0..360");

// CLI11 keeps the reference and writes through it during the parse, so `azimuth` must live until
// then.
void addAzimuth(CLI::App* sub, double& azimuth) {
  sub->add_option("AZ", azimuth, "Azimuth in degrees, 0 to 360")->required()->check(kAzimuth);
}

// A usage error in one line with the program's name, and where to look.
int usageError(const CLI::App& app, const CLI::ParseError& e) {
  // CLI11 raises the same RequiredError for no command and for a word it does not know. The
  // leftover words tell them apart: with "orvdome trun 90" the first one is "trun" and is named in
  // the message; with none left, the message says that a command is required.
  std::string message = orv::host::usageWords(e);
  // "A subcommand is required" also stands for a word that is no command.
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr &&
      message.find("subcommand") != std::string::npos) {
    std::string commands;
    // The filter that accepts everything makes CLI11 list the defined subcommands; without a
    // filter it would list only those parsed.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
      commands += (commands.empty() ? "" : ", ") + sub->get_name();
    message = app.remaining().empty()
                  ? "a command is required (commands: " + commands + ")"
                  : "unknown command '" + app.remaining().front() + "' (commands: " + commands + ")";
  }
  std::cerr << "orvdome: " << message << "\nRun 'orvdome --help' for the commands and options.\n";
  return kExitUsage;
}

}  // namespace

// Works in three stages: describe the options and commands, parse and check the values, then call
// the one command chosen. The parse only fills the locals declared here, which CLI11 holds by
// reference; no command runs from inside it. A new command therefore needs both its description
// and a branch in the list at the end.
int main(int argc, char** argv) {
  CLI::App app{
      "Drives an Orv-Dome through its plug-in libOrvDome.so, loaded and called as the astronomy "
      "application does."};
  app.footer(kExitCodesHelp);
  app.set_version_flag("--version", std::string("orvdome ") + orv::kVersion,
                       "Show the version and exit");
  app.require_subcommand(1);
  // Lets a subcommand pass options it does not know up to the main app, so "orvdome goto 90
  // --quiet" works. Subcommands copy this setting when they are created, so it must come before
  // the first of them.
  app.fallthrough();
  app.get_formatter()->column_width(30);

  HostOptions options;
  CLI::Option* portOption = orv::host::addSessionOptions(app, options).port;
  portOption->description(portOption->get_description() + " (see the port command)");
  app.add_option("--timeout", options.timeoutSeconds,
                 "Longest wait for a motion, in seconds; then the dome is stopped")
      ->capture_default_str()
      ->type_name("SECONDS")
      ->check(CLI::Range(1.0, 86400.0));
  app.add_flag("-q,--quiet", options.quiet, "Show no progress, only results and errors");

  // Shared by goto and sync. Exactly one command is accepted per run, so they cannot overwrite
  // each other's value.
  double azimuth = 0;
  std::optional<MotionKind> motion;
  auto addMotion = [&](const char* name, const char* description, MotionKind kind) {
    CLI::App* sub = command(app, name, description);
    // `kind` is copied because the callback runs during the parse, after addMotion has returned;
    // `motion` is a local of main and still exists then.
    sub->callback([&motion, kind] { motion = kind; });
    return sub;
  };
  CLI::App* info = command(app, "info", "Show the plug-in, the driver and the stored port");
  CLI::App* status =
      command(app, "status", "Link and show the firmware, the azimuth and the shutter");
  CLI::App* watch = command(
      app, "watch", "Link and show the position and the shutter until Ctrl-C (which exits 0)");
  double interval = 1;
  // 0 stands for no limit, so giving "--for 0" is the same as leaving the option out.
  double duration = 0;
  watch->add_option("--interval", interval, "Seconds between readings")
      ->capture_default_str()
      ->check(CLI::Range(0.1, 3600.0));
  watch->add_option("--for", duration, "Stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  addAzimuth(addMotion("goto", "Turn the dome to an azimuth", MotionKind::Goto), azimuth);
  CLI::App* sync = command(app, "sync", "Tell the controller the dome stands at an azimuth");
  addAzimuth(sync, azimuth);
  addMotion("home", "Find the home position", MotionKind::FindHome);
  addMotion("park", "Park the dome", MotionKind::Park);
  addMotion("unpark", "Unpark the dome", MotionKind::Unpark);
  addMotion("open", "Open the shutter", MotionKind::Open);
  addMotion("close", "Close the shutter", MotionKind::Close);
  CLI::App* abort = command(app, "abort",
                           "Stop whatever the dome is doing, also a motion that another orvdome "
                           "runs");
  CLI::App* port = command(app, "port", "Show the stored port, or store NAME as the port");
  std::string portName;
  // The option is kept because its count, not the text, tells "port" (show) from "port NAME"
  // (store).
  CLI::Option* portArg =
      port->add_option("NAME", portName, "A device such as /dev/ttyUSB0, or TCP:HOST:PORT");
  CLI::App* settings =
      command(app, "settings",
              "Show the plug-in's settings dialog; with --set, change controls and press OK");
  std::vector<std::string> sets;
  bool noLink = false;
  std::vector<std::string> presses;
  // With extra arguments off, each --set takes exactly one value, so two changes are written
  // "--set A=1 --set B=2". Otherwise the vector option would also take the words that follow.
  settings
      ->add_option("--set", sets,
                   "CONTROL=VALUE, e.g. homePosition=12.5 or homeOnPark=1 (several allowed); "
                   "then OK is pressed")
      ->type_name("CONTROL=VALUE")
      ->allow_extra_args(false);
  settings
      ->add_option("--press", presses,
                   "Press a button of the dialog (its object name or caption, e.g. Calibrate, "
                   "\"Set PAN ID\", \"Apply network settings\") after the changes, and wait "
                   "as the dialog does (several allowed)")
      ->type_name("BUTTON")
      ->allow_extra_args(false);
  // The names that OK applies come from the host code, so the help follows that list. The names
  // for the two buttons are written out below and must be kept in step by hand.
  const std::string appliedOnOk = orv::host::controlsAppliedOnOkText();
  // Replaces the footer that command() set, so the global options and the exit codes are appended
  // again.
  settings->footer(
      "Controls that OK applies: " + appliedOnOk +
      ". The PAN ID (panID) is applied by \"Set PAN ID\" (pushButton_2), the network settings "
      "(checkBox_2, IPAddress, SubnetMask, GatewayIP) by \"Apply network settings\" "
      "(pushButton_5). Each control takes what the dialog lets a user enter: its range, its "
      "list's entries (number or text), check boxes 1 or 0. orvdome settings lists them.\n" +
      std::string(kGlobalOptionsHelp) + "\n" + kExitCodesHelp);
  settings->add_flag("--no-link", noLink,
                     "Open the dialog without linking (only the stored options can change)");
  CLI::App* report = command(app, "report",
                            "Gather what a bug report needs into one text file: the versions, "
                            "info, the settings (nothing secret), a status reading with its "
                            "trace, the system");
  // Stays empty when FILE is not given, and is passed on that way to commandReport.
  std::string reportFile;
  report->add_option("FILE", reportFile,
                     "The report's file, overwritten (default: orvdome-report-DATE-TIME.txt "
                     "here); - for standard output");
  CLI::App* demo = command(app, "demo",
                           "Run a simulated night: the simulator, a temporary settings file, "
                           "and every dome operation in turn");
  DemoOptions demoOptions;
  demo->add_option("--time-scale", demoOptions.timeScale, "Simulated seconds per real second")
      ->capture_default_str()
      ->check(CLI::Range(1.0, 1000.0));
  demo->add_flag("--tcp", demoOptions.tcp, "Serve the simulator over TCP instead of a pty");
  demo->add_flag("--verbose", demoOptions.verbose, "Show the simulator's log");

  try {
    // The help and version requests are exceptions derived from ParseError, so their handlers must
    // stand before the general one; otherwise --help would be reported as a usage error. For them,
    // exit() prints the text and returns 0.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(app, e);
  }

  // An argument given as "" has a count of 1 and would otherwise reach commandPort as a name to
  // store.
  if (portArg->count() > 0 && portName.empty()) {
    std::cerr << "orvdome: port: the name must not be empty\n";
    return kExitUsage;
  }
  // A network name that cannot be linked to is a bad value, refused before anything is sent.
  for (const auto& [where, name] :
       {std::pair<const char*, const std::string*>{"--port", &options.portOverride},
        {"port", &portName}}) {
    if (const std::string problem = orv::host::tcpNameProblem(*name); !problem.empty()) {
      std::cerr << "orvdome: " << where << ": " << problem << "\n";
      return kExitUsage;
    }
  }

  // True only for a run that is to change something: "port NAME", or settings with at least one
  // --set or --press. A plain "port" or "settings" leaves it false. It must be set before the
  // options are handed to a command.
  options.storesSettings = (port->parsed() && portArg->count() > 0) ||
                           (settings->parsed() && (!sets.empty() || !presses.empty()));
  // Installed after the parse, so help and usage errors run with the default signal handling, and
  // before any command, since the waits in a motion depend on the flag the handler sets.
  installInterruptHandler();
  // Covers the commands made by addMotion. The azimuth is passed for each of them, but only goto
  // can have set it; "goto 90" arrives as Goto with 90, "park" as Park with 0.
  if (motion) return commandMotion(options, *motion, azimuth);
  if (info->parsed()) return commandInfo(options);
  if (status->parsed()) return commandStatus(options);
  if (watch->parsed()) return commandWatch(options, interval, duration);
  if (sync->parsed()) return commandSync(options, azimuth);
  if (abort->parsed()) return commandAbort(options);
  if (port->parsed())
    return commandPort(options,
                       portArg->count() ? std::optional<std::string>(portName) : std::nullopt);
  if (settings->parsed()) return commandSettings(options, sets, presses, !noLink);
  if (report->parsed()) return commandReport(options, reportFile);
  if (demo->parsed()) return commandDemo(options, demoOptions);
  // One command is required and each one defined above has its branch, so this is reached only if
  // a command is added without one.
  return kExitUsage;
}
