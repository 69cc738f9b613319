/*
 * Runs dome motions in two slots, one for rotation and one for the shutter, and chains them into
 * park and unpark sequences. startIn() puts a motion into its slot once it is under way;
 * pollSlots() takes out those that ended, starts a motion queued behind them and lets
 * continueSequence() start the next step or store the outcome for takeSequenceEnd(). Progress
 * depends on the host calling poll() repeatedly. A stop empties both slots, since it halts the
 * rotation and the shutter alike.
 */
#include "motion_slots.h"

#include "sequence_rules.h"

namespace orv::host {
namespace {

using State = Motion::State;

// A failure before the first poll is put down to the request that starts the motion, anything else
// to the operation it is polled with, which differs for a park that goes via home.
Operation failedOp(const Motion& motion) {
  if (motion.state() == State::Failed && motion.polls() == 0) return motion.row().startOp;
  return motion.parkViaHome() ? motion.row().pollOpViaHome : motion.row().pollOp;
}

// How a sequence that failed at its shutter step tells it, `words` saying why.
std::string stepFailure(MotionKind step, const std::string& words) {
  if (step == MotionKind::Close)
    return "the shutter did not close (" + words + "), so the dome was not parked";
  if (step == MotionKind::Open)
    return "the dome is unparked, but the shutter did not open: " + words;
  return words;
}

}  // namespace

MotionSlots::MotionSlots(DomeSession& session, double timeoutSeconds)
    : session_(session), timeoutSeconds_(timeoutSeconds) {}

MotionSlots::~MotionSlots() = default;

MotionSlots::Slot MotionSlots::slotOf(MotionKind kind) {
  return kind == MotionKind::Open || kind == MotionKind::Close ? Slot::Shutter : Slot::Rotation;
}

MotionSlots::Ended MotionSlots::endOf(const Running& running) {
  const Motion& motion = *running.motion;
  return {motion.row().kind, motion.state(), motion.code(), motion.words(),
          failedOp(motion),  running.partOf, false,         motion.az()};
}

// partOf is looked at before the motion's own kind: an unpark's shutter step is an Open but must
// be reported as Unpark. A goto, a homing or a lone open or close gives none.
std::optional<MotionKind> MotionSlots::sequence() const {
  for (const std::optional<Running>* running : {&rotation_, &shutter_}) {
    if (!*running) continue;
    if ((*running)->partOf) return (*running)->partOf;
    const MotionKind kind = (*running)->motion->row().kind;
    if (kind == MotionKind::Park || kind == MotionKind::Unpark) return kind;
  }
  return std::nullopt;
}

MotionSlots::Started MotionSlots::start(MotionKind kind, double azimuth) {
  const ScopedLock held = session_.lock();
  if (const std::optional<MotionKind> running = sequence()) {
    // An empty refusal means that the motion may run beside the sequence.
    std::string refused = refusalDuring(*running, kind, azimuth);
    if (!refused.empty())
      return {false, kRefusedDuringSequence, std::move(refused), motionRow(kind).startOp, {}};
  }
  return startIn(kind, azimuth, std::nullopt);
}

MotionSlots::Started MotionSlots::startIn(MotionKind kind, double azimuth,
                                          std::optional<MotionKind> partOf,
                                          std::optional<std::pair<MotionKind, double>> then) {
  auto motion = std::make_unique<Motion>(session_, kind, azimuth, timeoutSeconds_);
  // A motion that does not get under way never reaches a slot, so whatever was in the slot stays
  // there.
  if (motion->start() != State::UnderWay)
    return {false, motion->code(), motion->words(), motionRow(kind).startOp, {}};
  slot(slotOf(kind)) = Running{std::move(motion), then, partOf};
  return {true, 0, {}, motionRow(kind).startOp, {}};
}

bool MotionSlots::shutterStepNeeded(ShutterState wanted) {
  const ShutterState seen = session_.shutter();
  // None calls for no step, so a sequence then goes on without the shutter.
  return seen != ShutterState::None && seen != wanted;
}

MotionSlots::Started MotionSlots::park(bool closeFirst) {
  const ScopedLock held = session_.lock();
  if (sequence() == MotionKind::Park)
    return {true, 0, "the dome is parking already", Operation::Park, {}};
  // What turns or opens is stopped first, with one stop: a slaving goto, homing, an unpark,
  // an open. A close under way is what a park wants: it goes on, or is started again when
  // the one stop (which stops the shutter too) ended it.
  const bool closing = shutter_ && shutter_->motion->row().kind == MotionKind::Close;
  std::string stopped;
  if (rotation_ || (shutter_ && !closing)) {
    // Read before the stop, which destroys the motions. When both slots are in use the rotation's
    // title is the one told.
    const std::string title = (rotation_ ? rotation_ : shutter_)->motion->title();
    const Result stop = this->stop("stopped for the park");
    if (!stop.ok()) return {false, stop.code, stop.words, Operation::Abort, {}};
    stopped = title + ": " + stop.words;
  } else if (closing && closeFirst) {
    shutter_->partOf = MotionKind::Park;  // the close under way is the park's first step
    return {true, 0, {}, Operation::Close, {}};
  }
  // The stop empties both slots, so a close that was running and is now missing has to be started
  // again. With a goto and a close under way, the goto forces the stop, this becomes true, and the
  // close is restarted even when closeFirst is false; it then runs beside the turn.
  const bool closeStopped = closing && !shutter_;
  openAfterUnpark_ = false;
  // The shutter first: a dome parked with its shutter open would hide the fault.
  if (closeFirst && (closeStopped || shutterStepNeeded(ShutterState::Closed))) {
    Started close = startIn(MotionKind::Close, 0, MotionKind::Park);
    if (!close.ok) close.words = stepFailure(MotionKind::Close, close.words);
    close.stopped = stopped;
    return close;
  }
  if (closeStopped) {
    Started close = startIn(MotionKind::Close, 0, std::nullopt);
    if (!close.ok) return close;
  }
  Started turn = startIn(MotionKind::Park, 0, std::nullopt);
  turn.stopped = stopped;
  return turn;
}

MotionSlots::Started MotionSlots::unpark(bool openAfter,
                                         std::optional<std::pair<MotionKind, double>> then) {
  const ScopedLock held = session_.lock();
  if (const std::optional<MotionKind> running = sequence()) {
    std::string refused = refusalDuring(*running, MotionKind::Unpark);
    return {false, kRefusedDuringSequence, std::move(refused), Operation::Unpark, {}};
  }
  Started started = startIn(MotionKind::Unpark, 0, std::nullopt, then);
  if (!started.ok) return started;
  // Set before the poll below, in which the unpark may already end and continueSequence() reads
  // this. What ends in that poll waits in pending_ for the host's next poll().
  openAfterUnpark_ = openAfter;
  // A direct unpark is done at its first poll: the slew waiting for it starts at once.
  if (then) pollSlots(pending_);
  return started;
}

std::optional<MotionSlots::SequenceEnd> MotionSlots::takeSequenceEnd() {
  std::optional<SequenceEnd> end = std::move(sequenceEnd_);
  // Moving from an optional leaves it engaged, so without the reset the same end would be handed
  // out twice.
  sequenceEnd_.reset();
  return end;
}

// Returns what to append to the failure's words: nothing when the stop worked or was not sent,
// else "; " and why the stop failed.
std::string MotionSlots::stopAfterFailure() {
  // A port that reported the link gone takes no stop: the words already say the dome may
  // still be moving.
  if (session_.serial().linkLost()) return {};
  const Result stop = session_.abort();
  return stop.ok() ? std::string() : "; " + stop.words;
}

// `unparked` marks an unpark whose turn succeeded but whose shutter step did not, so it is not
// done although the dome is free to turn. An earlier end that was not yet taken is overwritten.
void MotionSlots::endSequence(MotionKind kind, const Ended& step, std::string words,
                              bool unparked) {
  SequenceEnd end;
  end.kind = kind;
  end.done = step.state == State::Done && !unparked;
  end.failedStep = step.kind;
  end.unparked = unparked;
  end.state = step.state;
  end.code = step.code;
  end.words = std::move(words);
  end.op = step.op;
  end.az = step.az;
  sequenceEnd_ = std::move(end);
  if (kind == MotionKind::Unpark) openAfterUnpark_ = false;
}

void MotionSlots::continueSequence(const Ended& end, bool stopDome, std::vector<Ended>& ended) {
  const bool done = end.state == State::Done;
  // The stop is sent for a failed motion of any kind, a lone goto included; only a sequence's
  // words tell how it went.
  const std::string stopWords = !done && stopDome ? stopAfterFailure() : std::string();
  switch (end.kind) {
    case MotionKind::Close:
      if (end.partOf != MotionKind::Park) return;
      if (!done) {
        endSequence(MotionKind::Park, end, stepFailure(MotionKind::Close, end.words) + stopWords);
        return;
      }
      // No partOf is needed for the turn, as sequence() knows a Park by its own kind.
      if (const Started turn = startIn(MotionKind::Park, 0, std::nullopt); !turn.ok) {
        const Ended refused{MotionKind::Park, State::Failed, turn.code, turn.words, turn.op,
                            std::nullopt,     false,         end.az};
        ended.push_back(refused);
        endSequence(MotionKind::Park, refused,
                    "the shutter is closed, but the dome did not start for its park azimuth: " +
                        turn.words);
      }
      return;
    case MotionKind::Park:
      endSequence(MotionKind::Park, end, end.words + stopWords);
      return;
    case MotionKind::Unpark:
      if (!done) {
        endSequence(MotionKind::Unpark, end, end.words + stopWords);
        return;
      }
      // A slew queued behind the unpark may be turning by now. The open uses the other slot, so
      // the two run side by side.
      if (openAfterUnpark_ && shutterStepNeeded(ShutterState::Open)) {
        if (const Started open = startIn(MotionKind::Open, 0, MotionKind::Unpark); !open.ok) {
          const Ended refused{MotionKind::Open, State::Failed, open.code,         open.words,
                              open.op,          MotionKind::Unpark, false, end.az};
          ended.push_back(refused);
          endSequence(MotionKind::Unpark, refused, stepFailure(MotionKind::Open, open.words),
                      true);
        }
        return;
      }
      endSequence(MotionKind::Unpark, end, end.words);
      return;
    case MotionKind::Open:
      if (end.partOf != MotionKind::Unpark) return;
      endSequence(MotionKind::Unpark, end,
                  done ? end.words : stepFailure(MotionKind::Open, end.words) + stopWords, !done);
      return;
    case MotionKind::Goto:
    case MotionKind::FindHome:
      return;
  }
}

std::vector<MotionSlots::Ended> MotionSlots::poll() {
  const ScopedLock held = session_.lock();
  // Ends gathered by unpark() come first, in the order they happened.
  std::vector<Ended> ended = std::move(pending_);
  pending_.clear();
  pollSlots(ended);
  return ended;
}

void MotionSlots::pollSlots(std::vector<Ended>& ended) {
  // Holds an azimuth from this pass only: it stays empty when nothing rotates or the rotation's
  // poll failed.
  polledAz_.reset();
  // The order matters: an open started when the unpark ends in the rotation slot gets its first
  // poll in this same pass, while a park turn started when the close ends waits for the next one.
  for (const Slot which : {Slot::Rotation, Slot::Shutter}) {
    std::optional<Running>& running = slot(which);
    if (!running) continue;
    const State state = running->motion->poll();
    if (which == Slot::Rotation && state != State::Failed) polledAz_ = running->motion->az();
    if (state == State::UnderWay) continue;
    // Copied out, like the end and the title, because the slot is emptied before the next motion
    // starts: that motion may go into the same slot, and emptying it later would destroy it.
    const std::optional<std::pair<MotionKind, double>> then = running->then;
    const std::optional<MotionKind> partOf = running->partOf;
    Ended end = endOf(*running);
    end.followed = state == State::Done && then.has_value();
    ended.push_back(end);
    const std::string title = running->motion->title();
    // A step that failed under way may have left the dome or the shutter moving.
    const bool failedUnderWay = state == State::Failed && running->motion->polls() > 0;
    running.reset();
    if (state == State::TimedOut) {
      // The stop at the bound stopped the rotation and the shutter alike.
      std::optional<Running>& other =
          slot(which == Slot::Rotation ? Slot::Shutter : Slot::Rotation);
      if (other) {
        ended.push_back({other->motion->row().kind, State::Interrupted, 0,
                         "stopped with the " + title + " that did not finish in time",
                         other->motion->row().pollOp, other->partOf, false, other->motion->az()});
        other.reset();
      }
    }
    if (end.followed) {
      const Started next = startIn(then->first, then->second, partOf);
      if (!next.ok)
        ended.push_back(
            {then->first, State::Failed, next.code, next.words, next.op, partOf, false, end.az});
    }
    // A motion that timed out passes false here and so gets no second stop.
    continueSequence(end, failedUnderWay, ended);
  }
}

// One abort, through the rotation if there is one, else through the shutter, serves both slots.
// They are emptied even if the abort failed, and poll() does not report the motions dropped. With
// nothing running no abort is made and a default Result is returned.
Result MotionSlots::stop(const std::string& why) {
  const ScopedLock held = session_.lock();
  Result result;
  for (std::optional<Running>* running : {&rotation_, &shutter_}) {
    if (!*running) continue;
    Motion& motion = *(*running)->motion;
    motion.abort(why);
    result = {motion.code(), motion.words()};
    break;
  }
  clear();
  return result;
}

// Leaves sequenceEnd_ alone, so the outcome that abandon() stores just before calling this can
// still be taken.
void MotionSlots::clear() {
  rotation_.reset();
  shutter_.reset();
  pending_.clear();
  openAfterUnpark_ = false;
}

void MotionSlots::abandon(const std::string& why) {
  // Makes no stop, unlike stop(). The rotation slot is sure to be filled when no shutter step
  // belongs to the sequence, since Park and Unpark motions run only there.
  if (const std::optional<MotionKind> kind = sequence()) {
    // The step under way: a park's close or an unpark's open, else the turn itself.
    const Running& step = shutter_ && shutter_->partOf ? *shutter_ : *rotation_;
    Ended end = endOf(step);
    // The step was still under way, so its own state would not tell the host that it failed.
    end.state = State::Failed;
    // An Open as the step means that the unpark's turn had already succeeded, hence the last
    // argument.
    endSequence(*kind, end, stepFailure(end.kind, why), end.kind == MotionKind::Open);
  }
  clear();
}

bool MotionSlots::underWay(Slot which) const { return slot(which).has_value(); }

std::optional<MotionKind> MotionSlots::kindIn(Slot which) const {
  if (!slot(which)) return std::nullopt;
  return slot(which)->motion->row().kind;
}

}  // namespace orv::host
