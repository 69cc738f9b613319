// The requests a plug-in makes of the host's facade (TheSkyXFacadeForDriversInterface) for
// its settings dialog.
#pragma once

namespace orv::x2 {

// A new dialog loader: `out` is an X2GUIInterface** that receives it.
inline constexpr int kCreateLoader = 101;
// The loader is done with: `events` is null, `out` is the same X2GUIInterface**.
inline constexpr int kReleaseLoader = 102;

}  // namespace orv::x2
