#include "settings_session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPixmap>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "dialog_controls.h"
#include "dome_session.h"
#include "ini_settings.h"
#include "plugin_loader.h"
#include "qt_facade.h"
#include "serial_port.h"
#include "settings_writes.h"
#include "sim/simulator.h"
#include "temporary_folder.h"

namespace orv::qthost {
namespace {

namespace fs = std::filesystem;

// The ticks of the dialog's timer a screenshot waits for, so the periodic refresh shows.
constexpr int kScreenshotTicks = 2;

// Where the dialog description comes from: --ui as a folder or a file, else the folder the
// plug-in was loaded from.
void placeDescription(const std::string& uiPath, const std::string& pluginPath,
                      DialogOptions& dialog) {
  if (uiPath.empty()) {
    dialog.folder = fs::path(pluginPath).parent_path().string();
    if (dialog.folder.empty()) dialog.folder = ".";
  } else if (fs::is_directory(uiPath)) {
    dialog.folder = uiPath;
  } else {
    dialog.file = uiPath;
  }
}

// After the given number of ticks: save the filled dialog to `path`, then press Cancel.
void addScreenshot(DialogOptions& dialog, const std::string& path, bool& saved, std::string& size) {
  auto previous = dialog.afterEvent;
  dialog.afterEvent = [previous, path, &saved, &size](QtDialog& d, const std::string& event) {
    if (previous) previous(d, event);
    if (event != orv::x2::dialog::kEventTimer || d.timerTicks() != kScreenshotTicks) return;
    // Once the texts the tick set have been laid out.
    QTimer::singleShot(0, d.dialog(), [&d, path, &saved, &size] {
      const QPixmap picture = d.dialog()->grab();
      saved = !picture.isNull() && picture.save(QString::fromStdString(path), "PNG");
      size = std::to_string(picture.width()) + "x" + std::to_string(picture.height());
      d.cancel();
    });
  };
  dialog.messageBoxes = QtExchange::MessageBoxes::Close;
}

// SIGTERM, SIGHUP (the terminal or the SSH session went) and SIGINT while a run goes on: the
// dialog is cancelled as its Cancel button would be, so that the plug-in stops a calibration
// it runs, and the session then unlinks, which stops the dome. The handler only writes to a
// pipe the event loop watches; a repeated signal does the same again, never more.
class EndSignals {
 public:
  EndSignals() {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) pipe_[0] = pipe_[1] = -1;
    writeEnd_ = pipe_[1];
    received_ = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &action, &previous_[i]);
    if (pipe_[0] >= 0)
      notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  }
  ~EndSignals() {
    for (std::size_t i = 0; i < kCount; ++i) sigaction(kSignals[i], &previous_[i], nullptr);
    notifier_.reset();
    writeEnd_ = -1;
    for (int fd : pipe_)
      if (fd >= 0) ::close(fd);
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  int received() const { return received_; }
  const char* receivedName() const {
    return received_ == SIGTERM ? "SIGTERM" : received_ == SIGHUP ? "SIGHUP" : "Ctrl-C";
  }
  // Cancels `dialog` at once when a signal came already, else when one comes while it runs.
  void cancelOnSignal(QtDialog& dialog) {
    if (received_ != 0) {
      QTimer::singleShot(0, dialog.dialog(), [&dialog] { dialog.cancel(); });
      return;
    }
    if (!notifier_) return;
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, dialog.dialog(),
                     [this, &dialog] {
                       char drained[16];
                       while (::read(pipe_[0], drained, sizeof drained) > 0) {
                       }
                       if (dialog.running()) dialog.cancel();
                     });
  }

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
  static constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
  static void onSignal(int number) {
    received_ = number;
    const char byte = 1;
    // A full pipe already holds a wake-up: the byte may be lost.
    if (writeEnd_ >= 0 && ::write(writeEnd_, &byte, 1) < 0) return;
  }

