// Where the plug-in keeps its settings in the host's store (BasicIniUtilInterface): one
// section shared by every instance.
#pragma once

namespace orv::x2::settings {

inline constexpr const char* kSection = "Orv-Dome";
inline constexpr const char* kPortName = "PortName";            // text: the port to link to
inline constexpr const char* kLogRainStatus = "LogRainStatus";  // 0/1: write the rain file
inline constexpr const char* kHomeOnPark = "HomeOnPark";        // 0/1: find home, then park
inline constexpr const char* kHomeOnUnpark = "HomeOnUnpark";    // 0/1: find home on unpark

}  // namespace orv::x2::settings
