// The dome seen from above on the setup page, drawn in SVG without a script library: the
// slit's azimuth, a goto's target, the home and park marks, the shutter (open, closed,
// moving), the rain and both batteries. The page draws it once from the server's values and
// its status requests redraw it.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "dialog_channel.h"
#include "dome_device.h"

namespace orv::alpaca {

struct DomePicture {
  bool connected = false;
  std::optional<double> azimuth;
  std::optional<double> target;
  std::optional<double> home;
  std::optional<double> park;
  std::string shutter;      // open, closed, opening, closing, error, none
  std::string rain;         // raining, dry, unknown
  std::string domeBattery;  // as the dialog shows it, e.g. "12.50 V" or "--"
  std::string shutterBattery;
};

DomePicture domePictureOf(const DomeState& state, const host::DialogReading& shown);

// The SVG element, drawn with the picture's values.
std::string domePictureSvg(const DomePicture& picture);
// The values the page's script redraws the picture from.
nlohmann::json domePictureJson(const DomePicture& picture);
// The page's script function `drawDome(values)`.
extern const char* const kDomePictureScript;
extern const char* const kDomePictureStyle;

}  // namespace orv::alpaca
