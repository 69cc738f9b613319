#include "motion_slots.h"

#include "sequence_rules.h"

namespace orv::host {
namespace {

using State = Motion::State;

Operation failedOp(const Motion& motion) {
  if (motion.state() == State::Failed && motion.polls() == 0) return motion.row().startOp;
  return motion.parkViaHome() ? motion.row().pollOpViaHome : motion.row().pollOp;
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

std::optional<MotionKind> MotionSlots::sequence() const {
  for (const std::optional<Running>* running : {&rotation_, &shutter_}) {
    if (!*running) continue;
    if ((*running)->partOf) return (*running)->partOf;
    const MotionKind kind = (*running)->motion->row().kind;
    if (kind == MotionKind::Park || kind == MotionKind::Unpark) return kind;
  }
  return std::nullopt;
}

MotionSlots::Started MotionSlots::start(MotionKind kind, double azimuth,
                                        std::optional<std::pair<MotionKind, double>> then,
                                        std::optional<MotionKind> partOf) {
  const ScopedLock held = session_.lock();
  const MotionRow& row = motionRow(kind);
  if (const std::optional<MotionKind> running = sequence()) {
    std::string refused = refusalDuring(*running, kind, azimuth);
    if (!refused.empty()) return {false, kRefusedDuringSequence, std::move(refused), row.startOp};
  }
  auto motion = std::make_unique<Motion>(session_, kind, azimuth, timeoutSeconds_);
  if (motion->start() != State::UnderWay)
    return {false, motion->code(), motion->words(), row.startOp};
  if (then) {
    // A motion done at its first poll is followed at once.
    const State first = motion->poll();
    if (first != State::UnderWay && first != State::Done)
      return {false, motion->code(), motion->words(), failedOp(*motion)};
    if (first == State::Done) return start(then->first, then->second, std::nullopt, partOf);
  }
  slot(slotOf(kind)) = Running{std::move(motion), then, partOf};
  return {true, 0, {}, row.startOp};
}

std::vector<MotionSlots::Ended> MotionSlots::poll() {
  const ScopedLock held = session_.lock();
  std::vector<Ended> ended;
  polledAz_.reset();
  for (const Slot which : {Slot::Rotation, Slot::Shutter}) {
    std::optional<Running>& running = slot(which);
    if (!running) continue;
    const State state = running->motion->poll();
    if (which == Slot::Rotation && state != State::Failed) polledAz_ = running->motion->az();
    if (state == State::UnderWay) continue;
    const std::optional<std::pair<MotionKind, double>> then = running->then;
    const std::optional<MotionKind> partOf = running->partOf;
    Ended end = endOf(*running);
    end.followed = state == State::Done && then.has_value();
    ended.push_back(end);
    const std::string title = running->motion->title();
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
      const Started next = start(then->first, then->second, std::nullopt, partOf);
      if (!next.ok)
        ended.push_back(
            {then->first, State::Failed, next.code, next.words, next.op, partOf, false, end.az});
    }
  }
  return ended;
}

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

void MotionSlots::clear() {
  rotation_.reset();
  shutter_.reset();
}

bool MotionSlots::underWay(Slot which) const { return slot(which).has_value(); }

std::optional<MotionKind> MotionSlots::kindIn(Slot which) const {
  if (!slot(which)) return std::nullopt;
  return slot(which)->motion->row().kind;
}

}  // namespace orv::host
