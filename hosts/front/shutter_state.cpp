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

const char* shutterWords(ShutterState state) {
  switch (state) {
    case ShutterState::Open:
      return "open";
    case ShutterState::Closed:
      return "closed";
    case ShutterState::Between:
      return "neither open nor closed (moving or stopped between)";
    case ShutterState::None:
      return "none (the controller reports no shutter)";
    case ShutterState::Unknown:
      break;
  }
  return "unknown (its state could not be read)";
}

}  // namespace orv::host
