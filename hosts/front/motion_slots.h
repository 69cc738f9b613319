// The motions under way of one session, in the two slots the dome has: one turns the dome
// (goto, homing, park, unpark), one moves the shutter. A host starts them and polls them at
// its own pace. A new motion replaces the one in its slot; a park or unpark owns the dome
// until it ends (sequence_rules.h); a motion may have a follow-on, started once it is done
// (a slew after the unpark it needs). Call everything under the session's lock.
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

  MotionSlots(DomeSession& session, double timeoutSeconds);
  ~MotionSlots();

  // Starts `kind`, and `then` once it is done; both are steps of `partOf` when given (a
  // park's shutter closing, an unpark's opening). A motion that is done at its first poll (a
  // direct unpark) is followed at once. Refused while a park or unpark runs, except a park
  // of an unpark: code kRefusedDuringSequence.
  Started start(MotionKind kind, double azimuth = 0,
                std::optional<std::pair<MotionKind, double>> then = std::nullopt,
                std::optional<MotionKind> partOf = std::nullopt);

  // One poll of each motion under way; what ended, in order: a motion done whose follow-on
  // started (`followed`), a follow-on that would not start, and the other slot's motion
  // (Interrupted) when a time bound's stop ended it too.
  std::vector<Ended> poll();
  // The azimuth the rotation's last poll read, when it read one.
  std::optional<double> polledAz() const { return polledAz_; }

  // Forgets every motion (after a stop, or a lost link), follow-ons included.
  void clear();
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

  DomeSession& session_;
  double timeoutSeconds_;
  std::optional<Running> rotation_;
  std::optional<Running> shutter_;
  std::optional<double> polledAz_;
};

}  // namespace orv::host
