#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <iomanip>
#include <iostream>

#include "basic_services.h"
#include "dialog_channel.h"
#include "exit_codes.h"
#include "ini_settings.h"
#include "interrupt.h"
#include "link_claim.h"
#include "link_watch.h"
#include "result_codes.h"
#include "serial_errors.h"
#include "settings_writes.h"
#include "ui_description.h"

namespace orv::cli {
namespace {

// Links the opened session, runs `body`, unlinks.
template <typename Body>
int linked(Session& session, Body body) {
  int exitCode = session.link(std::cerr);
  if (interrupted()) return kExitInterrupted;
  if (exitCode != kExitOk) return exitCode;
  exitCode = body(session);
  session.unlink();
  return exitCode;
}

// Loads the plug-in, links, runs `body`, unlinks.
template <typename Body>
int withLink(const HostOptions& options, Body body) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  return linked(*session, body);
}

void row(const char* label, const std::string& value) {
  std::cout << std::left << std::setw(11) << label << value << "\n";
}

// The stored port, or that none is stored; with --port the port of this run beside it.
std::string portText(const Session& session) {
  const std::string chosen = session.portName();
  const std::string stored = session.storedPortName();
  if (chosen == stored) return session.storedPortWords();
  if (!session.portStored()) return chosen + " (this run; no port stored)";
  return chosen + " (this run; stored: " + stored + ")";
}

std::string settingsPath(Session& session) {
  host::IniSettings* settings = session.loaded().settings();
  return settings ? settings->path() : std::string();
}

}  // namespace

ProgressView standardView(const HostOptions& options) {
  return ProgressView(std::cout, std::cerr, isatty(STDOUT_FILENO) == 1, options.quiet);
}

int commandInfo(const HostOptions& options) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  const host::DriverTexts texts = session->session().driverTexts();
  row("plug-in", session->loaded().pluginName() + " (" + session->loaded().pluginPath() + ")");
  row("driver", texts.info + ", version " + texts.version);
  row("device", texts.nameLong + " (" + texts.model + ")");
  row("port", portText(*session));
  if (SerialPortParams2Interface* params = session->loaded().serialPortParams())
    row("serial", std::to_string(params->baudRate()) +
                      " baud: what the plug-in reports to the application" +
                      (params->isBaudRateFixed() ? " (fixed)" : "") +
                      "; the line itself runs at 115200 baud, 8N1, the rate the plug-in opens "
                      "the port with");
  row("settings", settingsPath(*session));
  return kExitOk;
}

namespace {

// Whether the exchanges since `before` were answered: the host's serial service sees every
// one, so a reading the plug-in kept from earlier is told from a fresh one.
bool answered(Session& session, const SerialCounts& before) {
  const SerialCounts during = session.serial().counts().since(before);
  return during.requests == 0 || (during.bytesRead > 0 && !host::isSerialError(during.lastFailure));
}

}  // namespace

int commandStatus(const HostOptions& options) {
  return withLink(options, [](Session& session) {
    const std::string firmware = session.session().firmware();
    const host::ShutterState shutter = session.session().shutter();
    double az = 0, el = 0;
    const SerialCounts before = session.serial().counts();
    session.session().position(az, el);
    const bool fresh = answered(session, before);
    row("port", portText(session));
    row("firmware", firmware);
    row("azimuth", fixed(az, 2) + (fresh ? "" : " (stale: no reply from the controller)"));
    row("shutter", host::shutterWords(shutter));
    if (fresh) return kExitOk;
    std::cerr << "orvdome: status: no reply from the controller: the azimuth is the last one "
                 "it gave\n";
    return kExitFailed;
  });
}

int commandWatch(const HostOptions& options, double interval, double duration) {
  return withLink(options, [&](Session& session) {
    host::LinkWatch link(session.session());
    link.adopt();
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    const int intervalMs = static_cast<int>(interval * 1000);
    auto now = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    for (;;) {
      const SerialCounts before = session.serial().counts();
      const host::ShutterState shutter = session.session().shutter();
      double az = 0, el = 0;
      session.session().position(az, el);
      const bool fresh = answered(session, before);
      const double seconds = now();
      // Only a reading from an answered exchange is shown.
      const std::string line =
          fresh ? "az " + fixed(az, 2) + "  shutter " + host::shutterWords(shutter)
                : std::string("no reply from the controller");
      if (terminal) {
        std::cout << "\r\033[K" << line << "  (Ctrl-C ends)" << std::flush;
      } else {
        std::cout << fixed(seconds, 1) << " s  " << line << std::endl;
      }
      if (link.check() && link.state() == host::LinkWatch::State::Lost) {
        if (terminal) std::cout << "\n";
        std::cerr << "orvdome: watch: " << link.words() << "\n";
        return kExitFailed;
      }
      if ((duration > 0 && seconds + interval > duration) || !sleepUnlessInterrupted(intervalMs))
        break;
    }
    if (terminal) std::cout << "\n";
    return kExitOk;
  });
}

