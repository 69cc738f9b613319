#include "commands.h"

#include <unistd.h>

#include <iomanip>
#include <iostream>

#include "basic_services.h"
#include "exit_codes.h"
#include "ini_settings.h"
#include "interrupt.h"
#include "result_codes.h"

namespace orv::cli {
namespace {

// Loads the plug-in, links, runs `body`, unlinks.
template <typename Body>
int withLink(const HostOptions& options, Body body) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  exitCode = session->link(std::cerr);
  if (interrupted()) return kExitInterrupted;
  if (exitCode != kExitOk) return exitCode;
  exitCode = body(*session);
  session->unlink();
  return exitCode;
}

void row(const char* label, const std::string& value) {
  std::cout << std::left << std::setw(11) << label << value << "\n";
}

std::string portText(const Session& session) {
  const std::string stored = session.storedPortName();
  if (session.options().port.empty() || session.options().port == stored) return stored;
  return session.options().port + " (this run; stored: " + stored + ")";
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
  DomeDriverInterface& dome = session->dome();
  host::StringSink name, detail, model;
  dome.deviceInfoNameLong(name);
  dome.deviceInfoModel(model);
  dome.driverInfoDetailedInfo(detail);
  row("plug-in", session->loaded().pluginName() + " (" + session->loaded().pluginPath() + ")");
  row("driver", detail.text() + ", version " + fixed(dome.driverInfoVersion(), 2));
  row("device", name.text() + " (" + model.text() + ")");
  row("port", portText(*session));
  if (SerialPortParams2Interface* params = session->loaded().serialPortParams())
    row("serial", std::to_string(params->baudRate()) + " baud reported to the host" +
                      (params->isBaudRateFixed() ? " (fixed)" : ""));
  row("settings", settingsPath(*session));
  return kExitOk;
}

int commandStatus(const HostOptions& options) {
  return withLink(options, [](Session& session) {
    DomeDriverInterface& dome = session.dome();
    host::StringSink firmware;
    dome.deviceInfoFirmwareVersion(firmware);
    const ShutterSeen shutter = session.shutter();
    double az = 0, el = 0;
    dome.dapiGetAzEl(&az, &el);
    row("port", portText(session));
    row("firmware", firmware.text());
    row("azimuth", fixed(az, 2));
    row("shutter", shutterWords(shutter));
    return kExitOk;
  });
}

int commandWatch(const HostOptions& options, double interval, double duration) {
  return withLink(options, [&](Session& session) {
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    const auto start = std::chrono::steady_clock::now();
    const int intervalMs = static_cast<int>(interval * 1000);
    for (;;) {
      const ShutterSeen shutter = session.shutter();
      double az = 0, el = 0;
      session.dome().dapiGetAzEl(&az, &el);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string line = "az " + fixed(az, 2) + "  shutter " + shutterWords(shutter);
      if (terminal) {
        std::cout << "\r\033[K" << line << "  (Ctrl-C ends)" << std::flush;
      } else {
        std::cout << fixed(seconds, 1) << " s  " << line << std::endl;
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
    Motion motion;
    switch (kind) {
      case MotionKind::Goto:
        motion = gotoMotion(azimuth);
        break;
      case MotionKind::FindHome:
        motion = findHomeMotion();
        break;
      case MotionKind::Park:
        motion = parkMotion(session.homeOnPark());
        break;
      case MotionKind::Unpark:
        motion = unparkMotion();
        break;
      case MotionKind::Open:
        motion = openMotion();
        break;
      case MotionKind::Close:
        motion = closeMotion();
        break;
    }
    session.shutter();  // so that the elevation the progress shows is the shutter's own
    ProgressView view = standardView(options);
    return runMotion(session, motion, view).exitCode;
  });
}

int commandSync(const HostOptions& options, double azimuth) {
  return withLink(options, [&](Session& session) {
    ProgressView view = standardView(options);
    auto call = [azimuth](DomeDriverInterface& d) { return d.dapiSync(azimuth, 0.0); };
    return runCall(session, "sync " + fixed(azimuth, 2), Operation::Sync, call, view).exitCode;
  });
}

int commandAbort(const HostOptions& options) {
  return withLink(options, [&](Session& session) {
    ProgressView view = standardView(options);
    auto call = [](DomeDriverInterface& d) { return d.dapiAbort(); };
    return runCall(session, "abort", Operation::Abort, call, view).exitCode;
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
  if (!options.quiet)
    std::cout << "port " << *name << " stored in " << settingsPath(*session) << "\n";
  return kExitOk;
}

int commandSettings(const HostOptions& options, const std::vector<host::DialogChange>& changes,
                    bool link) {
  int exitCode = kExitOk;
  std::unique_ptr<Session> session = Session::open(options, std::cerr, exitCode);
  if (!session) return exitCode;
  if (link) {
    exitCode = session->link(std::cerr);
    if (exitCode != kExitOk) return exitCode;
  }
  ModalSettingsDialogInterface* dialog = session->loaded().settingsDialog();
  if (!dialog) {
    std::cerr << "orvdome: the plug-in offers no settings dialog\n";
    return kExitFailed;
  }
  host::ScriptedRun run;
  run.out = &std::cout;
  run.changes = changes;
  session->dialogs().setScript(run.script());
  std::cout << "Orv-Dome settings" << (link ? "" : " (not linked)") << ":\n";
  const SerialCounts before = session->serial().counts();
  const int code = dialog->execModalSettingsDialog();
  session->unlink();
  if (!run.error.empty()) {
    std::cerr << "orvdome: settings unchanged: cannot set " << run.error << "\n";
    return kExitFailed;
  }
  if (code != 0) {
    std::string words = session->describe(Operation::Settings, code, before);
    host::IniSettings* settings = session->loaded().settings();
    if (code != x2::kNoDialog && settings && !settings->lastError().empty())
      words = "the settings could not be stored: " + settings->lastError() + " [" + codeText(code) +
              "]";
    std::cerr << "orvdome: settings: " << words << "\n";
    return kExitFailed;
  }
  if (!options.quiet && run.pressedOK) std::cout << "settings applied\n";
  return kExitOk;
}

}  // namespace orv::cli
