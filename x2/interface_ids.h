// The identifiers a host passes to queryAbstraction to reach a driver's other interfaces.
#pragma once

inline constexpr const char* kLoggerInterfaceId =
    "com.bisque.TheSkyX.Components.LoggerInterface/1.0";
inline constexpr const char* kModalSettingsDialogInterfaceId =
    "com.bisque.TheSkyX.ModalSettingsDialogInterface/1.0";
inline constexpr const char* kX2GUIEventInterfaceId = "com.bisque.TheSkyX.X2GUIEventInterface/1.0";
inline constexpr const char* kSerialPortParams2InterfaceId =
    "com.bisque.TheSkyX.SerialPortParams2Interface/1.0";
