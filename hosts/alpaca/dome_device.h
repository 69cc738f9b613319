// The ASCOM dome on the dome front: every motion starts in the front's motion slots and
// returns at once; a poll thread then follows them with the plug-in's completion checks at
// the application's poll rate, under the plug-in's host mutex, watches the link, and keeps
// the state that the Alpaca properties answer from. Nothing here knows HTTP.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_channel.h"
#include "dome_session.h"
#include "link_watch.h"
#include "motion_slots.h"
#include "rain_safety.h"
#include "result.h"
#include "stop_gate.h"

namespace orv::alpaca {

// ASCOM's shutter states.
enum class ShutterStatus { Open = 0, Closed = 1, Opening = 2, Closing = 3, Error = 4 };

// The outcome of a member: 0, or an ASCOM error number with the reason in words.
struct Outcome {
  int number = 0;
  std::string message;
  bool ok() const { return number == 0; }
};

// A press of one of the settings dialog's buttons, as far as it got.
struct ButtonPress {
  int number = 0;       // counts the presses since the server started; 0: none yet
  std::string button;   // its object name
  std::string caption;  // "Calibrate"
  bool running = false;
  std::vector<std::string> lines;  // what the press told so far, the latest kPressLinesKept
  host::Result result;             // once it ended: "done", or why not
  static constexpr std::size_t kPressLinesKept = 200;
};

// What the properties answer; a copy taken at one moment.
struct DomeState {
  bool connected = false;
  bool connecting = false;
  bool slewing = false;  // the dome turns or the shutter moves
  bool rotating = false;
  bool atHome = false;
  bool atPark = false;
  std::optional<double> azimuth;  // empty until read once
  std::optional<double> target;   // a goto's azimuth while it turns
  bool hasShutter = false;
  ShutterStatus shutter = ShutterStatus::Error;
  std::string firmware;
  // Why the link was lost, while the front links again every few seconds; empty otherwise.
  std::string linkLost;
};

class DomeDevice {
 public:
  // The session's choices (plug-in, settings, port for this run, trace, exact timing), then
  // the device's own.
  struct Options : host::SessionChoices {
    double timeoutSeconds = 180;  // a motion not done by then is stopped
    int pollMs = 500;             // the rate at which the application polls a motion
    int rainEveryMs = 3000;       // how often the rain sensor is read while nothing moves
    // The shutter policy of a park and of the unpark before a slew; off by default, as an
    // ASCOM client closes and opens the shutter itself.
    bool closeOnPark = false;
    bool openOnUnpark = false;
    int rainFreshMs = 60000;      // a dry reading older than this says nothing of now
  };

  // Null, with the failure's words, when the plug-in, the settings file or the trace file
  // cannot be used.
  static host::Made<std::unique_ptr<DomeDevice>> open(const Options& options);
  // Stops the dome if it moves, unlinks and ends the poll thread.
  ~DomeDevice();
  DomeDevice(const DomeDevice&) = delete;
  DomeDevice& operator=(const DomeDevice&) = delete;

  const Options& options() const { return options_; }
  DomeState state() const;

  // Links (and reads the azimuth and the shutter) before returning.
  Outcome connect();
  // Links on a thread of its own; `connecting` stays true until it is done. A failure is
  // reported by the next call of takeConnectFailure().
  Outcome startConnect();
  Outcome disconnect();

  Outcome slewToAzimuth(double azimuth);
  Outcome syncToAzimuth(double azimuth);
  Outcome abortSlew();
  Outcome findHome();
  Outcome park();
  Outcome openShutter();
  Outcome closeShutter();

  // The safety monitor's verdict: safe only on a fresh dry reading while linked.
  host::SafetyVerdict safety() const;
  // The safety monitor's own Connected: connecting it links the dome (in the background);
  // disconnecting it leaves the dome linked, as the dome's client may still use it.
  Outcome connectMonitor();
  void disconnectMonitor();
  bool monitorConnected() const;

  // Presses one of the settings dialog's buttons (with `changes` to the controls it applies)
  // on a thread of its own and returns at once; press() tells how it goes. While it runs the
  // members keep answering, motions and a second press are refused with words, and a stop
  // (abortslew, closeshutter, park, disconnect) ends its wait first (a calibration is aborted
  // with its own button), then stops the dome. `timerMs` paces the dialog's timer.
  Outcome startPress(const std::string& button, const std::string& caption,
                     std::vector<host::DialogChange> changes, int timerMs);
  ButtonPress press() const;
  bool pressing() const;

  // A motion that failed after it started, reported once, to the next reader.
  std::optional<Outcome> takeMotionFailure();
  std::optional<Outcome> takeConnectFailure();

  // Runs `work` under the plug-in's host mutex, between two poll cycles, after any stop.
  void withPlugin(const std::function<void(host::DomeSession&)>& work);
  host::DomeSession& session() { return *session_; }

  // The plug-in's result in words, the code in brackets; call it under the host mutex.
  std::string words(host::Operation op, int code);

 private:
  DomeDevice() = default;
  void pollLoop();
  // True when the shutter is to be read next.
  bool pollCycle();
  Outcome refusal(host::Operation op, int code);
  Outcome startRotation(host::MotionKind kind, double azimuth);
  Outcome startRotationLocked(host::MotionKind kind, double azimuth);
  Outcome startShutterLocked(host::MotionKind kind);
  Outcome linkNow();
  // What a new link shows: firmware, position, shutter, the park memory; motions forgotten.
  void adoptLinkLocked();
  // The link watch's look at the link (or its try to link again), and what a relink shows.
  void watchLinkLocked();
  void showLostLocked(const std::string& words);
  void readShutterLocked();
  // A turn of its own for the rain sensor, between two polls, once the last reading is old.
  void readRainTurn();
  void stopMotionsLocked();
  void publishMotions();
  void publishMotionsLocked();  // with mutex_ held
  // The words of a motion refused while a press runs, or nothing.
  std::optional<Outcome> refusedDuringPress(const std::string& what) const;
  void runPress(std::vector<host::DialogChange> changes, int timerMs, std::uint64_t stopsBefore);
  // Waits `ms` between two timer ticks of a press; false once a stop came or the server ends.
  bool pressPause(int ms, std::uint64_t stopsBefore);
  // A park or a close of the shutter ends a press under way (its stop does); the press's
  // result then says what it made way for.
  void endPressFor(const std::string& what);

  Options options_;
  // Taken before the host mutex, never under it; before session_, as the plug-in's serial
  // layer refers to it.
  StopGate gate_;
  host::GivingWaySerial* givingWay_ = nullptr;  // that layer, made with the session
  std::unique_ptr<host::DomeSession> session_;
  std::unique_ptr<host::LinkWatch> watch_;

  // Held with the host mutex: the motions under way. A slew of a parked dome runs after
  // the unpark it needs.
  std::unique_ptr<host::MotionSlots> motions_;

  // Guarded by mutex_: what the properties read.
  mutable std::mutex mutex_;
  DomeState state_;
  bool shutterMoving_ = false;
  std::optional<Outcome> motionFailure_;
  std::optional<Outcome> connectFailure_;
  int cyclesSinceShutterRead_ = 0;
  host::SafetyWatch safety_;
  bool monitorConnected_ = false;

  ButtonPress press_;
  std::chrono::steady_clock::time_point pressSince_;
  std::string pressEndedFor_;  // "the park": what ended the press under way, if anything

  std::thread connector_;
  std::mutex presserMutex_;  // guards presser_ while a press is started
  std::thread presser_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread poller_;
};

}  // namespace orv::alpaca
