// One dome session, for every host of the plug-in: libOrvDome.so loaded through its entry
// points with the host services, the link, the motions as rows of one table (start
// operation, completion poll, time bound, abort), and every result in words. With a trace,
// each step the host asks and its result go into the trace too (session_notes.h), so that
// the trace can be replayed as a test.
//
// A host is a front end over it. A terminal runs a motion to its end with Motion::run();
// a host with its own timer or poll thread calls Motion::start() once and Motion::poll() at
// its own pace, and Motion::abort() to stop. Nothing here sleeps but run().
//
// Threads: the plug-in serialises its own calls with the host mutex (recursive). Each call
// of the session and of its motions holds that mutex for its whole length, so that the
// serial counts it compares are its own even while another thread uses the plug-in (a
// status reading, say). A host that reads a motion's state from another thread, or makes
// several calls that belong together, holds lock() around them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "basic_services.h"
#include "link_claim.h"
#include "observed_serial.h"
#include "plugin_loader.h"
#include "result.h"
#include "result_words.h"
#include "serial_port.h"
#include "serial_trace.h"
#include "session_notes.h"
#include "shutter_state.h"
#include "text_dialog.h"

namespace orv::host {

// The motions that are started once and then polled until they complete.
enum class MotionKind { Goto, FindHome, Park, Unpark, Open, Close };

// One row of the motion table.
struct MotionRow {
  MotionKind kind;
  const char* title;             // "goto" (the azimuth follows), "find home", "park", ...
  Operation startOp;             // whose words describe a refused start
  Operation pollOp;              // whose words describe a failed poll
  Operation pollOpViaHome;       // the same when the stored setting makes a park go home first
  const char* shutterActivity;   // "opening"/"closing" for the shutter's motions, else null
  const char* startCall;         // the plug-in's names of the two calls, for the operations log
  const char* pollCall;
  int (*start)(DomeDriverInterface& dome, double azimuth);
  int (*poll)(DomeDriverInterface& dome, bool* complete);
};

const MotionRow& motionRow(MotionKind kind);

// The front's own refusals, beside the plug-in's codes (which are never negative).
constexpr int kRefusedNotParked = -1001;  // an unpark of a dome that is not parked
constexpr int kRefusedDuringSequence = -1002;  // a motion asked while a park or unpark runs
constexpr int kRefusedInUse = -1003;      // a link to a port another program holds
constexpr int kNoShutterUnit = -1004;     // a shutter motion the plug-in took as done unmoved

// Where the front keeps what it knows beyond a session: the hosts' own section of the
// settings store, apart from the plug-in's "Orv-Dome".
inline constexpr const char* kFrontSection = "Orv-Dome hosts";
inline constexpr const char* kParkedKey = "Parked";  // 0/1: the dome was left parked

// What the plug-in says of itself and of the device, as hosts show it.
struct DriverTexts {
  std::string nameShort;
  std::string nameLong;
  std::string description;  // the device's detailed description
  std::string model;
  std::string info;         // the driver's detailed information
  std::string version;      // "1.00"
};

// What a person chooses for a session on a host's command line (session_command_line.h);
// a host keeps these in its own options and hands them on as they are.
struct SessionChoices {
  std::string pluginPath;    // empty: $ORVDOME_PLUGIN, else beside the executable
  std::string settingsPath;  // empty: the settings file the hosts share
  std::string tracePath;     // when set, every serial call is appended to this file
  std::string portOverride;  // opened instead of the stored port, for this session only
  // The new SerialPort answers every call at once, as the application's own service does,
  // instead of waiting for each reply (SerialPort::setExactTiming).
  bool exactTiming = false;
};

struct SessionOptions : SessionChoices {
  std::unique_ptr<SerXInterface> serial;  // e.g. a ReplaySerial; null: a new SerialPort
  // The host's own layer between the plug-in and the session's serial service, e.g. one
  // that holds a reading back for a client's command: what it keeps back never reaches the
  // port, the trace or the counts, and the port still gives its own words for a failure.
  std::function<std::unique_ptr<SerXInterface>(std::unique_ptr<SerXInterface> serial)> wrapSerial;
  // The dialog facade handed to the plug-in (e.g. a Qt one); null: a TextDialogFacade.
  std::unique_ptr<TheSkyXFacadeForDriversInterface> facade;
  std::ostream* log = nullptr;            // the plug-in's logger writes here; null discards
  // When tracePath is empty: every serial call as a trace line to this sink (the bytes
  // alone; the steps are in `operations`).
  LineSink traceLines;
  // Every plug-in call the session makes, with its result in words, one line each:
  // "dapiGotoAzEl 123.40 -> 0: done", "dapiIsGotoComplete -> 0: not complete yet".
  LineSink operations;
};

class Motion;

class DomeSession {
 public:
  // Fails when the plug-in, the settings file or the trace file cannot be used.
  static Made<std::unique_ptr<DomeSession>> open(SessionOptions options);
  // Stops a motion still under way (dapiAbort), then unlinks.
  ~DomeSession();
  DomeSession(const DomeSession&) = delete;
  DomeSession& operator=(const DomeSession&) = delete;

