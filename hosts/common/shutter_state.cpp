/*
 * Combines the driver's two completion flags into one state; a failed call gives Unknown, and both
 * flags set at once None.
 */
#include "shutter_state.h"

namespace orv::host {

ShutterState readShutterState(DomeDriverInterface& dome) {
  bool open = false;
  bool closed = false;
  if (dome.dapiIsOpenComplete(&open) != 0 || dome.dapiIsCloseComplete(&closed) != 0)
    return ShutterState::Unknown;
  if (open && closed) return ShutterState::None;
  if (open) return ShutterState::Open;
  return closed ? ShutterState::Closed : ShutterState::Between;
}

}  // namespace orv::host
