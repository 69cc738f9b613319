/*
 * Judges the shutter from two sources: the driver's two completion polls give its position, and
 * the record of sent requests tells whether its radio answers.
 */
#include "shutter_state.h"

namespace orv::host {

bool shutterRadioSilent(const std::vector<SentRequest>& requests) {
  static const std::string kShutterUnit = "MOCKVQREID";
  bool shutterSilent = false;
  bool rotatorAnswered = false;
  for (const SentRequest& request : requests) {
    if (request.text.empty()) continue;
    // The first letter decides, and its case matters: "R#" counts for the shutter unit, "r#" for
    // the rotator.
    const bool shutter = kShutterUnit.find(request.text[0]) != std::string::npos;
    if (shutter && !request.answered) shutterSilent = true;
    if (!shutter && request.answered) rotatorAnswered = true;
  }
  // Both are needed: with no rotator answer either, the silence may be the whole link's. "R#"
  // unanswered and "r#" answered gives true, in either order.
  return shutterSilent && rotatorAnswered;
}

ShutterState readShutterState(DomeDriverInterface& dome) {
  bool open = false;
  bool closed = false;
  // If the first poll fails, the second is not made.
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
