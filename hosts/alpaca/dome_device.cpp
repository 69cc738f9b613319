#include "dome_device.h"

#include "ascom_errors.h"
#include "dialog_controls.h"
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

host::Made<std::unique_ptr<DomeDevice>> DomeDevice::open(const Options& options) {
  std::unique_ptr<DomeDevice> device(new DomeDevice());
  host::SessionOptions sessionOptions;
  static_cast<host::SessionChoices&>(sessionOptions) = options;
  // Outermost, so that a request held back for a stop is neither traced nor counted.
  sessionOptions.wrapSerial = [d = device.get()](std::unique_ptr<SerXInterface> serial) {
    auto givingWay = std::make_unique<host::GivingWaySerial>(std::move(serial), d->gate_.commands());
    d->givingWay_ = givingWay.get();
    return givingWay;
  };
  auto [session, opened] = host::DomeSession::open(std::move(sessionOptions));
  if (!opened.ok()) return {nullptr, opened};
  device->options_ = options;
  device->session_ = std::move(session);
  device->safety_ = host::SafetyWatch(std::chrono::milliseconds(options.rainFreshMs));
  device->watch_ = std::make_unique<host::LinkWatch>(*device->session_);
  device->motions_ =
      std::make_unique<host::MotionSlots>(*device->session_, options.timeoutSeconds);
  device->watch_->onLost(
      [d = device.get()](const std::string& words) { d->showLostLocked(words); });
  device->poller_ = std::thread([d = device.get()] { d->pollLoop(); });
  return {std::move(device), {}};
}

DomeDevice::~DomeDevice() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (poller_.joinable()) poller_.join();
  if (connector_.joinable()) connector_.join();
  {
    std::lock_guard<std::mutex> lock(presserMutex_);
    if (presser_.joinable()) presser_.join();  // its wait ends with stopping_
  }
  disconnect();
}

DomeState DomeDevice::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  DomeState copy = state_;
  // A calibration turns the dome a full revolution.
  const bool calibrating = press_.running && press_.button == x2::dialog::kCalibrate;
  copy.slewing = state_.rotating || shutterMoving_ || calibrating;
  if (!copy.rotating) copy.target.reset();
  return copy;
}

host::SafetyVerdict DomeDevice::safety() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string lost;
  if (!state_.connected)
    lost = state_.linkLost.empty() ? "the dome is not connected" : state_.linkLost;
  // A press holds the plug-in, so the sensor is not read meanwhile: the reading before it
  // speaks for its length, and ages again once it is over.
  const auto now = press_.running ? pressSince_ : std::chrono::steady_clock::now();
  host::SafetyVerdict verdict = safety_.verdict(lost, now);
  if (press_.running && lost.empty())
    verdict.words += " (not read while the dialog's " + press_.caption + " runs)";
  return verdict;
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
  {
    // A press holds the plug-in for its whole wait: a linked dome needs nothing of it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.connected && press_.running) return {};
  }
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
  const std::string what =
      kind == MotionKind::Goto ? "goto " + host::fixed(azimuth, 1) : std::string("find home");
  if (std::optional<Outcome> refused = refusedDuringPress(what)) return *refused;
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
  endPressFor("the park");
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
  if (std::optional<Outcome> refused = refusedDuringPress("open shutter")) return *refused;
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  return startShutterLocked(MotionKind::Open);
}

Outcome DomeDevice::closeShutter() {
  endPressFor("the shutter's close");
  const StopGate::StopTurn turn = gate_.stop();
  const host::ScopedLock hold = session_->lock();
  return startShutterLocked(MotionKind::Close);
}

Outcome DomeDevice::syncToAzimuth(double azimuth) {
  if (std::optional<Outcome> refused = refusedDuringPress("sync to " + host::fixed(azimuth, 1)))
    return *refused;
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
  if (pressing()) return false;  // the press holds the plug-in; it reads the position after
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
    // Read as often while the dome moves as while it rests: the reading gives way to a stop
    // (below), so a stop waits for one exchange at most, not for the whole reading.
    const std::chrono::milliseconds every(options_.rainEveryMs);
    if (!state_.connected || press_.running || (at && now - *at < every)) return;
  }
  // Between two polls, after any stop that waits.
  gate_.waitForStops();
  const host::ScopedLock hold = session_->lock();
  if (!session_->linked()) return;
  host::Rain rain = host::Rain::Unknown;
  const std::uint64_t heldBefore = givingWay_->heldBack();
  {
    const host::GivingWay givingWay;
    host::readRain(*session_, rain);
  }
  // A reading cut short for a stop says nothing of the rain: the last one keeps speaking.
  if (givingWay_->heldBack() != heldBefore) return;
  const auto taken = std::chrono::steady_clock::now();
  watchLinkLocked();  // a reading that got no byte back may have found the link gone
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.connected) safety_.reading(rain, taken);
}

