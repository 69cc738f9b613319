// The ASCOM dome on the plug-in: every motion starts with the plug-in's start operation and
// returns at once; a poll thread then follows it with the plug-in's completion checks at the
// application's poll rate, under the plug-in's host mutex, and keeps the state that the
// Alpaca properties answer from. Nothing here knows HTTP.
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

#include "result_words.h"
#include "session.h"

namespace orv::alpaca {

// ASCOM's shutter states.
enum class ShutterStatus { Open = 0, Closed = 1, Opening = 2, Closing = 3, Error = 4 };

// The outcome of a member: 0, or an ASCOM error number with the reason in words.
struct Outcome {
  int number = 0;
  std::string message;
  bool ok() const { return number == 0; }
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
  bool hasShutter = false;
  ShutterStatus shutter = ShutterStatus::Error;
  std::string firmware;
};

class DomeDevice {
 public:
  struct Options {
    cli::HostOptions host;  // plug-in, settings file, port override, trace, motion time-out
    int pollMs = 500;       // the rate at which the application polls a motion
  };

  // Null with `error` set when the plug-in or the settings file cannot be used.
  static std::unique_ptr<DomeDevice> open(const Options& options, std::string& error);
  // Stops the dome if it moves, unlinks and ends the poll thread.
  ~DomeDevice();
  DomeDevice(const DomeDevice&) = delete;
  DomeDevice& operator=(const DomeDevice&) = delete;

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

  // A motion that failed after it started, reported once, to the next reader.
  std::optional<Outcome> takeMotionFailure();
  std::optional<Outcome> takeConnectFailure();

  // Runs `work` under the plug-in's host mutex, between two poll cycles.
  void withPlugin(const std::function<void(cli::Session&)>& work);
  cli::Session& session() { return *session_; }

  // The plug-in's result in words, the code in brackets; call it under the host mutex.
  std::string words(host::Operation op, int code);

 private:
  enum class Kind { Goto, FindHome, Park, Unpark, Open, Close };
  struct Stage {
    Kind kind;
    double azimuth = 0;
  };
  struct Motion {
    std::vector<Stage> stages;  // the first is under way
    std::chrono::steady_clock::time_point started;
    bool parkViaHome = false;
  };

  DomeDevice() = default;
  void pollLoop();
  void pollCycle();
  // Follows one motion by one completion check; false when it ended.
  bool follow(std::optional<Motion>& motion, bool& completed);
  int startStage(const Stage& stage);
  int pollStage(const Stage& stage, bool& complete);
  Outcome refusal(host::Operation op, int code);
  Outcome startRotation(std::vector<Stage> stages, host::Operation op);
  Outcome startShutter(Kind kind);
  Outcome linkNow();
  void readShutterLocked();
  void stopMotionsLocked();

  Options options_;
  std::unique_ptr<cli::Session> session_;

  // Guarded by mutex_. The motions are changed only while the host mutex is held as well,
  // so a poll cycle and a starting member never see each other half-way.
  mutable std::mutex mutex_;
  DomeState state_;
  std::optional<Motion> rotation_;
  std::optional<Motion> shutterMotion_;
  std::optional<Outcome> motionFailure_;
  std::optional<Outcome> connectFailure_;
  int cyclesSinceShutterRead_ = 0;

  std::thread connector_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread poller_;
};

}  // namespace orv::alpaca
