#include "dome_device.h"

#include "ascom_errors.h"
#include "result_codes.h"
#include "serial_errors.h"
#include "sequence_rules.h"

namespace orv::alpaca {
namespace {

using host::MotionKind;
using host::Operation;
using State = host::Motion::State;

// The shutter state is read between motions too (a rain action or the shutter's watchdog
// may close it); every few cycles is enough and keeps the radio quiet.
constexpr int kShutterReadEveryCycles = 4;

bool isRefusalOfTheMoment(int code) {
  return code == x2::kRefusedRain || code == x2::kRefusedLowBattery ||
         code == x2::toHostResult(x2::kShutterBatteryLow);
}

// The ASCOM number for a plug-in result after an operation.
int ascomNumber(Operation op, int code) {
  if (code == x2::kNotLinked) return kNotConnected;
  if (code == host::kRefusedNotParked) return kInvalidOperation;
  if (isRefusalOfTheMoment(code)) return kInvalidOperation;
  const bool rotationPoll = op == Operation::GotoPoll || op == Operation::FindHomePoll ||
                            op == Operation::ParkPoll || op == Operation::ParkViaHomePoll ||
                            op == Operation::UnparkPoll;
  if (rotationPoll && code == x2::kCommandFailed) return kMotionFailed;
  return kControllerFailed;
}

// What a motion that did not complete tells the client.
Outcome failureOf(const host::Motion& motion) {
  if (motion.state() == State::TimedOut) return {kMotionTimedOut, motion.words()};
  const Operation op = motion.parkViaHome() ? motion.row().pollOpViaHome : motion.row().pollOp;
  return {ascomNumber(op, motion.code()), motion.words()};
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

}  // namespace

std::unique_ptr<DomeDevice> DomeDevice::open(const Options& options, std::string& error) {
  host::SessionOptions sessionOptions;
  sessionOptions.pluginPath = options.plugin;
  sessionOptions.settingsPath = options.settings;
  sessionOptions.tracePath = options.trace;
  sessionOptions.portOverride = options.port;
  sessionOptions.exactTiming = options.exactTiming;
  auto session = host::DomeSession::open(std::move(sessionOptions), error);
  if (!session) return nullptr;
  std::unique_ptr<DomeDevice> device(new DomeDevice());
  device->options_ = options;
  device->session_ = std::move(session);
  device->watch_ = std::make_unique<host::LinkWatch>(*device->session_);
  device->watch_->onLost([d = device.get()](const std::string& words) { d->showLostLocked(words); });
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
  copy.slewing = state_.rotating || shutterMoving_;
  if (!copy.rotating) copy.target.reset();
  return copy;
}

host::SafetyVerdict DomeDevice::safety() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string lost;
  if (!state_.connected)
    lost = state_.linkLost.empty() ? "the dome is not connected" : state_.linkLost;
  return safety_.verdict(lost, std::chrono::steady_clock::now());
}

Outcome DomeDevice::connectMonitor() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    monitorConnected_ = true;
  }
  return startConnect();
}

void DomeDevice::disconnectMonitor() {
  std::lock_guard<std::mutex> lock(mutex_);
  monitorConnected_ = false;
}

bool DomeDevice::monitorConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return monitorConnected_;
}

std::string DomeDevice::words(Operation op, int code) { return session_->describe(op, code); }

Outcome DomeDevice::refusal(Operation op, int code) {
  return {ascomNumber(op, code), words(op, code)};
}

void DomeDevice::withPlugin(const std::function<void(host::DomeSession&)>& work) {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  work(*session_);
}

void DomeDevice::publishMotions() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.rotating = rotation_ != nullptr;
  shutterMoving_ = shutterMotion_ != nullptr;
}

Outcome DomeDevice::linkNow() {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (session_->linked()) return {};
  const host::Result linked = watch_->link();
  if (!linked.ok())
    return {kLinkFailed,
            "cannot link to the dome on " + session_->portName() + ": " + linked.words};
  adoptLinkLocked();
  return {};
}

