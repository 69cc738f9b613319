// The Orv-Dome plug-in as the INDI driver drives it: libOrvDome.so loaded through its two
// entry points with the host services, its dome operations, their results in the words of
// the command-line host, and the plug-in's settings dialog run as a script to read the
// controller's status and to change its home and park azimuths. Nothing here knows INDI.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "plugin_loader.h"
#include "result_words.h"
#include "shutter_state.h"
#include "text_dialog.h"

namespace orv::indi {

// The motions that are started once and then polled until they complete.
enum class Motion { Goto, FindHome, Park, Unpark, Open, Close };

// What the user reads as the motion's name in messages: "goto 123.4", "open".
std::string motionTitle(Motion motion, double azimuth = 0);

// The operation whose words describe a failed start or poll of the motion.
host::Operation startOperation(Motion motion);
host::Operation pollOperation(Motion motion, bool parkViaHome);

using ShutterPosition = host::ShutterState;
enum class Rain { Dry, Raining, Unknown };

// What the settings dialog showed when it opened and after its first timer tick.
struct DomeStatus {
  bool shutterPresent = false;
  std::optional<double> domeVolts;  // empty where the dialog shows "--"
  std::optional<double> shutterVolts;
  double domeCutOff = 0;
  double shutterCutOff = 0;
  Rain rain = Rain::Unknown;
  double homeAz = 0;
  double parkAz = 0;
};

// The plug-in's name for a network port: TCP:HOST:PORT, an IPv6 host in brackets. Empty,
// with `error` set, for an empty host or a port outside 1 to 65535.
std::string tcpPortName(const std::string& host, const std::string& port, std::string& error);

// "12.50 V" as a number; empty for "--" or anything else.
std::optional<double> parseVoltageText(const std::string& text);

// The values of the controls whose values the dialog sends to the controller on OK.
class DialogValues {
 public:
  static DialogValues of(const host::TextExchange& exchange);
  // True when every control but those named in `except` holds the same value in both.
  bool sameAs(const DialogValues& other, const std::vector<std::string>& except) const;

 private:
  struct Value {
    std::string control;
    bool filled = false;
    int checked = 0;
    int index = 0;
    int intValue = 0;
    double doubleValue = 0;
  };
  std::vector<Value> values_;
};

class PluginDome {
 public:
  struct Options {
    std::string pluginPath;    // empty: found as the loader finds it (ORVDOME_PLUGIN, beside us)
    std::string settingsPath;  // empty: the settings file the other hosts share
    std::unique_ptr<SerXInterface> serial;  // null: the host's serial and TCP port service
  };

  // Null with `error` set when the plug-in cannot be found or loaded.
  static std::unique_ptr<PluginDome> load(Options options, std::string& error);

  // Stores `port` as the plug-in's port name (a device, or TCP:HOST:PORT) and links. 0, or
  // the plug-in's code with `words` saying why in the command-line host's wording.
  int link(const std::string& port, std::string& words);
  void unlink();
  bool linked() const;

  std::string firmware();
  void position(double& az, double& el);
  int start(Motion motion, double azimuth = 0);
  int poll(Motion motion, bool& complete);
  int sync(double azimuth);
  int abort();
  // Where the shutter is, asked through the two shutter completion polls.
  ShutterPosition shutter();
  // The stored setting that makes a park go home first.
  bool homeOnPark() const;

  // Opens the settings dialog, lets its timer tick once and cancels it. 0 or the dialog's
  // result code.
  int readStatus(DomeStatus& status);
  // Changes the home and/or park azimuth through the dialog and presses OK, which sends
  // every value the dialog shows back to the controller. So OK is pressed only when the
  // dialog shows the same values as the last reading: a reply lost while it filled would
  // otherwise send a 0 for that setting. When they differ the dialog is cancelled, read
  // again and tried once more. False with `words` set when nothing was sent.
  bool setAzimuths(std::optional<double> home, std::optional<double> park, std::string& words);

  // "<words> [<code>]" for a result of `op`, with the port's own reason for a port failure.
  std::string describe(host::Operation op, int code) const;

 private:
  PluginDome() = default;
  DomeDriverInterface& dome() const { return *loaded_->driver(); }
  int runDialog(host::DialogScript script);

  std::unique_ptr<host::LoadedDriver> loaded_;
  host::TextDialogFacade* facade_ = nullptr;
  bool linked_ = false;
  std::optional<DialogValues> lastValues_;
};

}  // namespace orv::indi
