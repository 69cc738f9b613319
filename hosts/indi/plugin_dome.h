// The Orv-Dome plug-in as the INDI driver drives it: libOrvDome.so loaded through its two
// entry points with the host services, its dome operations, their results in the words of
// the command-line host, and the plug-in's settings dialog run as a script to read the
// controller's status and to change its home and park azimuths. Nothing here knows INDI.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "giving_way_serial.h"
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

// The serial service between the plug-in and the port, watched for a lost link: whether the
// port reported the link gone since it was opened, and how many bytes came back.
class WatchedSerial : public SerXInterface {
 public:
  explicit WatchedSerial(std::unique_ptr<SerXInterface> inner);

  int open(const char* portName, const std::uint64_t& baudRate, const Parity& parity,
           const char* options) override;
  int close() override;
  int flushTx() override;
  int purgeTxRx() override;
  int readFile(void* buffer, std::uint64_t count, std::uint64_t& bytesRead,
               const std::uint64_t& timeoutMs) override;
  int writeFile(const void* buffer, const std::uint64_t& count,
                std::uint64_t& bytesWritten) override;
  int bytesWaitingRx(int& count) override;

  bool disconnected() const { return disconnected_; }
  std::uint64_t bytesRead() const { return bytesRead_; }
  std::uint64_t writes() const { return writes_; }  // one per request sent

 private:
  int note(int code);

  std::unique_ptr<SerXInterface> inner_;
  bool disconnected_ = false;
  std::uint64_t bytesRead_ = 0;
  std::uint64_t writes_ = 0;
};

// readStatus's result when a client's command came first and cut the reading short; nothing of
// that reading is kept.
constexpr int kStatusGaveWay = -1;

// Receives one line of text: a line of the wire trace.
using LineSink = std::function<void(const std::string& line)>;

class PluginDome {
 public:
  struct Options {
    std::string pluginPath;    // empty: found as the loader finds it (ORVDOME_PLUGIN, beside us)
    std::string settingsPath;  // empty: the settings file the other hosts share
    std::unique_ptr<SerXInterface> serial;  // null: the host's serial and TCP port service
    LineSink wireTrace;  // when set, every call on the serial service, one line each
    LineSink operations;  // when set, every call of a plug-in operation with its result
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
  // The stored settings that make a park or an unpark go home first.
  bool homeOnPark() const;
  bool homeOnUnpark() const;
  // Changes them through the settings dialog, as setAzimuths changes the azimuths.
  bool setHomeOptions(bool onPark, bool onUnpark, std::string& words);

  // After a failure: true when the port reported the link lost, or when the controller
  // does not answer a position query either (a dead or unplugged controller).
  bool controllerGone();

  // Opens the settings dialog, lets its timer tick once and cancels it. 0 or the dialog's
  // result code. Run on a thread inside a GivingWay scope, the reading gives way to a
  // command (see commandFirst): it then ends early with kStatusGaveWay, leaves `status`,
  // the cost and the values that guard OK as they were.
  int readStatus(DomeStatus& status);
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
  // again and tried once more. False with `words` set when nothing was sent.
  bool setAzimuths(std::optional<double> home, std::optional<double> park, std::string& words);

  // "<words> [<code>]" for a result of `op`, with the port's own reason for a port failure.
  std::string describe(host::Operation op, int code) const;

 private:
  PluginDome() = default;
  DomeDriverInterface& dome() const { return *loaded_->driver(); }
  int runDialog(host::DialogScript script);
  int readStatusOnce(DomeStatus& status, std::optional<DialogValues>& values);
  bool applyChanges(const std::vector<host::DialogChange>& changes, std::string& words);
  // Reports a plug-in call and its result in words to the operations sink; returns `code`.
  int noted(const std::string& call, host::Operation op, int code,
            const std::string& outcome = {}) const;

  CommandGate gate_;  // before loaded_: the plug-in's serial service refers to it
  std::unique_ptr<host::LoadedDriver> loaded_;
  host::TextDialogFacade* facade_ = nullptr;
  GivingWaySerial* givingWay_ = nullptr;
  WatchedSerial* watched_ = nullptr;
  host::SerialPort* port_ = nullptr;  // for the port's own words; null with a given service
  LineSink operations_;
  Cost statusCost_;
  bool linked_ = false;
  std::optional<DialogValues> lastValues_;
};

}  // namespace orv::indi