void DomeDevice::adoptLinkLocked() {
  const std::string firmware = session_->firmware();
  double az = 0;
  double el = 0;
  session_->position(az, el);
  rotation_.reset();
  shutterMotion_.reset();
  gotoAfterUnpark_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = DomeState();
    state_.connected = true;
    state_.atPark = session_->parked().value_or(false);  // a reconnect keeps the park
    state_.firmware = firmware;
    state_.azimuth = az;
    shutterMoving_ = false;
    safety_.forget();  // safe again only on a reading of this link
  }
  readShutterLocked();
}

void DomeDevice::watchLinkLocked() {
  if (watch_->check() && watch_->state() == host::LinkWatch::State::Linked) adoptLinkLocked();
}

void DomeDevice::showLostLocked(const std::string& words) {
  // The motions under way end with the reason, and every member answers NotConnected until
  // the front has linked again.
  const bool moving = rotation_ || shutterMotion_;
  rotation_.reset();
  shutterMotion_.reset();
  gotoAfterUnpark_.reset();
  publishMotions();
  std::lock_guard<std::mutex> lock(mutex_);
  state_.connected = false;
  safety_.forget();
  state_.linkLost = words + "; linking again every " +
                    host::fixed(host::LinkWatch::kRelinkEverySeconds, 0) + " s";
  if (moving) motionFailure_ = Outcome{kNotConnected, words};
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
  const StopGate::StopTurn turn = gate_.stop();
  const host::ScopedLock hold = session_->lock();
  if (session_->linked()) stopMotionsLocked();
  watch_->unlink();  // also ends the tries to link again after a loss
  std::lock_guard<std::mutex> lock(mutex_);
  state_.connected = false;
  state_.linkLost.clear();
  safety_.forget();
  return {};
}

void DomeDevice::stopMotionsLocked() {
  const bool moving = rotation_ || shutterMotion_;
  rotation_.reset();
  shutterMotion_.reset();
  gotoAfterUnpark_.reset();
  if (moving) session_->abort();
  publishMotions();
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

Outcome DomeDevice::startRotation(MotionKind kind, double azimuth) {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  return startRotationLocked(kind, azimuth);
}

Outcome DomeDevice::startRotationLocked(MotionKind kind, double azimuth) {
  if (!session_->linked()) return {kNotConnected, "not connected"};
  if (rotation_ && rotation_->row().kind == MotionKind::Park) {
    // The park owns the dome until it ends: a slew or homing sent meanwhile is refused.
    if (kind == MotionKind::Park) return {};
    return {kInvalidOperation, host::refusalDuring(MotionKind::Park, kind, azimuth)};
  }
  bool parked = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parked = state_.atPark;
  }
  // A dome the plug-in parked is unparked before it turns anywhere else: a direct unpark is
  // done at once; an unpark that finds home first runs, and the slew follows it.
  std::optional<double> afterUnpark;
  auto motion = std::make_unique<host::Motion>(*session_, kind, azimuth, options_.timeoutSeconds);
  if (parked && kind != MotionKind::Park) {
    auto unpark =
        std::make_unique<host::Motion>(*session_, MotionKind::Unpark, 0.0, options_.timeoutSeconds);
    if (unpark->start() == State::UnderWay && unpark->poll() == State::UnderWay) {
      motion = std::move(unpark);
      afterUnpark = kind == MotionKind::Goto ? azimuth : -1.0;  // -1: find home
    } else if (!unpark->finished() || unpark->state() != State::Done) {
      return failureOf(*unpark);
    }
  }
  if (!afterUnpark && motion->start() != State::UnderWay)
    return {ascomNumber(motion->row().startOp, motion->code()), motion->words()};
  rotation_ = std::move(motion);
  gotoAfterUnpark_ = afterUnpark;
  std::lock_guard<std::mutex> lock(mutex_);
  state_.rotating = true;
  state_.target = kind == MotionKind::Goto ? std::optional<double>(azimuth) : std::nullopt;
  state_.atHome = false;
  state_.atPark = false;
  return {};
}

