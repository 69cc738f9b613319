// Where the shutter stands, as a host can tell it from the driver's two shutter polls.
#pragma once

#include "driver_interfaces.h"

namespace orv::host {

// None: no shutter unit (both polls report complete at once); Unknown: a poll failed.
enum class ShutterState { Open, Closed, Between, None, Unknown };

// Asks dapiIsOpenComplete and dapiIsCloseComplete; the reported elevation alone cannot tell,
// since it stays 0 after a fresh link even when the shutter is open.
ShutterState readShutterState(DomeDriverInterface& dome);

// "open", "closed", "neither open nor closed (moving or stopped between)", ...
const char* shutterWords(ShutterState state);

}  // namespace orv::host
