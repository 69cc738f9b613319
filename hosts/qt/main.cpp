// orvdome-settings: the plug-in's settings dialog, shown with Qt as the application shows it.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "orvdome_version.h"
#include "settings_session.h"

namespace {

bool hasOption(int argc, char** argv, const char* name) {
  const std::size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], name, length) == 0 &&
        (argv[i][length] == '\0' || argv[i][length] == '='))
      return true;
  return false;
}

// Qt takes -plugin and --plugin for plug-ins of its own and drops them from the arguments, so
// that ours would be lost without a word: it is taken out before Qt sees the command line.
// The arguments left go to Qt; `value` is empty for a --plugin without one.
std::vector<char*> withoutPluginOption(int argc, char** argv, std::optional<std::string>& value) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string word = argv[i];
    if (i > 0 && (word == "--plugin" || word == "-plugin")) {
      value = i + 1 < argc ? argv[++i] : "";
    } else if (i > 0 && word.rfind("--plugin=", 0) == 0) {
      value = word.substr(std::strlen("--plugin="));
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  return rest;
}

// A screenshot or the help needs no screen: they render off screen unless a platform was
// chosen. Anything else needs a display; without one Qt would abort, so say what to do.
bool choosePlatform(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM")) return true;
  if (hasOption(argc, argv, "--screenshot") || hasOption(argc, argv, "--help") ||
      hasOption(argc, argv, "-h")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
  }
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so that it needs no screen and prints nothing else.
  if (hasOption(argc, argv, "--version")) {
    std::cout << "orvdome-settings " << orv::kVersion << "\n";
    return orv::qthost::kExitOk;
  }
  if (!choosePlatform(argc, argv)) {
    std::cerr << "error: no display to show the dialog on (DISPLAY and WAYLAND_DISPLAY are not "
                 "set); QT_QPA_PLATFORM=offscreen runs without one\n";
    return orv::qthost::kExitFailed;
  }
  std::optional<std::string> pluginPath;
  std::vector<char*> qtArguments = withoutPluginOption(argc, argv, pluginPath);
  int qtCount = static_cast<int>(qtArguments.size()) - 1;
  QApplication app(qtCount, qtArguments.data());
  QApplication::setApplicationName(QStringLiteral("orvdome-settings"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Shows the Orv-Dome plug-in's settings dialog, linked to the stored port (orvdome port "
      "NAME stores one), to --port NAME for this run, or with --simulator to a simulated "
      "controller started here, whose settings are kept in a temporary file."));
  parser.addHelpOption();
  const QCommandLineOption version(QStringLiteral("version"),
                                   QStringLiteral("Show the version and exit."));
  parser.addOption(version);
  const QCommandLineOption port(QStringLiteral("port"),
                                QStringLiteral("The controller's port for this run: a serial "
                                               "device, or TCP:HOST:PORT; the stored port is "
                                               "left as it is."),
                                QStringLiteral("NAME"));
  const QCommandLineOption settings(QStringLiteral("settings"),
                                    QStringLiteral("The settings file (INI)."),
                                    QStringLiteral("FILE"));
  const QCommandLineOption plugin(QStringLiteral("plugin"),
                                  QStringLiteral("The plug-in to load (libOrvDome.so)."),
                                  QStringLiteral("PATH"));
  const QCommandLineOption ui(QStringLiteral("ui"),
                              QStringLiteral("The dialog description, or its folder; by "
                                             "default the plug-in's folder."),
                              QStringLiteral("PATH"));
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Save the filled dialog as a PNG after two timer ticks, then Cancel."),
      QStringLiteral("FILE"));
  const QCommandLineOption exactTiming(
      QStringLiteral("exact-timing"),
      QStringLiteral("Answer the plug-in's every look for a reply at once, as the application's "
                     "own serial service does (each answered request then costs a 25 ms poll), "
                     "instead of waiting for the reply."));
  const QCommandLineOption simulator(
      QStringLiteral("simulator"),
      QStringLiteral("Link to a simulated controller started here instead of a real one."));
  parser.addOptions({port, simulator, settings, plugin, ui, screenshot, exactTiming});

  if (!parser.parse(QApplication::arguments())) {
    std::cerr << "error: " << parser.errorText().toStdString() << "\n"
              << parser.helpText().toStdString();
    return orv::qthost::kExitUsage;
  }
  if (parser.isSet(QStringLiteral("help"))) {
    std::cout << parser.helpText().toStdString();
    return orv::qthost::kExitOk;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::cerr << "error: unexpected argument " << parser.positionalArguments().front().toStdString()
              << "\n"
              << parser.helpText().toStdString();
    return orv::qthost::kExitUsage;
  }

  if (parser.isSet(port) && parser.isSet(simulator)) {
    std::cerr << "error: --port and --simulator name two controllers; give one\n";
    return orv::qthost::kExitUsage;
  }
  orv::qthost::SessionOptions options;
  options.port = parser.value(port).toStdString();
  options.simulator = parser.isSet(simulator);
  options.settingsPath = parser.value(settings).toStdString();
  options.pluginPath = pluginPath.value_or("");
  options.uiPath = parser.value(ui).toStdString();
  options.screenshotPath = parser.value(screenshot).toStdString();
  options.exactTiming = parser.isSet(exactTiming);
  if (pluginPath && pluginPath->empty()) {
    std::cerr << "error: --plugin needs a value\n";
    return orv::qthost::kExitUsage;
  }
  for (const QCommandLineOption* option : {&port, &settings, &ui, &screenshot}) {
    if (parser.isSet(*option) && parser.value(*option).isEmpty()) {
      std::cerr << "error: --" << option->names().front().toStdString() << " needs a value\n";
      return orv::qthost::kExitUsage;
    }
  }
  return orv::qthost::runSettingsSession(options, std::cout, std::cerr);
}