int commandMotion(const HostOptions& options, MotionKind kind, double azimuth) {
  return withLink(options, [&](Session& session) {
    session.session().shutter();  // so that the elevation the progress shows is the shutter's own
    ProgressView view = standardView(options);
    return runMotion(session, kind, azimuth, view).exitCode;
  });
}

int commandSync(const HostOptions& options, double azimuth) {
  return withLink(options, [&](Session& session) {
    ProgressView view = standardView(options);
    return runSync(session, azimuth, view).exitCode;
  });
}

namespace {

// How long the holder of the link has to stop the dome and let go of the port.
constexpr int kHolderLetGoMs = 15000;

// The holders asked to stop as Ctrl-C would stop them: one person's runs, which stop the dome
// and end. A server (orvdome-alpaca, indi_orvdome) would end for every client it serves, and
// a program not ours may take SIGINT otherwise: they are told how to stop the dome instead.
bool askedLikeCtrlC(const std::string& program) {
  return program == "orvdome" || program == "orvdome-settings";
}

std::string howToStopIn(const std::string& program) {
  if (program == "orvdome-alpaca")
    return "stop the dome there with its abortslew (the Alpaca client's abort, or PUT "
           "/api/v1/dome/0/abortslew); it is not asked to end, as it serves its clients";
  if (program == "indi_orvdome")
    return "stop the dome there with its DOME_ABORT_MOTION (the INDI client's abort, or "
           "indi_setprop 'Orv-Dome.DOME_ABORT_MOTION.ABORT=On'); it is not asked to end, as it "
           "serves its clients";
  return "stop the dome in that program";
}

// Asks the program that holds the link to `port`, if one does, to stop the dome as Ctrl-C
// would, and waits until it lets go: kExitOk then (also when none holds it), else the exit
// code with the reason told.
int askHolderToStop(const std::string& port, bool quiet) {
  const std::optional<host::LinkHolder> holder = host::linkHolder(port);
  if (!holder || holder->pid == ::getpid()) return kExitOk;
  if (!askedLikeCtrlC(holder->program)) {
    std::cerr << "orvdome: abort: " << host::inUseWords(port, *holder) << ": "
              << howToStopIn(holder->program) << "\n";
    return kExitLinkFailed;
  }
  const std::string who = holder->program + " (process " + std::to_string(holder->pid) + ")";
  if (::kill(holder->pid, SIGINT) != 0) {
    std::cerr << "orvdome: abort: " << who << " holds the link to " << port
              << " and cannot be asked to stop: " << std::strerror(errno) << "\n";
    return kExitLinkFailed;
  }
  if (!quiet) std::cout << "abort: asked " << who << ", linked to " << port << ", to stop\n";
  constexpr int kLookMs = 50;
  for (int waited = 0; waited < kHolderLetGoMs; waited += kLookMs) {
    const std::optional<host::LinkHolder> now = host::linkHolder(port);
    if (!now || now->pid != holder->pid) return kExitOk;
    if (!sleepUnlessInterrupted(kLookMs)) return kExitInterrupted;
  }
  std::cerr << "orvdome: abort: " << who << " still holds the link to " << port << " after "
            << kHolderLetGoMs / 1000 << " s\n";
  return kExitLinkFailed;
}

}  // namespace

int commandAbort(const HostOptions& options) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  // The port admits one program: a motion another program runs is stopped through that one.
  if (const int asked = askHolderToStop(session->portName(), options.quiet); asked != kExitOk)
    return asked;
  return linked(*session, [&](Session& linkedSession) {
    ProgressView view = standardView(options);
    return runAbort(linkedSession, view).exitCode;
  });
}