Outcome DomeDevice::startShutterLocked(MotionKind kind) {
  if (!session_->linked()) return {kNotConnected, "not connected"};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.hasShutter) return {kNotImplemented, "the controller reports no shutter unit"};
  }
  auto motion = std::make_unique<host::Motion>(*session_, kind, 0.0, options_.timeoutSeconds);
  if (motion->start() != State::UnderWay)
    return {ascomNumber(motion->row().startOp, motion->code()), motion->words()};
  shutterMotion_ = std::move(motion);
  std::lock_guard<std::mutex> lock(mutex_);
  shutterMoving_ = true;
  state_.shutter = kind == MotionKind::Open ? ShutterStatus::Opening : ShutterStatus::Closing;
  return {};
}

Outcome DomeDevice::slewToAzimuth(double azimuth) {
  return startRotation(MotionKind::Goto, azimuth);
}

Outcome DomeDevice::findHome() { return startRotation(MotionKind::FindHome, 0.0); }

// A park and a close are stops: they go ahead of whatever else waits for the plug-in.
Outcome DomeDevice::park() {
  const StopGate::StopTurn turn = gate_.stop();
  const host::ScopedLock hold = session_->lock();
  return startRotationLocked(MotionKind::Park, 0.0);
}

Outcome DomeDevice::openShutter() {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  return startShutterLocked(MotionKind::Open);
}

Outcome DomeDevice::closeShutter() {
  const StopGate::StopTurn turn = gate_.stop();
  const host::ScopedLock hold = session_->lock();
  return startShutterLocked(MotionKind::Close);
}

Outcome DomeDevice::syncToAzimuth(double azimuth) {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked()) return {kNotConnected, "not connected"};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.atPark)
      return {kInvalidWhileParked,
              "the dome is parked: its azimuth is the park position until it is slewed away"};
    if (state_.rotating) return {kInvalidOperation, "the dome is turning: abort or wait first"};
  }
  const host::Result synced = session_->sync(azimuth);
  if (!synced.ok()) return {ascomNumber(Operation::Sync, synced.code), synced.words};
  double az = 0;
  double el = 0;
  session_->position(az, el);
  std::lock_guard<std::mutex> lock(mutex_);
  state_.azimuth = az;
  state_.atHome = false;
  return {};
}

Outcome DomeDevice::abortSlew() {
  const StopGate::StopTurn turn = gate_.stop();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked()) return {kNotConnected, "not connected"};
  const host::Result stop = session_->abort();
  const bool shutterMoved = shutterMotion_ != nullptr;
  rotation_.reset();
  shutterMotion_.reset();
  gotoAfterUnpark_.reset();
  publishMotions();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.atPark = false;  // the plug-in forgets its park on an abort
  }
  if (shutterMoved) readShutterLocked();
  // A stop the controller may not have got is an error: the dome may still be moving.
  if (!stop.ok()) return {ascomNumber(host::Operation::Abort, stop.code), stop.words};
  return {};
}

void DomeDevice::readShutterLocked() {
  const host::ShutterState seen = session_->shutter();
  std::lock_guard<std::mutex> lock(mutex_);
  cyclesSinceShutterRead_ = 0;
  if (shutterMoving_) return;  // a start in between says more than this reading
  state_.hasShutter = seen != host::ShutterState::None;
  state_.shutter = statusOf(seen);
}

bool DomeDevice::follow(host::Motion& motion) {
  const host::SerialCounts before = session_->serial().counts();
  const State state = motion.poll();
  if (state == State::UnderWay || state == State::Done) return state == State::Done;
  Outcome failure = failureOf(motion);
  // The plug-in reports a poll the controller left unanswered (or a failed port) as a
  // failed motion: it is the controller's failure.
  const host::SerialCounts during = session_->serial().counts().since(before);
  if (failure.number == kMotionFailed &&
      (during.unanswered() > 0 || host::isSerialError(during.lastFailure)))
    failure.number = kControllerFailed;
  std::lock_guard<std::mutex> lock(mutex_);
  motionFailure_ = std::move(failure);
  return false;
}

