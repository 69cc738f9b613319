#include "dome_device.h"

#include <sstream>

#include "ascom_errors.h"
#include "basic_services.h"
#include "exit_codes.h"
#include "result_codes.h"
#include "shutter_state.h"

namespace orv::alpaca {
namespace {

using host::Operation;
using x2::kCommandFailed;
using x2::kNotLinked;
using x2::kRefusedLowBattery;
using x2::kRefusedRain;
using x2::kShutterBatteryLow;
using x2::toHostResult;

// The shutter state is read between motions too (a rain action or the shutter's watchdog
// may close it); every few cycles is enough and keeps the radio quiet.
constexpr int kShutterReadEveryCycles = 4;

Operation startOperationOf(int kind) {
  constexpr Operation kStart[] = {Operation::Goto,   Operation::FindHome, Operation::Park,
                                  Operation::Unpark, Operation::Open,     Operation::Close};
  return kStart[kind];
}

bool isRefusalOfTheMoment(int code) {
  return code == kRefusedRain || code == kRefusedLowBattery ||
         code == toHostResult(kShutterBatteryLow);
}

// The ASCOM number for a plug-in result after an operation.
int ascomNumber(Operation op, int code) {
  if (code == kNotLinked) return kNotConnected;
  if (isRefusalOfTheMoment(code)) return kInvalidOperation;
  const bool rotationPoll = op == Operation::GotoPoll || op == Operation::FindHomePoll ||
                            op == Operation::ParkPoll || op == Operation::ParkViaHomePoll ||
                            op == Operation::UnparkPoll;
  if (rotationPoll && code == kCommandFailed) return kMotionFailed;
  return kControllerFailed;
}

ShutterStatus statusOf(host::ShutterState seen) {
  switch (seen) {
    case host::ShutterState::Open:
      return ShutterStatus::Open;
    case host::ShutterState::Closed:
      return ShutterStatus::Closed;
    default:
      return ShutterStatus::Error;  // stopped part-way, or its state could not be read
  }
}

// "orvdome: cannot link ...\n" from the session, as the message of an error.
std::string sessionMessage(const std::string& text) {
  std::string message = text;
  constexpr const char kPrefix[] = "orvdome: ";
  if (message.rfind(kPrefix, 0) == 0) message.erase(0, sizeof kPrefix - 1);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return message;
}

}  // namespace

std::unique_ptr<DomeDevice> DomeDevice::open(const Options& options, std::string& error) {
  std::ostringstream err;
  int exitCode = 0;
  auto session = cli::Session::open(options.host, err, exitCode);
  if (!session) {
    error = sessionMessage(err.str());
    return nullptr;
  }
  std::unique_ptr<DomeDevice> device(new DomeDevice());
  device->options_ = options;
  device->session_ = std::move(session);
  device->poller_ = std::thread([d = device.get()] { d->pollLoop(); });
  return device;
}

DomeDevice::~DomeDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (poller_.joinable()) poller_.join();
  if (connector_.joinable()) connector_.join();
  disconnect();
}

DomeState DomeDevice::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  DomeState copy = state_;
  copy.rotating = rotation_.has_value();
  copy.slewing = rotation_.has_value() || shutterMotion_.has_value();
  return copy;
}

std::string DomeDevice::words(Operation op, int code) {
  return session_->describe(op, code, session_->serial().counts());
}

Outcome DomeDevice::refusal(Operation op, int code) {
  return {ascomNumber(op, code), words(op, code)};
}

void DomeDevice::withPlugin(const std::function<void(cli::Session&)>& work) {
  host::ScopedLock hold(session_->loaded().mutex());
  work(*session_);
}

Outcome DomeDevice::linkNow() {
  host::ScopedLock hold(session_->loaded().mutex());
  if (session_->linked()) return {};
  std::ostringstream err;
  if (session_->link(err) != cli::kExitOk) return {kLinkFailed, sessionMessage(err.str())};
  host::StringSink firmware;
  session_->dome().deviceInfoFirmwareVersion(firmware);
  double az = 0;
  double el = 0;
  const int read = session_->dome().dapiGetAzEl(&az, &el);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = DomeState();
    state_.connected = true;
    state_.firmware = firmware.text();
    if (read == 0) state_.azimuth = az;
    rotation_.reset();
    shutterMotion_.reset();
  }
  readShutterLocked();
  return {};
}

Outcome DomeDevice::connect() {
  if (connector_.joinable()) connector_.join();
  return linkNow();
}

Outcome DomeDevice::startConnect() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.connected || state_.connecting) return {};
    state_.connecting = true;
    connectFailure_.reset();
  }
  if (connector_.joinable()) connector_.join();
  connector_ = std::thread([this] {
    Outcome outcome = linkNow();
    std::lock_guard<std::mutex> lock(mutex_);
    state_.connecting = false;
    if (!outcome.ok()) connectFailure_ = outcome;
  });
  return {};
}