  static inline volatile std::sig_atomic_t received_ = 0;
  static inline volatile std::sig_atomic_t writeEnd_ = -1;
  int pipe_[2] = {-1, -1};
  struct sigaction previous_[kCount] {};
  std::unique_ptr<QSocketNotifier> notifier_;
};

// The controller of a run: the one --port or the stored port names, or a simulated one
// started here with, unless --settings says otherwise, a settings file of its own. Declared
// before the session, so that the driver goes (and closes its port) first.
struct Controller {
  std::unique_ptr<sim::Simulator> simulator;
  std::unique_ptr<host::TemporaryFolder> scratch;
  std::string port;
  std::string settingsPath;
};

// False, with the reason told, when the simulator cannot start.
bool chooseController(const SessionOptions& options, Controller& controller, std::ostream& out,
                      std::ostream& err) {
  controller.port = options.port;
  controller.settingsPath = options.settingsPath;
  if (!options.simulator) return true;
  try {
    sim::Options simOptions;
    simOptions.log = [](const std::string&) {};
    controller.simulator = std::make_unique<sim::Simulator>(std::move(simOptions));
    controller.port = controller.simulator->start();
    out << "Simulated controller on " << controller.port << '\n';
    if (controller.settingsPath.empty()) {
      controller.scratch = std::make_unique<host::TemporaryFolder>("orvdome-settings");
      if (controller.scratch->path().empty())
        throw std::runtime_error("cannot make a temporary folder for its settings");
      controller.settingsPath = controller.scratch->file("settings.ini");
    }
  } catch (const std::exception& e) {
    err << "error: cannot start the simulated controller: " << e.what() << '\n';
    return false;
  }
  return true;
}

// A screenshot asked for: whether it was saved, and its size.
struct Screenshot {
  bool saved = false;
  std::string size;
};

// The Qt dialog facade of the run: the caller's dialog options, cancelled by an ending
// signal, its description placed, and the screenshot when one is asked for.
std::unique_ptr<QtDialogFacade> dialogFacade(const SessionOptions& options,
                                             const std::string& pluginPath, EndSignals& endSignals,
                                             Screenshot& screenshot) {
  DialogOptions dialogOptions = options.dialog;
  dialogOptions.onExec = [&endSignals, given = options.dialog.onExec](QtDialog& d) {
    endSignals.cancelOnSignal(d);
    if (given) given(d);
  };
  placeDescription(options.uiPath, pluginPath, dialogOptions);
  if (!options.screenshotPath.empty())
    addScreenshot(dialogOptions, options.screenshotPath, screenshot.saved, screenshot.size);
  return std::make_unique<QtDialogFacade>(std::move(dialogOptions));
}

// The failed link told, as the exit code.
int linkFailure(const host::DomeSession& session, const host::Result& link, std::ostream& err) {
  if (link.code == host::kRefusedInUse) {
    err << "error: cannot link: " << link.words << '\n';
    return kExitLinkFailed;
  }
  err << "error: cannot link to the controller on " << session.portName() << ": " << link.words
      << '\n';
  // The default port is a name no Linux machine has: say how to choose one.
  if (!session.portStored() && session.portName() == session.storedPortName())
    err << "error: no port is stored yet: give --port NAME (a serial device, or TCP:HOST:PORT), "
           "store one with 'orvdome port NAME', or try --simulator\n";
  return kExitLinkFailed;
}

