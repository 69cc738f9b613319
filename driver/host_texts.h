// Texts and fixed values the driver shows to the host, kept together so they change in one place.
#pragma once

namespace orv::texts {

inline constexpr const char* kPlugInName = "X2Dome Orv-Dome";
inline constexpr const char* kNameShort = "Orv-Dome";
inline constexpr const char* kNameLong = "Orv-Dome";
inline constexpr const char* kDescription = "Orv-Dome Dome Controller";
inline constexpr const char* kModel = "Orv-Dome Dome Controller";
inline constexpr const char* kDriverInfo = "Orv-Dome Dome Controller X2 plugin by Tarmelin";
inline constexpr const char* kFirmwareUnlinked = "N/A";
inline constexpr double kDriverVersion = 1.26;
inline constexpr int kDeviceTypeDome = 5;

#if defined(_WIN32)
inline constexpr const char* kDefaultPortName = "COM1";
#else
inline constexpr const char* kDefaultPortName = "/dev/cu.Bluetooth-Incoming-Port";
#endif

// Serial parameters reported to the host (the link itself opens at its own rate).
inline constexpr unsigned int kReportedBaudRate = 9600;

}  // namespace orv::texts