  DomeDriverInterface& dome() const { return *loaded_->driver(); }
  LoadedDriver& loaded() const { return *loaded_; }
  // The text dialog facade made here; null when the host handed its own.
  TextDialogFacade* dialogs() const { return facade_; }
  const ObservedSerial& serial() const { return *serial_; }
  ObservedSerial& serial() { return *serial_; }
  // The port made here; null when the host handed its own serial service.
  SerialPort* port() const { return port_; }
  // The plug-in's host mutex, held for the lifetime of the returned lock.
  ScopedLock lock() const { return ScopedLock(loaded_->mutex()); }

  // The port a link opens: the override, else the stored one.
  std::string portName() const;
  std::string storedPortName() const;
  // Whether the settings hold a port name; without one storedPortName() is the plug-in's
  // built-in default, a name this machine may not have.
  bool portStored() const;
  // The stored port for a person: the name, or "no port stored (the plug-in's default is ...)".
  std::string storedPortWords() const;
  // Stores `port` as the plug-in's port for this and later sessions; fails when the plug-in
  // has no port settings or the settings file refused it.
  Result storePortName(const std::string& port);
  // The stored setting that makes a park find home first.
  bool homeOnPark() const;
  // Park memory: whether the dome was left parked, by this session or an earlier one of any
  // host on the same settings file; empty when none has parked or moved it yet. A park
  // done sets it, an unpark done, a goto or homing started and a stop clear it.
  std::optional<bool> parked() const;
  void rememberParked(bool parked);

  // Links to the controller; a failure says why, e.g. "the port /dev/ttyUSB0 does not
  // exist". Linking while linked unlinks first. While linked, the port made here is claimed
  // for this process (link_claim.h): a port another program holds is refused at once,
  // kRefusedInUse with inUseWords(), nothing sent.
  Result link();
  // Unlinks when linked: the plug-in stops the dome and closes the port; the claim goes.
  void unlink();
  bool linked() const;

  // Single calls with nothing to poll; "done" with the azimuth after.
  Result sync(double azimuth);
  Result abort();
  // Where the dome points; el is 90 with the shutter open, 0 closed.
  void position(double& az, double& el);
  // Asks the plug-in where the shutter is, through its two shutter completion polls.
  ShutterState shutter();
  std::string firmware();
  // The firmware as first read on this link: it does not change while linked, so a host's
  // repeated readings ask the controller once.
  const std::string& linkedFirmware();
  // The plug-in's own texts; they need no link.
  DriverTexts driverTexts() const;

  // The words of `code` after `op`, with the port's own reason when the serial service
  // failed during the call (`before`: the serial counts taken before it).
  std::string describe(Operation op, int code, const SerialCounts& before) const;
  std::string describe(Operation op, int code) const;

  // A line of the operations log ("<call> -> <code>: <outcome>"; the outcome is "done" or
  // the words of `op` when empty), for a host's own calls into the plug-in beside the
  // session's.
  void logOperation(const std::string& call, Operation op, int code,
                    const std::string& outcome = {}) const;

 private:
  friend class Motion;
  DomeSession() = default;
  std::string serialText(int code) const;
  // The plug-in reports a stop (dapiAbort) as done whether or not the controller got it: a
  // port that failed or a request left unanswered during the stop is its result instead (the
  // port's code, or the time-out's), as the dome may still be moving.
  int stopResult(int code, const SerialCounts& before) const;
  void readPosition(double& az, double& el) const;
  Result singleCall(const std::string& step, const std::string& call, Operation op,
                    const std::function<int()>& run);
  void noteStep(const std::string& step) const;
  void noteResult(const std::string& state, int code, int polls, const std::string& words) const;