// Shows the dialog on the linked session, unlinks, and tells what came of it: the messages
// it showed, the problems of its description, OK or Cancel, the screenshot.
int showDialog(const SessionOptions& options, host::DomeSession& session,
               const QtDialogFacade& facade, const EndSignals& endSignals,
               const Screenshot& screenshot, std::ostream& out, std::ostream& err) {
  const std::uint64_t requestsBefore = session.serial().counts().requests;
  const int result = session.loaded().settingsDialog()->execModalSettingsDialog();
  const std::string unanswered =
      host::unansweredSettingsWrites(session.serial().requestsSince(requestsBefore));
  session.unlink();
  const DialogLog& log = facade.log();
  for (const MessageRecord& message : log.messages)
    out << "Message \"" << message.title << "\": " << message.text << '\n';
  for (const std::string& problem : log.problems) err << "warning: " << problem << '\n';
  if (endSignals.received() != 0) {
    err << "error: interrupted by " << endSignals.receivedName()
        << ": the dialog was cancelled and the dome told to stop\n";
    return kExitInterrupted;
  }
  if (result != 0) {
    err << "error: the settings dialog failed with result " << result;
    if (!log.loadError.empty()) err << ": " << log.loadError;
    err << '\n';
    return kExitFailed;
  }
  int exitCode = kExitOk;
  if (log.runs > 0 && log.accepted && !unanswered.empty()) {
    err << "error: " << unanswered << '\n';
    exitCode = kExitFailed;
  } else if (log.runs > 0) {
    out << (log.accepted ? "OK: the settings were applied\n" : "Cancelled\n");
  }
  const std::string& picture = options.screenshotPath;
  if (!picture.empty() && screenshot.saved) {
    out << "Saved the dialog (" << screenshot.size << ") to " << picture << '\n';
  } else if (!picture.empty()) {
    err << "error: cannot save the dialog to " << picture << '\n';
    exitCode = kExitFailed;
  }
  return exitCode;
}

}  // namespace

int runSettingsSession(const SessionOptions& options, std::ostream& out, std::ostream& err) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!qobject_cast<const QApplication*>(app) || QThread::currentThread() != app->thread()) {
    err << "error: the settings dialog needs a QApplication on this thread\n";
    return kExitFailed;
  }
  // A network name that cannot be linked to is a bad value, refused before anything starts.
  if (const std::string problem = host::tcpNameProblem(options.port); !problem.empty()) {
    err << "error: --port: " << problem << '\n';
    return kExitUsage;
  }
  const auto [pluginPath, located] = host::locatePlugin(options.pluginPath);
  if (!located.ok()) {
    err << "error: " << located.words << '\n';
    return kExitSetup;
  }
  Controller controller;
  if (!chooseController(options, controller, out, err)) return kExitFailed;

  EndSignals endSignals;
  Screenshot screenshot;
  auto facadeOwned = dialogFacade(options, pluginPath, endSignals, screenshot);
  const QtDialogFacade& facade = *facadeOwned;
  host::SessionOptions sessionOptions;
  sessionOptions.pluginPath = pluginPath;
  sessionOptions.settingsPath = controller.settingsPath;
  sessionOptions.facade = std::move(facadeOwned);
  sessionOptions.exactTiming = options.exactTiming;
  // --port, like a simulator's port, is for this run only, as in every host of ours; the
  // stored port stays as it is, and a settings file that cannot store it loses nothing.
  sessionOptions.portOverride = controller.port;
  if (!controller.settingsPath.empty()) {
    if (const std::string problem = host::settingsFileProblem(controller.settingsPath, true);
        !problem.empty()) {
      err << "error: the settings file " << controller.settingsPath
          << " cannot be used: " << problem << '\n';
      return kExitSetup;
    }
  }
  const auto [session, opened] = host::DomeSession::open(std::move(sessionOptions));
  if (!opened.ok()) {
    err << "error: " << opened.words << '\n';
    return kExitSetup;
  }
  if (!session->loaded().serialPortParams() || !session->loaded().settingsDialog()) {
    err << "error: " << pluginPath << " offers no settings dialog or serial port settings\n";
    return kExitSetup;
  }
  if (const host::Result link = session->link(); !link.ok())
    return linkFailure(*session, link, err);
  return showDialog(options, *session, facade, endSignals, screenshot, out, err);
}

}  // namespace orv::qthost
