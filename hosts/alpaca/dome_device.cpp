#include "dome_device.h"

#include "ascom_errors.h"
#include "result_codes.h"
#include "serial_errors.h"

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
  if (code == host::kRefusedNotParked || code == host::kRefusedDuringSequence)
    return kInvalidOperation;
  if (isRefusalOfTheMoment(code)) return kInvalidOperation;
  const bool rotationPoll = op == Operation::GotoPoll || op == Operation::FindHomePoll ||
                            op == Operation::ParkPoll || op == Operation::ParkViaHomePoll ||
                            op == Operation::UnparkPoll;
  if (rotationPoll && code == x2::kCommandFailed) return kMotionFailed;
  return kControllerFailed;
}

// What a motion or a sequence that did not complete tells the client; `controllerFailed`:
// the controller left a request unanswered, or the port failed, during the poll.
Outcome failureOf(State state, Operation op, int code, const std::string& words,
                  bool controllerFailed) {
  if (state == State::TimedOut) return {kMotionTimedOut, words};
  const int number = ascomNumber(op, code);
  return {number == kMotionFailed && controllerFailed ? kControllerFailed : number, words};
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
  static_cast<host::SessionChoices&>(sessionOptions) = options;
  auto [session, opened] = host::DomeSession::open(std::move(sessionOptions));
  if (!opened.ok()) {
    error = opened.words;
    return nullptr;
  }
  std::unique_ptr<DomeDevice> device(new DomeDevice());
  device->options_ = options;
  device->session_ = std::move(session);
  device->watch_ = std::make_unique<host::LinkWatch>(*device->session_);
  device->motions_ =
      std::make_unique<host::MotionSlots>(*device->session_, options.timeoutSeconds);
  device->watch_->onLost(
      [d = device.get()](const std::string& words) { d->showLostLocked(words); });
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
  publishMotionsLocked();
}

void DomeDevice::publishMotionsLocked() {
  state_.rotating = motions_->underWay(host::MotionSlots::Slot::Rotation);
  shutterMoving_ = motions_->underWay(host::MotionSlots::Slot::Shutter);
  // A shutter step the front started by itself (a park's close) shows as any shutter motion.
  if (const std::optional<MotionKind> kind = motions_->kindIn(host::MotionSlots::Slot::Shutter))
    state_.shutter = *kind == MotionKind::Open ? ShutterStatus::Opening : ShutterStatus::Closing;
}

Outcome DomeDevice::linkNow() {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (session_->linked()) return {};
  const host::Result linked = watch_->link();
  if (linked.code == host::kRefusedInUse) return {kLinkFailed, "cannot link: " + linked.words};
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
  motions_->clear();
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
  const bool moving = motions_->underWay(host::MotionSlots::Slot::Rotation) ||
                      motions_->underWay(host::MotionSlots::Slot::Shutter);
  motions_->clear();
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
  const bool moving = motions_->underWay(host::MotionSlots::Slot::Rotation) ||
                      motions_->underWay(host::MotionSlots::Slot::Shutter);
  motions_->clear();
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
  bool parked = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    parked = state_.atPark;
  }
  // A dome the plug-in parked is unparked before it turns anywhere else: a direct unpark is
  // done at once; an unpark that finds home first runs, and the slew follows it.
  const host::MotionSlots::Started started =
      parked ? motions_->unpark(options_.openOnUnpark, std::pair{kind, azimuth})
             : motions_->start(kind, azimuth);
  if (!started.ok) return {ascomNumber(started.op, started.code), started.words};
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
  const host::MotionSlots::Started started = motions_->start(kind);
  if (!started.ok) return {ascomNumber(started.op, started.code), started.words};
  std::lock_guard<std::mutex> lock(mutex_);
  shutterMoving_ = true;
  state_.shutter = kind == MotionKind::Open ? ShutterStatus::Opening : ShutterStatus::Closing;
  return {};
}

Outcome DomeDevice::slewToAzimuth(double azimuth) {
  return startRotation(MotionKind::Goto, azimuth);
}

Outcome DomeDevice::findHome() { return startRotation(MotionKind::FindHome, 0.0); }

// A park and a close are stops: they go ahead of whatever else waits for the plug-in. A park
// asked again goes on as it is.
Outcome DomeDevice::park() {
  const StopGate::StopTurn turn = gate_.stop();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked()) return {kNotConnected, "not connected"};
  const host::MotionSlots::Started started = motions_->park(options_.closeOnPark);
  publishMotions();
  if (!started.ok) return {ascomNumber(started.op, started.code), started.words};
  std::lock_guard<std::mutex> lock(mutex_);
  state_.target.reset();
  state_.atHome = false;
  state_.atPark = false;
  return {};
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
  const bool shutterMoved = motions_->underWay(host::MotionSlots::Slot::Shutter);
  motions_->clear();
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

bool DomeDevice::pollCycle() {
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked()) {
    watchLinkLocked();  // a lost link is tried again
    return false;
  }
  bool parked = false;
  bool home = false;
  std::optional<ShutterStatus> shutterEnd;
  bool shutterFailed = false;  // read again at once: a refused start left it where it was
  const host::SerialCounts before = session_->serial().counts();
  const std::vector<host::MotionSlots::Ended> endings = motions_->poll();
  // The plug-in reports a poll the controller left unanswered (or a failed port) as a
  // failed motion: it is the controller's failure.
  const host::SerialCounts during = session_->serial().counts().since(before);
  const bool controllerFailed =
      during.unanswered() > 0 || host::isSerialError(during.lastFailure);
  for (const host::MotionSlots::Ended& ended : endings) {
    if (ended.followed) continue;  // the unpark before a slew: the slew goes on
    const bool done = ended.state == State::Done;
    if (!done) {
      std::lock_guard<std::mutex> lock(mutex_);
      motionFailure_ =
          failureOf(ended.state, ended.op, ended.code, ended.words, controllerFailed);
    }
    if (ended.kind == MotionKind::Open || ended.kind == MotionKind::Close) {
      shutterEnd = !done                             ? ShutterStatus::Error
                   : ended.kind == MotionKind::Open ? ShutterStatus::Open
                                                     : ShutterStatus::Closed;
      shutterFailed = shutterFailed || !done;
    }
    home = home || (done && ended.kind == MotionKind::FindHome);
  }
  // A park or unpark ends as one event: parked only when the whole park is done; a failed
  // step's reason is the sequence's.
  if (const std::optional<host::MotionSlots::SequenceEnd> end = motions_->takeSequenceEnd()) {
    parked = end->done && end->kind == MotionKind::Park;
    if (!end->done) {
      std::lock_guard<std::mutex> lock(mutex_);
      motionFailure_ = failureOf(end->state, end->op, end->code, end->words, controllerFailed);
    }
  }
  std::optional<double> azimuth = motions_->polledAz();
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
    if (shutterEnd) state_.shutter = *shutterEnd;
    publishMotionsLocked();
    if (parked) state_.atPark = true;
    if (home) state_.atHome = true;
    readShutter = !shutterMoving_ &&
                  (++cyclesSinceShutterRead_ >= kShutterReadEveryCycles || shutterFailed);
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
  if (!session_->linked() || motions_->underWay(host::MotionSlots::Slot::Rotation) ||
      motions_->underWay(host::MotionSlots::Slot::Shutter))
    return;
  host::Rain rain = host::Rain::Unknown;
  host::readRain(*session_, rain);
  const auto taken = std::chrono::steady_clock::now();
  watchLinkLocked();  // a reading that got no byte back may have found the link gone
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.connected) safety_.reading(rain, taken);
}

}  // namespace orv::alpaca
