// What may start while a park or an unpark runs. A park or unpark, its shutter step
// included, owns the dome until it ends: a goto, a homing or a shutter motion asked then (a
// slaving goto, say) is refused in words and the sequence goes on; only a stop, or a park
// asked during an unpark, ends it.
#pragma once

#include <string>

#include "dome_session.h"

namespace orv::host {

// Empty when `asked` may start while `sequence` (Park or Unpark) runs; else why not, e.g.
// "goto 100.5 refused: the dome is parking (abort stops the park)".
std::string refusalDuring(MotionKind sequence, MotionKind asked, double azimuth = 0);

}  // namespace orv::host
