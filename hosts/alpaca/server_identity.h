// The dome's UniqueID for Alpaca clients: a random UUID made on the first run and kept in
// the settings file, so that a client recognises the same dome after a restart.
#pragma once

#include <string>

#include "dome_device.h"
#include "result.h"

namespace orv::alpaca {

constexpr const char* kAlpacaSection = "orvdome-alpaca";

// A fresh version 4 UUID in its usual text form.
std::string randomUuid();

// Fails when the settings file cannot keep one. `key` names the device's entry: the dome's
// "UniqueID", the safety monitor's kSafetyMonitorIdKey.
host::Made<std::string> serverUniqueId(DomeDevice& dome, const char* key = "UniqueID");

constexpr const char* kSafetyMonitorIdKey = "SafetyMonitorUniqueID";

}  // namespace orv::alpaca
