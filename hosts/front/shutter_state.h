// Where the shutter stands, as a host can tell it from the driver's two shutter polls.
#pragma once

#include <vector>

#include "driver_interfaces.h"
#include "observed_serial.h"

namespace orv::host {

// None: no shutter unit (both polls report complete at once); Unknown: a poll failed.
enum class ShutterState { Open, Closed, Between, None, Unknown };

// Asks dapiIsOpenComplete and dapiIsCloseComplete; the reported elevation alone cannot tell,
// since it stays 0 after a fresh link even when the shutter is open.
ShutterState readShutterState(DomeDriverInterface& dome);

// True when the shutter unit's radio is silent: among `requests`, one for the shutter unit
// (the controller relays M O C K V Q R E I D to it) went unanswered while one the rotator
// answers itself was answered.
bool shutterRadioSilent(const std::vector<SentRequest>& requests);

// "open", "closed", "neither open nor closed (moving or stopped between)", ...
const char* shutterWords(ShutterState state);

}  // namespace orv::host