  std::unique_ptr<LoadedDriver> loaded_;
  std::string portOverride_;
  SerialPort* port_ = nullptr;  // the port made here, for its own account of a failure
  ObservedSerial* serial_ = nullptr;
  TracingSerial* tracer_ = nullptr;  // when tracing
  TextDialogFacade* facade_ = nullptr;
  LineSink operations_;
  LinkClaim claim_;  // held while linked
  bool linked_ = false;
  std::optional<std::string> linkedFirmware_;  // read once per link
  // Shared with each motion, so a motion that outlives its session can still count itself out.
  std::shared_ptr<int> motionsUnderWay_ = std::make_shared<int>(0);
};

// One motion of a session: started once, polled until it completes, fails, passes its time
// bound or is stopped. The session must outlive it.
class Motion {
 public:
  enum class State {
    Ready,        // not started
    UnderWay,     // started, not yet complete
    Done,         // the plug-in reported it complete
    Failed,       // the start was refused or a poll failed: code() and words() say why
    TimedOut,     // not complete within the bound: the dome was stopped
    Interrupted,  // stopped by abort() or by run()'s wait
  };

  // `azimuth` is used by a goto only; a park reads the stored find-home-on-park now.
  Motion(DomeSession& session, MotionKind kind, double azimuth = 0, double timeoutSeconds = 180);
  // Leaves the dome as it is: a motion dropped while under way is the session's to stop.
  ~Motion();
  Motion(const Motion&) = delete;
  Motion& operator=(const Motion&) = delete;

  // "goto 123.4", "find home", "park", ...
  const std::string& title() const { return title_; }
  const MotionRow& row() const { return row_; }
  std::optional<double> target() const;  // a goto's azimuth
  bool parkViaHome() const { return viaHome_; }

  // Calls the start operation: UnderWay, or Failed when the plug-in refuses.
  State start();
  // One completion poll, with the position read after it. Past the time bound the dome
  // is stopped instead (TimedOut). Calls on a motion no longer under way change nothing.
  State poll();
  // Stops the dome (dapiAbort) when under way: Interrupted, the words saying `why`.
  State abort(const std::string& why = "stopped");

  // The whole motion: start (unless started), then a poll every `pollMs`, calling `progress` after each one
  // that did not fail. `wait(ms)` sleeps and returns false to interrupt (Ctrl-C); null
  // sleeps plainly.
  State run(int pollMs, const std::function<bool(int ms)>& wait = nullptr,
            const std::function<void(const Motion&)>& progress = nullptr);

  State state() const { return state_; }
  bool underWay() const { return state_ == State::UnderWay; }
  bool finished() const { return state_ != State::Ready && state_ != State::UnderWay; }
  // The plug-in's code of a failure, else 0; for a stopped motion the stop's, when the dome
  // may not have stopped.
  int code() const { return code_; }
  // "done in 12.3 s, az 123.4", "it is raining: the shutter will not open [0x01050006]",
  // "not finished after 180 s: the dome was stopped"; empty before the end.
  const std::string& words() const { return words_; }
  double seconds() const;
  // The position read after the latest poll (before the start, the position then).
  double az() const { return az_; }
  double el() const { return el_; }
  // The completion polls made so far.
  int polls() const { return polls_; }

 private:
  State finish(State state, int code, std::string words);
  State stop(State state, const std::string& why);
  // Whether the poll since `before` read the shutter's state; without a shutter unit the
  // plug-in reports a shutter motion complete without reading it (and without moving it).
  bool shutterRead(const SerialCounts& before) const;
  // The words of a failed start or poll; garbled replies seen since the start come first, as
  // the plug-in then words their effect as the dome's own fault.
  std::string failureWords(Operation op, int code, const SerialCounts& before) const;

  DomeSession& session_;
  std::shared_ptr<int> sessionMotions_;  // the session's count of motions under way
  const MotionRow& row_;
  const double azimuth_;
  const double timeoutSeconds_;
  const bool viaHome_;
  std::string title_;
  State state_ = State::Ready;
  int code_ = 0;
  std::string words_;
  std::optional<double> startedAt_;
  SerialCounts startCounts_;
  double endedAfter_ = 0;
  double az_ = 0;
  double el_ = 0;
  int polls_ = 0;
};

// "Done", "Failed", ... as a trace's results give them.
const char* stateName(Motion::State state);
// What a trace names a motion's step: "goto 123.45" (the azimuth exact), "park", ...
std::string motionStep(MotionKind kind, double azimuth);
// The motion a step names; empty for any other step.
std::optional<MotionKind> motionOfStep(const std::string& step, double& azimuth);
// The shortest text that reads back as the same number: "123.45", "0.1".
std::string exactText(double value);

}  // namespace orv::host