bool DomeDevice::pollCycle() {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked()) {
    watchLinkLocked();  // a lost link is tried again
    return false;
  }
  std::optional<double> azimuth;
  bool parked = false;
  bool home = false;
  if (rotation_) {
    const MotionKind kind = rotation_->row().kind;
    const bool done = follow(*rotation_);
    if (rotation_->state() != State::Failed) azimuth = rotation_->az();
    if (done && gotoAfterUnpark_) {
      // The unpark found home; now the slew it stood before.
      const double target = *gotoAfterUnpark_;
      gotoAfterUnpark_.reset();
      rotation_ = std::make_unique<host::Motion>(
          *session_, target < 0 ? MotionKind::FindHome : MotionKind::Goto, target,
          options_.timeoutSeconds);
      if (rotation_->start() != State::UnderWay) {
        Outcome failure{ascomNumber(rotation_->row().startOp, rotation_->code()),
                        rotation_->words()};
        rotation_.reset();
        std::lock_guard<std::mutex> lock(mutex_);
        motionFailure_ = std::move(failure);
      }
    } else if (!rotation_->underWay()) {
      parked = done && kind == MotionKind::Park;
      home = done && kind == MotionKind::FindHome;
      rotation_.reset();
    }
  }
  std::optional<ShutterStatus> shutterEnd;
  if (shutterMotion_) {
    const bool open = shutterMotion_->row().kind == MotionKind::Open;
    const bool done = follow(*shutterMotion_);
    if (!shutterMotion_->underWay()) {
      shutterEnd =
          done ? (open ? ShutterStatus::Open : ShutterStatus::Closed) : ShutterStatus::Error;
      shutterMotion_.reset();
    }
  }
  // The position is read before a motion's end is shown, so that a client that sees the
  // slew end reads where it ended.
  if (!azimuth) {
    double az = 0;
    double el = 0;
    session_->position(az, el);
    azimuth = az;
  }
  bool readShutter = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.azimuth = azimuth;
    state_.rotating = rotation_ != nullptr;
    shutterMoving_ = shutterMotion_ != nullptr;
    if (parked) state_.atPark = true;
    if (home) state_.atHome = true;
    if (shutterEnd) state_.shutter = *shutterEnd;
    readShutter = !shutterMoving_ && ++cyclesSinceShutterRead_ >= kShutterReadEveryCycles;
  }
  watchLinkLocked();  // the cycle's own exchanges tell whether the controller still answers
  return readShutter;
}

void DomeDevice::pollLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(options_.pollMs));
    if (stopping_) break;
    lock.unlock();
    // The shutter's reading goes over the radio: a stop may come in between.
    if (pollCycle()) {
      gate_.waitForStops();
      const host::ScopedLock hold = session_->lock();
      if (session_->linked()) readShutterLocked();
    }
    readRainTurn();
    lock.lock();
  }
}

void DomeDevice::readRainTurn() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::optional<std::chrono::steady_clock::time_point> at = safety_.readAt();
    if (!state_.connected || state_.rotating || shutterMoving_ ||
        (at && now - *at < std::chrono::milliseconds(options_.rainEveryMs)))
      return;
  }
  // The dialog's whole reading: never while the dome moves, where a stop would wait behind it.
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked() || rotation_ || shutterMotion_) return;
  host::Rain rain = host::Rain::Unknown;
  host::readRain(*session_, rain);
  const auto taken = std::chrono::steady_clock::now();
  watchLinkLocked();  // a reading that got no byte back may have found the link gone
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.connected) safety_.reading(rain, taken);
}

}  // namespace orv::alpaca