int commandPort(const HostOptions& options, const std::optional<std::string>& name) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  if (!name) {
    std::cout << portText(*session) << "\n";
    return kExitOk;
  }
  SerialPortParams2Interface* params = session->loaded().serialPortParams();
  if (!params) {
    std::cerr << "orvdome: the plug-in offers no port settings\n";
    return kExitFailed;
  }
  params->setPortName(name->c_str());
  if (session->storedPortName() != *name) {
    host::IniSettings* settings = session->loaded().settings();
    std::cerr << "orvdome: the port name was not stored in " << settingsPath(*session)
              << (settings && !settings->lastError().empty() ? ": " + settings->lastError() : "")
              << "\n";
    return kExitFailed;
  }
  std::cout << "port " << *name << " stored in " << settingsPath(*session) << "\n";
  return kExitOk;
}

namespace {

std::string buttonText(const host::UiControl& button) {
  return "\"" + button.label + "\" (" + button.name + ")";
}

// The push button that `word` names, by object name or caption (case aside); OK and Cancel
// are the run's own. Fails for none or more than one.
host::Made<const host::UiControl*> pressedButton(const host::UiDescription& description,
                                                 const std::string& word) {
  auto lowered = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  std::vector<const host::UiControl*> buttons, matches;
  for (const host::UiControl& c : description.controls) {
    if (c.kind != host::UiKind::PushButton || c.name == x2::dialog::kOk || c.name == x2::dialog::kCancel)
      continue;
    buttons.push_back(&c);
    if (c.name == word) return {&c, {}};
    if (lowered(c.label) == lowered(word)) matches.push_back(&c);
  }
  if (matches.size() == 1) return {matches.front(), {}};
  std::string list;
  for (const host::UiControl* c : matches.empty() ? buttons : matches)
    list += (list.empty() ? "" : ", ") + buttonText(*c);
  return {nullptr,
          host::failure(matches.empty()
                            ? "the dialog has no button \"" + word + "\"; its buttons: " + list
                            : "\"" + word + "\" names more than one button: " + list +
                                  "; give the object name")};
}

// Why OK would not apply `change`, or empty when it would (or its button is pressed).
std::string notAppliedByOk(const host::UiDescription& description, const std::string& control,
                           const std::vector<std::string>& presses) {
  if (host::appliedOnOk(control)) return {};
  const host::UiControl* described = description.find(control);
  const std::string title = described && !described->label.empty()
                                ? control + " (" + described->label + ")"
                                : control;
  const std::string button = host::buttonApplying(control);
  if (!button.empty()) {
    for (const std::string& pressed : presses)
      if (pressed == button) return {};
    const host::UiControl* b = description.find(button);
    return title + " is applied by its own button, not by OK: add --press " + button +
           (b ? " (\"" + b->label + "\")" : std::string()) + ". OK applies " +
           host::controlsAppliedOnOkText();
  }
  return title + " is not applied by the dialog. OK applies " + host::controlsAppliedOnOkText();
}

// The dialog's description beside the plug-in; null, with the reason told, when it cannot
// be used.
std::shared_ptr<host::UiDescription> settingsDescription(Session& session) {
  auto [description, read] =
      host::loadUiDescription(host::dialogDescriptionBeside(session.loaded().pluginPath()));
  if (!read.ok()) {
    std::cerr << "orvdome: the settings dialog's description cannot be used: " << read.words
              << "\n";
    return nullptr;
  }
  return std::make_shared<host::UiDescription>(std::move(description));
}

// The object names of the buttons --press names; false, with the reason told, for a word that
// names none or more than one.
bool buttonsNamed(const host::UiDescription& description, const std::vector<std::string>& words,
                  std::vector<std::string>& presses) {
  for (const std::string& word : words) {
    const auto [button, named] = pressedButton(description, word);
    if (!named.ok()) {
      std::cerr << "orvdome: settings --press: " << named.words << "\n";
      return false;
    }
    presses.push_back(button->name);
  }
  return true;
}

// The changes --set asks for; false, with the reason told, for one the dialog cannot take or
// that neither OK nor a pressed button applies.
bool changesAsked(const host::UiDescription& description, const std::vector<std::string>& texts,
                  const std::vector<std::string>& presses,
                  std::vector<host::DialogChange>& changes) {
  for (const std::string& text : texts) {
    const auto [change, parsed] = host::parseDialogChange(text, description);
    if (!parsed.ok()) {
      std::string words = parsed.words;
      // A control that takes no value is told what does.
      if (description.find(change.control) && !host::appliedOnOk(change.control) &&
          host::buttonApplying(change.control).empty())
        words += ". OK applies " + host::controlsAppliedOnOkText();
      std::cerr << "orvdome: settings --set: " << words << "\n";
      return false;
    }
    if (const std::string why = notAppliedByOk(description, change.control, presses);
        !why.empty()) {
      std::cerr << "orvdome: settings --set: " << why << "\n";
      return false;
    }
    changes.push_back(change);
  }
  return true;
}

// What one run of the dialog came to.
struct SettingsRun {
  SerialCounts before;     // the counts before the dialog opened
  int code = 0;            // the dialog's result code
  bool differed = false;   // the guard saw the fill differ twice: OK was not pressed
  std::string unanswered;  // the writes of OK that got no answer, in words
};

// Runs the dialog with `run`'s script. OK sends every value the dialog shows: with changes on
// a link it is pressed only when the dialog shows what a reading just before showed, so that
// a reply lost while it filled sends no 0.
SettingsRun runSettingsDialog(host::DomeSession& dome, host::ScriptedRun& run, bool link) {
  SettingsRun done;
  done.before = dome.serial().counts();
  const bool guarded = link && !run.changes.empty();
  host::DialogValues shown;
  done.code = guarded ? host::readDialogValues(dome, shown) : 0;
  if ((run.changes.empty() && run.presses.empty()) || !link)
    std::cout << "Orv-Dome settings" << (link ? "" : " (not linked)") << ":\n";
  if (done.code == 0 && guarded) {
    std::vector<std::string> changed;
    for (const host::DialogChange& change : run.changes) changed.push_back(change.control);
    const host::GuardedOk ok = host::applyGuarded(
        dome, run.script(), changed, shown,
        [&dome](host::DialogValues& again) { return host::readDialogValues(dome, again); });
    done.code = ok.code;
    done.differed = ok.differed;
  } else if (done.code == 0) {
    done.code = host::runDialog(dome, run.script());
  }
  done.unanswered =
      host::unansweredSettingsWrites(dome.serial().requestsSince(done.before.requests));
  return done;
}

// The run told on the terminal, as its exit code.
int settingsExit(Session& session, const host::ScriptedRun& run, const SettingsRun& done) {
  if (done.differed) {
    std::cerr << "orvdome: settings unchanged: " << host::kReadDifferentlyWords << "\n";
    return kExitFailed;
  }
  if (run.interrupted) {
    std::cerr << "orvdome: settings: " << run.error << "\n";
    return kExitInterrupted;
  }
  if (run.timedOut) {
    std::cerr << "orvdome: settings: " << run.error << "\n";
    return kExitTimedOut;
  }
  if (!run.error.empty()) {
    std::cerr << "orvdome: settings unchanged: " << run.error << "\n";
    return kExitFailed;
  }
  if (done.code != 0) {
    std::string words = session.session().describe(Operation::Settings, done.code, done.before);
    host::IniSettings* settings = session.loaded().settings();
    if (done.code != x2::kNoDialog && settings && !settings->lastError().empty())
      words = "the settings could not be stored: " + settings->lastError() + " [" +
              codeText(done.code) + "]";
    std::cerr << "orvdome: settings: " << words << "\n";
    return kExitFailed;
  }
  if (run.pressFailed) {
    std::cerr << "orvdome: settings: the dialog reported an error (message box above)\n";
    return kExitFailed;
  }
  if (run.pressedOK && !done.unanswered.empty()) {
    std::cerr << "orvdome: settings: " << done.unanswered << "\n";
    return kExitFailed;
  }
  if (run.pressedOK) std::cout << "settings applied\n";
  return kExitOk;
}

}  // namespace

int commandSettings(const HostOptions& options, const std::vector<std::string>& changeTexts,
                    const std::vector<std::string>& pressWords, bool link) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  // Everything asked for is checked against the dialog's own description before linking.
  const std::shared_ptr<host::UiDescription> description = settingsDescription(*session);
  if (!description) return kExitSetup;
  host::ScriptedRun run;
  if (!buttonsNamed(*description, pressWords, run.presses) ||
      !changesAsked(*description, changeTexts, run.presses, run.changes))
    return kExitUsage;

  if (link) {
    exitCode = session->link(std::cerr);
    if (exitCode != kExitOk) return exitCode;
  }
  if (!session->loaded().settingsDialog()) {
    std::cerr << "orvdome: the plug-in offers no settings dialog\n";
    return kExitFailed;
  }
  run.out = &std::cout;
  run.timerIntervalMs = description->timerIntervalMs.value_or(1000);
  run.waitLimitSeconds = options.timeoutSeconds;
  run.pause = sleepUnlessInterrupted;
  session->dialogs().setDescription(description);
  const SettingsRun done = runSettingsDialog(session->session(), run, link);
  session->unlink();
  return settingsExit(*session, run, done);
}

}  // namespace orv::cli
