/*
 * Judges from the session's serial counts whether the controller still answers, and moves between
 * unlinked, linked and lost. check() compares the counts with those of the previous look, while
 * confirmLost() settles the question at once after a failed call. Both end a dead link through
 * lose(), which like watchFromNow() relies on its caller to hold the session's lock.
 */
#include "link_watch.h"

#include <chrono>

#include "serial_errors.h"

namespace orv::host {

LinkWatch::LinkWatch(DomeSession& session, Clock clock)
    : session_(session), clock_(std::move(clock)) {}

double LinkWatch::now() const {
  if (clock_) return clock_();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts the silence clock: a new link or an answered probe counts as an answer at this moment.
void LinkWatch::watchFromNow() {
  atLook_ = session_.serial().counts();
  lastAnswer_ = lastLook_ = now();
}

void LinkWatch::adopt() {
  const ScopedLock held = session_.lock();
  state_ = session_.linked() ? State::Linked : State::Unlinked;
  words_.clear();
  watchFromNow();
}

Result LinkWatch::link() {
  const ScopedLock held = session_.lock();
  Result result = session_.link();
  state_ = result.ok() ? State::Linked : State::Unlinked;
  words_.clear();
  watchFromNow();
  return result;
}

void LinkWatch::unlink() {
  const ScopedLock held = session_.lock();
  session_.unlink();
  state_ = State::Unlinked;
  words_.clear();
}

void LinkWatch::lose(const std::string& why) {
  state_ = State::Lost;
  words_ = "the link to the dome on " + session_.portName() + " is lost: " + why;
  // Timed from before the unlink, so a slow unlink uses up part of the wait.
  nextRelink_ = now() + kRelinkEverySeconds;
  // Shown before the unlink, whose stop waits out the controller's time-outs.
  if (onLost_) onLost_(words_);
  session_.unlink();
}

bool LinkWatch::confirmLost() {
  const ScopedLock held = session_.lock();
  const ObservedSerial& serial = session_.serial();
  if (state_ != State::Linked) return false;
  if (!serial.linkLost()) {
    // Only the growth of this count matters: a query that fails after some bytes came in still
    // proves a live controller.
    const std::uint64_t before = serial.counts().bytesRead;
    double az = 0, el = 0;
    session_.position(az, el);
    if (serial.counts().bytesRead != before && !serial.linkLost()) {
      watchFromNow();
      return false;
    }
  }
  lose(serial.linkLost() ? describeSerialError(serial.counts().lastFailure, serial.openedName())
                         : std::string("the controller does not answer"));
  return true;
}

bool LinkWatch::check() {
  const ScopedLock held = session_.lock();
  const ObservedSerial& serial = session_.serial();
  switch (state_) {
    case State::Unlinked:
      return false;
    case State::Linked: {
      if (serial.linkLost()) {
        lose(describeSerialError(serial.counts().lastFailure, serial.openedName()));
        return true;
      }
      if (!session_.linked()) {  // unlinked by the host behind the watch's back
        state_ = State::Unlinked;
        return true;
      }
      const SerialCounts since = serial.counts().since(atLook_);
      const double lookedBefore = lastLook_;
      lastLook_ = now();
      atLook_ = serial.counts();
      // With looks at 10.0 s and 11.0 s and bytes between them, the last answer is set to 10.0 s,
      // so silence is never counted too short.
      if (since.bytesRead > 0) {
        // What the host's own calls read came in after the previous look, perhaps just
        // after it.
        lastAnswer_ = lookedBefore;
        return false;
      }
      // The host's own requests since the previous look went unanswered; with none, a
      // quiet link is asked once.
      if (since.requests == 0) {
        double az = 0, el = 0;
        session_.position(az, el);
        if (serial.counts().bytesRead != atLook_.bytesRead && !serial.linkLost()) {
          watchFromNow();
          return false;
        }
      }
      // The time is read again because the probe may have taken a while. With the last answer at
      // 10.0 s, 11.5 s gives 1.5 and the link stands; 12.3 s gives 2.3 and it is lost.
      const double silent = now() - lastAnswer_;
      if (!serial.linkLost() && silent < kLostAfterSeconds) return false;
      lose(serial.linkLost()
               ? describeSerialError(serial.counts().lastFailure, serial.openedName())
               : "the controller does not answer: no reply for " + fixed(silent, 1) + " s");
      return true;
    }
    case State::Lost: {
      if (now() < nextRelink_) return false;
      // Set before the try, so that a failed one is also followed by a wait.
      nextRelink_ = now() + kRelinkEverySeconds;
      if (!session_.link().ok()) return false;
      state_ = State::Linked;
      words_ = "linked to the dome on " + session_.portName() + " again";
      watchFromNow();
      return true;
    }
  }
  return false;
}

}  // namespace orv::host
