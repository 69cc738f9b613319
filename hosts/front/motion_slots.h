// The motions under way of one session, in the two slots the dome has: one turns the dome
// (goto, homing, park, unpark), one moves the shutter. A host starts them and polls them at
// its own pace. A new motion replaces the one in its slot; a park or unpark owns the dome
// until it ends (sequence_rules.h); a motion may have a follow-on, started once it is done
// (a slew after the unpark it needs). park() and unpark() run the whole sequence with the
// shutter policy, and end it as one event (takeSequenceEnd). Call everything under the
// session's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dome_session.h"

namespace orv::host {

class MotionSlots {
 public:
  enum class Slot { Rotation, Shutter };
  static Slot slotOf(MotionKind kind);

  // A start: made, or refused with the code and words, and the operation they belong to.
  struct Started {
    bool ok = false;
    int code = 0;
    std::string words;
    Operation op = Operation::Goto;
    // What a park stopped first, e.g. "goto 100.5: stopped for the park: the dome was stopped".
    std::string stopped;
  };

  // A motion that ended in a poll.
  struct Ended {
    MotionKind kind = MotionKind::Goto;
    Motion::State state = Motion::State::Done;
    int code = 0;
    std::string words;
    Operation op = Operation::Goto;    // whose words describe a failure
    std::optional<MotionKind> partOf;  // the park or unpark it was a step of
    bool followed = false;             // done, and its follow-on started
    double az = 0;                     // the position read after its last poll
  };

  // The end of a park or an unpark, told once: done, or failed at one of its steps.
  struct SequenceEnd {
    MotionKind kind = MotionKind::Park;  // Park or Unpark
    bool done = false;
    // The step that failed: Close or Park for a park, Unpark or Open for an unpark.
    MotionKind failedStep = MotionKind::Park;
    // An unpark done whose shutter did not open after it: the dome is unparked all the same.
    bool unparked = false;
    Motion::State state = Motion::State::Done;  // the failed step's
    int code = 0;
    // Done: the last step's words; failed: the reason, e.g. "the shutter did not close (it is
    // raining ...), so the dome was not parked".
    std::string words;
    Operation op = Operation::Park;  // whose words describe the failed step
    double az = 0;
  };

  MotionSlots(DomeSession& session, double timeoutSeconds);
  ~MotionSlots();

  // Starts `kind`; a park or unpark so started runs without the shutter policy. Refused
  // while a park or unpark runs, except a park of an unpark: code kRefusedDuringSequence.
  Started start(MotionKind kind, double azimuth = 0);

  // A park: stops what turns or opens (one stop; a close under way goes on, or becomes the
  // park's first step), closes the shutter first when `closeFirst` and the shutter is not
  // read closed (a dome without a shutter unit turns at once), then turns to park. Asked
  // again while it runs: ok, "the dome is parking already". A failed start is the park's
  // failure, in words; nothing is left to take.
  Started park(bool closeFirst);
  // An unpark, then an open of the shutter when `openAfter` and the shutter is not read
  // open, and `then` (a slew that needed the unpark) beside it. A direct unpark done at its
  // first poll is followed at once. Refused while a park runs; an open refused after the
  // unpark ends the sequence unparked.
  Started unpark(bool openAfter, std::optional<std::pair<MotionKind, double>> then = std::nullopt);
  // The park or unpark that ended since the last call, once. A failed step has ended the
  // sequence and the dome was stopped.
  std::optional<SequenceEnd> takeSequenceEnd();

  // One poll of each motion under way; what ended, in order: a motion done whose follow-on
  // started (`followed`), a follow-on that would not start, and the other slot's motion
  // (Interrupted) when a time bound's stop ended it too.
  std::vector<Ended> poll();
  // The azimuth the rotation's last poll read, when it read one.
  std::optional<double> polledAz() const { return polledAz_; }

  // Forgets every motion (after a stop, or a lost link), follow-ons included.
  void clear();
  // Forgets every motion as clear() does; a park or unpark under way ends failed with `why`
  // (a lost link, say), for takeSequenceEnd().
  void abandon(const std::string& why);
  // Stops the dome with one stop through the first motion under way (with none: nothing),
  // and forgets them all: 0, or the stop's code with the words saying the dome may not have
  // stopped; `words` is that motion's account ("stopped for the park: the dome was stopped").
  Result stop(const std::string& why);
  // The time bound of the motions started from now on.
  void setTimeout(double seconds) { timeoutSeconds_ = seconds; }
  bool underWay(Slot slot) const;
  std::optional<MotionKind> kindIn(Slot slot) const;
  // The park or unpark under way, its follow-on included.
  std::optional<MotionKind> sequence() const;

 private:
  struct Running {
    std::unique_ptr<Motion> motion;
    std::optional<std::pair<MotionKind, double>> then;
    std::optional<MotionKind> partOf;
  };
  std::optional<Running>& slot(Slot which) {
    return which == Slot::Rotation ? rotation_ : shutter_;
  }
  const std::optional<Running>& slot(Slot which) const {
    return which == Slot::Rotation ? rotation_ : shutter_;
  }
  static Ended endOf(const Running& running);
  // After `end`, a park or unpark or one of its steps: its next step, or its end. A step
  // that failed under way (`stopDome`) has the dome stopped.
  void continueSequence(const Ended& end, bool stopDome, std::vector<Ended>& ended);
  void endSequence(MotionKind kind, const Ended& step, std::string words, bool unparked = false);
  std::string stopAfterFailure();
  // Starts `kind` in its slot, as a step of `partOf` when given, past the sequence rules.
  Started startIn(MotionKind kind, double azimuth, std::optional<MotionKind> partOf,
                  std::optional<std::pair<MotionKind, double>> then = std::nullopt);
  // One poll of each slot, what ended added to `ended`.
  void pollSlots(std::vector<Ended>& ended);
  // Whether the shutter is to be closed or opened as a step: a unit answers and the shutter
  // is not where the step would bring it.
  bool shutterStepNeeded(ShutterState wanted);

  DomeSession& session_;
  double timeoutSeconds_;
  std::optional<Running> rotation_;
  std::optional<Running> shutter_;
  std::optional<double> polledAz_;
  // The sequence under way: its shutter step after the unpark, when one is due.
  bool openAfterUnpark_ = false;
  std::optional<SequenceEnd> sequenceEnd_;
  // What the first poll inside unpark() saw end, for the host's next poll.
  std::vector<Ended> pending_;
};

}  // namespace orv::host
