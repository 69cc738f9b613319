// What the INDI driver adds to the hosts' dome session: the plug-in's port kept in a settings
// file of the driver's own, the front's dialog readings made to give way to a client's
// command, and the home and park azimuths and home options changed through the front's
// guarded OK. Nothing here knows INDI.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialog_channel.h"
#include "dome_session.h"
#include "giving_way_serial.h"
#include "link_watch.h"
#include "rain_safety.h"
#include "result.h"

namespace orv::indi {

using host::CommandGate;
using host::GivingWay;
using host::GivingWaySerial;
using host::Rain;

// What the settings dialog showed when it opened and after its first timer tick.
using DomeStatus = host::DialogStatus;

// The plug-in's name for a network port: TCP:HOST:PORT, an IPv6 host in brackets. Empty, with
// the failure's words, for an empty host or a port outside 1 to 65535.
host::Made<std::string> tcpPortName(const std::string& host, const std::string& port);

using host::parseVoltageText;

using host::DialogValues;

// readStatus's result when a client's command came first and cut the reading short; nothing of
// that reading is kept.
constexpr int kStatusGaveWay = -1;

using LineSink = host::LineSink;

// The controller's settings the driver shows beside its status, as one reading read them:
// empty where the controller left the query unanswered (the dialog then shows a stand-in).
struct ShownSettings {
  std::optional<int> ticksPerRev;
  std::optional<int> rainAction;  // an index into the dialog's rain-action list
};

ShownSettings shownSettingsOf(const host::DialogReading& reading);

// The texts of a list of the dialog (e.g. the rain actions) as its description beside the
// plug-in gives them, in order; or why they cannot be had.
struct ListEntries {
  host::Result result;
  std::vector<std::string> entries;
};

class PluginDome {
 public:
  struct Options {
    std::string pluginPath;    // empty: found as the loader finds it (ORVDOME_PLUGIN, beside us)
    std::string settingsPath;  // empty: the settings file the other hosts share
    std::unique_ptr<SerXInterface> serial;  // null: the host's serial and TCP port service
    LineSink wireTrace;   // when set, every call on the serial service, one line each
    LineSink operations;  // when set, every call of a plug-in operation with its result
  };

  // Null, with the failure's words, when the plug-in cannot be found or loaded.
  static host::Made<std::unique_ptr<PluginDome>> load(Options options);

  // The dome session: motions, sync, abort, position, shutter, firmware, words.
  host::DomeSession& session() const { return *session_; }

  // Stores `port` as the plug-in's port name (a device, or TCP:HOST:PORT) and links. The
  // plug-in's code (kNotLinked when the name cannot be stored) with its words.
  host::Result link(const std::string& port);

  // The stored setting that makes an unpark go home first (the session knows the park's).
  bool homeOnUnpark() const;
  // Changes both home options through the settings dialog, as setAzimuths changes the
  // azimuths.
  host::Result setHomeOptions(bool onPark, bool onUnpark);

  // The front's watch over the link that link() made: a lost link and the tries to link
  // again.
  host::LinkWatch& linkWatch() const { return *watch_; }

  // Opens the settings dialog, lets its timer tick once and cancels it. 0 or the dialog's
  // result code; `settings`, when given, gets what a complete reading read of them. Run on a thread
  // inside a GivingWay scope, the reading gives way to a command (see commandFirst): it then ends
  // early with kStatusGaveWay, leaves `status`, the cost and the values that guard OK as they were.
  int readStatus(DomeStatus& status, ShownSettings* settings = nullptr);
  // Held by a client's command around its calls: a reading on another thread gives way.
  CommandGate::Waiting commandFirst() { return CommandGate::Waiting(gate_); }
  // What the last readStatus cost: requests sent and wall time.
  struct Cost {
    std::uint64_t requests = 0;
    std::uint64_t bytesRead = 0;  // none at all: the controller may be gone
    double milliseconds = 0;
  };
  Cost lastStatusCost() const { return statusCost_; }
  // Changes the home and/or park azimuth through the dialog and presses OK, which sends
  // every value the dialog shows back to the controller. So OK is pressed only when the
  // dialog shows the same values as the last reading: a reply lost while it filled would
  // otherwise send a 0 for that setting. When they differ the dialog is cancelled, read
  // again and tried once more. A failure says why nothing, or not all, was sent.
  host::Result setAzimuths(std::optional<double> home, std::optional<double> park);
  // Changes the controller's rain action (an index into the dialog's list) through the same
  // guarded OK.
  host::Result setRainAction(int index);
  // The entries of the dialog's list `control`, from the description Orv-Dome.ui beside
  // the plug-in.
  ListEntries listEntries(const std::string& control) const;

  // What a calibration came to: the dialog's press, and the reading made once it ended well,
  // which shows the ticks per turn it found.
  struct Calibration {
    host::ButtonRun run;
    int readCode = 0;  // the reading's: 0, or the dialog's result code
    DomeStatus status;
    ShownSettings settings;
  };
  // Presses the dialog's Calibrate button and waits as the dialog does (host::pressButton):
  // `pacing.pause` returning false aborts the calibration with its own button.
  Calibration calibrate(const host::ButtonPacing& pacing);

 private:
  PluginDome() = default;
  // Reads the status first when no reading has been made since the link or the last OK.
  host::Result haveReading();
  host::Result applyChanges(const std::vector<host::DialogChange>& changes);

  CommandGate gate_;  // before session_: the plug-in's serial service refers to it
  std::unique_ptr<host::DomeSession> session_;
  std::unique_ptr<host::LinkWatch> watch_;
  GivingWaySerial* givingWay_ = nullptr;
  LineSink operations_;  // for the line of a reading that gave way, which has no result code
  Cost statusCost_;
  std::optional<DialogValues> lastValues_;
};

}  // namespace orv::indi