Outcome DomeDevice::disconnect() {
  if (connector_.joinable()) connector_.join();
  host::ScopedLock hold(session_->loaded().mutex());
  if (!session_->linked()) return {};
  stopMotionsLocked();
  session_->unlink();
  std::lock_guard<std::mutex> lock(mutex_);
  state_.connected = false;
  return {};
}

void DomeDevice::stopMotionsLocked() {
  bool moving = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    moving = rotation_ || shutterMotion_;
    rotation_.reset();
    shutterMotion_.reset();
  }
  if (moving) session_->dome().dapiAbort();
}

std::optional<Outcome> DomeDevice::takeMotionFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Outcome> failure = std::move(motionFailure_);
  motionFailure_.reset();
  return failure;
}

std::optional<Outcome> DomeDevice::takeConnectFailure() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Outcome> failure = std::move(connectFailure_);
  connectFailure_.reset();
  return failure;
}

int DomeDevice::startStage(const Stage& stage) {
  DomeDriverInterface& dome = session_->dome();
  switch (stage.kind) {
    case Kind::Goto:
      return dome.dapiGotoAzEl(stage.azimuth, 0.0);
    case Kind::FindHome:
      return dome.dapiFindHome();
    case Kind::Park:
      return dome.dapiPark();
    case Kind::Unpark:
      return dome.dapiUnpark();
    case Kind::Open:
      return dome.dapiOpen();
    case Kind::Close:
      break;
  }
  return dome.dapiClose();
}

int DomeDevice::pollStage(const Stage& stage, bool& complete) {
  DomeDriverInterface& dome = session_->dome();
  complete = false;
  switch (stage.kind) {
    case Kind::Goto:
      return dome.dapiIsGotoComplete(&complete);
    case Kind::FindHome:
      return dome.dapiIsFindHomeComplete(&complete);
    case Kind::Park:
      return dome.dapiIsParkComplete(&complete);
    case Kind::Unpark:
      return dome.dapiIsUnparkComplete(&complete);
    case Kind::Open:
      return dome.dapiIsOpenComplete(&complete);
    case Kind::Close:
      break;
  }
  return dome.dapiIsCloseComplete(&complete);
}

Outcome DomeDevice::startRotation(std::vector<Stage> stages, Operation op) {
  host::ScopedLock hold(session_->loaded().mutex());
  if (!session_->linked()) return {kNotConnected, "not connected"};
  bool parked = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parked = state_.atPark;
  }
  // The plug-in unparks a dome it parked before it turns it anywhere else; a direct unpark
  // is done at once, an unpark that finds home first runs as the motion's first stage.
  if (parked && stages.front().kind != Kind::Park) {
    session_->dome().dapiUnpark();
    bool complete = false;
    const int code = pollStage({Kind::Unpark}, complete);
    if (code != 0) return refusal(Operation::UnparkPoll, code);
    if (!complete) stages.insert(stages.begin(), Stage{Kind::Unpark});
  }
  if (stages.front().kind != Kind::Unpark) {
    const int code = startStage(stages.front());
    if (code != 0) return refusal(op, code);
  }
  Motion motion{stages, std::chrono::steady_clock::now(),
                stages.front().kind == Kind::Park && session_->homeOnPark()};
  std::lock_guard<std::mutex> lock(mutex_);
  rotation_ = std::move(motion);
  state_.atHome = false;
  state_.atPark = false;
  return {};
}

Outcome DomeDevice::startShutter(Kind kind) {
  host::ScopedLock hold(session_->loaded().mutex());
  if (!session_->linked()) return {kNotConnected, "not connected"};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.hasShutter) return {kNotImplemented, "the controller reports no shutter unit"};
  }
  const Operation op = kind == Kind::Open ? Operation::Open : Operation::Close;
  const int code = startStage({kind});
  if (code != 0) return refusal(op, code);
  std::lock_guard<std::mutex> lock(mutex_);
  shutterMotion_ = Motion{{Stage{kind}}, std::chrono::steady_clock::now(), false};
  state_.shutter = kind == Kind::Open ? ShutterStatus::Opening : ShutterStatus::Closing;
  return {};
}

Outcome DomeDevice::slewToAzimuth(double azimuth) {
  return startRotation({Stage{Kind::Goto, azimuth}}, Operation::Goto);
}

Outcome DomeDevice::findHome() {
  return startRotation({Stage{Kind::FindHome}}, Operation::FindHome);
}

Outcome DomeDevice::park() { return startRotation({Stage{Kind::Park}}, Operation::Park); }

Outcome DomeDevice::openShutter() { return startShutter(Kind::Open); }

Outcome DomeDevice::closeShutter() { return startShutter(Kind::Close); }

Outcome DomeDevice::syncToAzimuth(double azimuth) {
  host::ScopedLock hold(session_->loaded().mutex());
  if (!session_->linked()) return {kNotConnected, "not connected"};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.atPark)
      return {kInvalidWhileParked,
              "the dome is parked: its azimuth is the park position until it is slewed away"};
    if (rotation_) return {kInvalidOperation, "the dome is turning: abort or wait first"};
  }
  const int code = session_->dome().dapiSync(azimuth, 0.0);
  if (code != 0) return refusal(Operation::Sync, code);
  double az = 0;
  double el = 0;
  const int read = session_->dome().dapiGetAzEl(&az, &el);
  std::lock_guard<std::mutex> lock(mutex_);
  if (read == 0) state_.azimuth = az;
  state_.atHome = false;
  return {};
}

