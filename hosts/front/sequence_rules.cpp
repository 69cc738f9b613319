#include "sequence_rules.h"

namespace orv::host {

std::string refusalDuring(MotionKind sequence, MotionKind asked, double azimuth) {
  const bool parking = sequence == MotionKind::Park;
  // A park may take over an unpark: the dome is to be closed and put away, now.
  if (!parking && asked == MotionKind::Park) return {};
  const std::string title = asked == MotionKind::Goto
                                ? std::string(motionRow(asked).title) + " " + fixed(azimuth, 1)
                                : std::string(motionRow(asked).title);
  if (asked == sequence)
    return title + " refused: the dome is " + (parking ? "parking" : "unparking") + " already";
  return title + " refused: the dome is " + (parking ? "parking" : "unparking") +
         " (abort stops the " + (parking ? "park" : "unpark") + ")";
}

}  // namespace orv::host