ButtonPress DomeDevice::press() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return press_;
}

bool DomeDevice::pressing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return press_.running;
}

std::optional<Outcome> DomeDevice::refusedDuringPress(const std::string& what) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!press_.running) return std::nullopt;
  return Outcome{kInvalidOperation, "the dialog's " + press_.caption + " is running: " + what +
                                        " refused (abortslew or the setup page's Abort stops it)"};
}

void DomeDevice::endPressFor(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (press_.running && pressEndedFor_.empty()) pressEndedFor_ = what;
}

Outcome DomeDevice::startPress(const std::string& button, const std::string& caption,
                               std::vector<host::DialogChange> changes, int timerMs) {
  // A stop from now on ends the press, also one that comes before the press has begun.
  const std::uint64_t stopsBefore = gate_.stopsSeen();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.connected)
      return {kNotConnected, "the dome is not connected: " + caption + " cannot be pressed"};
    if (press_.running)
      return {kInvalidOperation, "the dialog's " + press_.caption + " is running: " + caption +
                                     " refused until it has ended (Abort stops it)"};
    if (state_.rotating || shutterMoving_)
      return {kInvalidOperation,
              "the dome is moving: " + caption + " refused until it stands still"};
    ButtonPress next;
    next.number = press_.number + 1;
    next.button = button;
    next.caption = caption;
    next.running = true;
    press_ = std::move(next);
    pressSince_ = std::chrono::steady_clock::now();
    pressEndedFor_.clear();
  }
  std::lock_guard<std::mutex> lock(presserMutex_);
  if (presser_.joinable()) presser_.join();  // the one before has ended
  presser_ = std::thread([this, changes = std::move(changes), timerMs, stopsBefore]() mutable {
    runPress(std::move(changes), timerMs, stopsBefore);
  });
  return {};
}

bool DomeDevice::pressPause(int ms, std::uint64_t stopsBefore) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_ || gate_.stopsSeen() != stopsBefore) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    // A stop does not wake this wait: it is looked for every few milliseconds.
    wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                             until - now, std::chrono::milliseconds(20)));
  }
}

void DomeDevice::runPress(std::vector<host::DialogChange> changes, int timerMs,
                          std::uint64_t stopsBefore) {
  const ButtonPress started = press();
  host::ButtonPacing pacing;
  pacing.timerIntervalMs = timerMs;
  pacing.waitLimitSeconds = options_.timeoutSeconds;
  pacing.pause = [this, stopsBefore](int ms) { return pressPause(ms, stopsBefore); };
  pacing.progress = [this](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    press_.lines.push_back(line);
    if (press_.lines.size() > ButtonPress::kPressLinesKept)
      press_.lines.erase(press_.lines.begin());
  };
  host::Result result;
  std::optional<double> azimuth;
  gate_.waitForStops();
  {
    const host::ScopedLock hold = session_->lock();
    if (gate_.stopsSeen() != stopsBefore) {
      result = {host::kButtonFailed, "a stop came before it began: nothing was pressed"};
    } else if (motions_->underWay(host::MotionSlots::Slot::Rotation) ||
               motions_->underWay(host::MotionSlots::Slot::Shutter)) {
      result = {host::kButtonFailed, "the dome is moving: nothing was pressed"};
    } else {
      const host::ButtonRun run = host::pressButton(*session_, started.button, changes, pacing);
      result = run.result;
      if (run.interrupted) result.words = "stopped before it was done (a stop of the dome came)";
      // Whatever the dialog's own abort did, a wait cut short leaves the dome standing.
      const host::Result stop =
          run.interrupted || run.timedOut ? session_->abort() : host::Result{};
      std::string endedFor;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        endedFor = pressEndedFor_;
      }
      if (run.interrupted && !endedFor.empty())
        result.words = "aborted for " + endedFor + "; " +
                       (stop.ok() ? std::string("the dome was stopped") : stop.words);
      // A calibration turned the dome.
      double az = 0;
      double el = 0;
      if (session_->linked()) {
        session_->position(az, el);
        azimuth = az;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (azimuth) state_.azimuth = azimuth;
  safety_.skip(std::chrono::steady_clock::now() - pressSince_);
  press_.running = false;
  press_.result = std::move(result);
}

}  // namespace orv::alpaca