Outcome DomeDevice::abortSlew() {
  host::ScopedLock hold(session_->loaded().mutex());
  if (!session_->linked()) return {kNotConnected, "not connected"};
  session_->dome().dapiAbort();
  bool shutterMoved = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutterMoved = shutterMotion_.has_value();
    rotation_.reset();
    shutterMotion_.reset();
    state_.atPark = false;  // the plug-in forgets its park on an abort
  }
  if (shutterMoved) readShutterLocked();
  return {};
}

void DomeDevice::readShutterLocked() {
  const host::ShutterState seen = host::readShutterState(session_->dome());
  std::lock_guard<std::mutex> lock(mutex_);
  cyclesSinceShutterRead_ = 0;
  if (shutterMotion_) return;  // a start in between says more than this reading
  state_.hasShutter = seen != host::ShutterState::None;
  state_.shutter = statusOf(seen);
}

bool DomeDevice::follow(std::optional<Motion>& motion, bool& completed) {
  completed = false;
  Stage& stage = motion->stages.front();
  const double limit = options_.host.timeoutSeconds;
  if (std::chrono::steady_clock::now() - motion->started > std::chrono::duration<double>(limit)) {
    session_->dome().dapiAbort();
    std::ostringstream text;
    text << "the motion did not end within " << limit << " s: the dome was stopped";
    std::lock_guard<std::mutex> lock(mutex_);
    motionFailure_ = Outcome{kMotionTimedOut, text.str()};
    return false;
  }
  bool complete = false;
  int code = pollStage(stage, complete);
  Operation op = Operation::GotoPoll;
  switch (stage.kind) {
    case Kind::Goto:
      op = Operation::GotoPoll;
      break;
    case Kind::FindHome:
      op = Operation::FindHomePoll;
      break;
    case Kind::Park:
      op = motion->parkViaHome ? Operation::ParkViaHomePoll : Operation::ParkPoll;
      break;
    case Kind::Unpark:
      op = Operation::UnparkPoll;
      break;
    case Kind::Open:
      op = Operation::OpenPoll;
      break;
    case Kind::Close:
      op = Operation::ClosePoll;
      break;
  }
  if (code == 0 && complete && motion->stages.size() > 1) {
    motion->stages.erase(motion->stages.begin());
    op = startOperationOf(static_cast<int>(motion->stages.front().kind));
    code = startStage(motion->stages.front());
    complete = false;
  }
  if (code != 0) {
    Outcome failure = refusal(op, code);
    std::lock_guard<std::mutex> lock(mutex_);
    motionFailure_ = std::move(failure);
    return false;
  }
  completed = complete;
  return !complete;
}

void DomeDevice::pollCycle() {
  host::ScopedLock hold(session_->loaded().mutex());
  if (!session_->linked()) return;
  std::optional<Motion> rotation;
  std::optional<Motion> shutter;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rotation = rotation_;
    shutter = shutterMotion_;
  }
  bool rotationGoing = false;
  bool rotationDone = false;
  std::optional<Kind> rotationLast;
  if (rotation) {
    rotationLast = rotation->stages.back().kind;
    rotationGoing = follow(rotation, rotationDone);
  }
  bool shutterGoing = false;
  bool shutterDone = false;
  std::optional<Kind> shutterKind;
  if (shutter) {
    shutterKind = shutter->stages.front().kind;
    shutterGoing = follow(shutter, shutterDone);
  }
  // The position is read before a motion's end is shown, so that a client that sees the
  // slew end reads where it ended.
  double az = 0;
  double el = 0;
  const int read = session_->dome().dapiGetAzEl(&az, &el);
  bool readShutter = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read == 0) state_.azimuth = az;
    if (rotationLast) {
      rotation_ = rotationGoing ? rotation : std::nullopt;
      if (rotationDone && rotationLast == Kind::Park) state_.atPark = true;
      if (rotationDone && rotationLast == Kind::FindHome) state_.atHome = true;
    }
    if (shutterKind) {
      shutterMotion_ = shutterGoing ? shutter : std::nullopt;
      if (shutterDone)
        state_.shutter = shutterKind == Kind::Open ? ShutterStatus::Open : ShutterStatus::Closed;
      if (!shutterGoing && !shutterDone) state_.shutter = ShutterStatus::Error;
    }
    readShutter = !shutterMotion_ && ++cyclesSinceShutterRead_ >= kShutterReadEveryCycles;
  }
  if (readShutter) readShutterLocked();
}

void DomeDevice::pollLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs));
    if (stopping_) break;
    lock.unlock();
    pollCycle();
    lock.lock();
  }
}

}  // namespace orv::alpaca
