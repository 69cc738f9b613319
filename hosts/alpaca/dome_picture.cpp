/*
 * Turns the dome's state and the texts of the settings dialog into one set of values, and renders
 * those values as an SVG element or as JSON. domePictureOf() decides what is known and what is
 * missing; domePictureSvg() and domePictureJson() only format its result and keep nothing between
 * calls. In the browser the script repeats the element ids, class names and wording of the SVG, so
 * a change to one of them has to be made in both, and in the style where a class is concerned. An
 * angle that is missing hides its mark.
 */
#include "dome_picture.h"

#include "dialog_controls.h"
#include "result_words.h"
#include "setup_pages.h"

namespace orv::alpaca {

namespace dialog = x2::dialog;

namespace {

// The link is checked first: an unlinked dome gives "error" even when it has no shutter, so "none"
// is told only while linked. The name also becomes part of a CSS class and is what the script goes
// by.
const char* shutterName(const DomeState& state) {
  if (!state.connected) return "error";
  if (!state.hasShutter) return "none";
  switch (state.shutter) {
    case ShutterStatus::Open:
      return "open";
    case ShutterStatus::Closed:
      return "closed";
    case ShutterStatus::Opening:
      return "opening";
    case ShutterStatus::Closing:
      return "closing";
    default:
      return "error";
  }
}

// The two special names get words of their own; any other is put after "Shutter", so "opening"
// reads "Shutter opening".
std::string shutterWords(const std::string& name) {
  if (name == "none") return "No shutter unit";
  if (name == "error") return "Shutter: not known";
  return "Shutter " + name;
}

std::string rainWords(const std::string& rain) {
  if (rain == "raining") return "Raining";
  if (rain == "dry") return "Not raining";
  return "Rain: not known";
}

// An empty angle gives a zero, so that a hidden mark still carries a valid transform; the hiding
// itself is done by rotated().
std::string degrees(const std::optional<double>& az) { return host::fixed(az.value_or(0), 2); }

}  // namespace

DomePicture domePictureOf(const DomeState& state, const host::DialogReading& shown) {
  DomePicture picture;
  picture.connected = state.connected;
  picture.azimuth = state.azimuth;
  picture.target = state.target;
  // A control that is absent or not filled gives nothing rather than 0, which would draw its mark
  // at north as if it had been read.
  auto number = [&shown](const char* name) -> std::optional<double> {
    const host::TextControl* c = shown.find(name);
    if (!c || !c->filled) return std::nullopt;
    return c->doubleValue;
  };
  auto text = [&shown](const char* name) {
    const host::TextControl* c = shown.find(name);
    return c && !c->text.empty() ? c->text : std::string(dialog::kMissing);
  };
  picture.home = number(dialog::kHomePosition);
  picture.park = number(dialog::kParkPosition);
  picture.shutter = shutterName(state);
  // What is neither raining nor dry becomes "unknown", so that a label that cannot be read is not
  // shown as dry weather.
  const host::Rain rain = host::rainOfLabel(text(dialog::kRainStatus));
  picture.rain = rain == host::Rain::Raining ? "raining"
                 : rain == host::Rain::Dry   ? "dry"
                                             : "unknown";
  picture.domeBattery = text(dialog::kDomeBatteryLevel);
  // Without a shutter unit its battery label is not looked at, whatever text it holds.
  picture.shutterBattery = state.hasShutter ? text(dialog::kShutterBatteryLevel) : dialog::kMissing;
  return picture;
}

std::string domePictureSvg(const DomePicture& p) {
  // Each mark is drawn pointing north and its group turns it about the origin, the dome's centre.
  // SVG's y axis points down, so a positive angle turns clockwise, as an azimuth does: at 90 the
  // target's outer end goes from (0,-100) to (100,0), towards the E. A hidden group stays in the
  // page, where drawDome() finds it by its id and can show it later.
  auto rotated = [](const char* id, const std::optional<double>& az, const std::string& body) {
    return std::string("<g id=\"") + id + "\" transform=\"rotate(" + degrees(az) + ")\"" +
           (az ? "" : " visibility=\"hidden\"") + ">" + body + "</g>";
  };
  // The box spans -125 to 125 across and -125 to 200 down. The wall's radius of 90 leaves a ring
  // for the marks and the compass letters, and the captions stand below, from y 142 on.
  std::string svg = "<svg id=\"dome-picture\" class=\"shutter-" + p.shutter + " rain-" + p.rain +
                    "\" viewBox=\"-125 -125 250 325\" width=\"250\" height=\"325\" role=\"img\" "
                    "aria-label=\"The dome from above\">";
  svg += "<circle r=\"90\" class=\"wall\"/>";
  svg +=
      "<text y=\"-108\" class=\"compass\">N</text><text x=\"112\" y=\"5\" class=\"compass\">E"
      "</text><text y=\"118\" class=\"compass\">S</text><text x=\"-112\" y=\"5\" "
      "class=\"compass\">W</text>";
  svg += rotated("dome-home", p.home, "<path d=\"M0,-91 l-7,-11 h14 z\" class=\"home\"/>");
  svg += rotated("dome-park", p.park,
                 "<rect x=\"-6\" y=\"-104\" width=\"12\" height=\"12\" class=\"park\"/>");
  svg += rotated("dome-target", p.target, "<line y1=\"-20\" y2=\"-100\" class=\"target\"/>");
  svg += rotated("dome-slit", p.azimuth,
                 "<rect x=\"-13\" y=\"-89\" width=\"26\" height=\"89\" class=\"slit\"/>");
  // Drawn after the slit, as later SVG elements lie on top: it covers the slit's inner end.
  svg += "<circle r=\"5\" class=\"pier\"/>";
  svg += "<text id=\"dome-az\" y=\"142\" class=\"caption\">" +
         (p.azimuth ? "Azimuth " + host::fixed(*p.azimuth, 1) + "\u00b0"
                    : std::string("Azimuth not read")) +
         (p.target ? " \u2192 " + host::fixed(*p.target, 1) + "\u00b0" : std::string()) + "</text>";
  svg += "<text id=\"dome-shutter\" y=\"158\" class=\"caption\">" + shutterWords(p.shutter) +
         "</text>";
  svg += "<text id=\"dome-rain\" y=\"174\" class=\"caption rain\">" + rainWords(p.rain) + "</text>";
  // The battery texts are copied from the dialog's labels, so they are escaped before they go into
  // the markup.
  svg += "<text id=\"dome-batteries\" y=\"190\" class=\"caption\">Rotator " +
         htmlEscape(p.domeBattery) + " \u00b7 Shutter " + htmlEscape(p.shutterBattery) + "</text>";
  svg += "</svg>";
  return svg;
}

// An empty angle becomes JSON null, which drawDome() tests for to hide a mark. The battery texts
// go out unescaped here, because the script sets them through textContent, where escapes would
// show as typed.
nlohmann::json domePictureJson(const DomePicture& p) {
  auto az = [](const std::optional<double>& v) {
    return v ? nlohmann::json(*v) : nlohmann::json();
  };
  return {{"connected", p.connected},
          {"azimuth", az(p.azimuth)},
          {"target", az(p.target)},
          {"home", az(p.home)},
          {"park", az(p.park)},
          {"shutter", p.shutter},
          {"rain", p.rain},
          {"domeBattery", p.domeBattery},
          {"shutterBattery", p.shutterBattery}};
}

// The words here are the server's own (domePictureSvg); the script only redraws.
const char* const kDomePictureScript = R"(
function drawDome(d){
  var svg = document.getElementById('dome-picture');
  if (!svg || !d) return;
  function turn(id, az){
    var g = document.getElementById(id);
    if (!g) return;
    g.setAttribute('visibility', az === null ? 'hidden' : 'visible');
    if (az !== null) g.setAttribute('transform', 'rotate(' + az.toFixed(2) + ')');
  }
  turn('dome-slit', d.azimuth); turn('dome-target', d.target);
  turn('dome-home', d.home); turn('dome-park', d.park);
  svg.setAttribute('class', 'shutter-' + d.shutter + ' rain-' + d.rain);
  var az = d.azimuth === null ? 'Azimuth not read' : 'Azimuth ' + d.azimuth.toFixed(1) + '\u00b0';
  if (d.target !== null) az += ' \u2192 ' + d.target.toFixed(1) + '\u00b0';
  document.getElementById('dome-az').textContent = az;
  var shutter = {none: 'No shutter unit', error: 'Shutter: not known'}[d.shutter] ||
                'Shutter ' + d.shutter;
  document.getElementById('dome-shutter').textContent = shutter;
  document.getElementById('dome-rain').textContent =
      {raining: 'Raining', dry: 'Not raining'}[d.rain] || 'Rain: not known';
  document.getElementById('dome-batteries').textContent =
      'Rotator ' + d.domeBattery + ' \u00b7 Shutter ' + d.shutterBattery;
}
)";

// The root's shutter and rain classes colour the parts inside it, so a redraw only has to swap the
// class. "closed" and "unknown" have no rule here: the slit then keeps its plain grey and the rain
// caption the colour of the other captions.
const char* const kDomePictureStyle = R"(
#dome-picture{float:right;margin:0 0 1em 1em}
#dome-picture .wall{fill:#f4f4f0;stroke:#555;stroke-width:3}
#dome-picture .compass,#dome-picture .caption{font-size:12px;text-anchor:middle;fill:#444}
#dome-picture .home{fill:#2a7}
#dome-picture .park{fill:#36c}
#dome-picture .target{stroke:#e80;stroke-width:3;stroke-dasharray:6 4}
#dome-picture .slit{fill:#999;stroke:#555}
#dome-picture.shutter-open .slit{fill:#123}
#dome-picture.shutter-opening .slit,#dome-picture.shutter-closing .slit{fill:#e80}
#dome-picture.shutter-error .slit{fill:#c00}
#dome-picture.shutter-none .slit{fill:none;stroke-dasharray:4 3}
#dome-picture .pier{fill:#555}
#dome-picture.rain-raining .rain{fill:#c00;font-weight:600}
#dome-picture.rain-dry .rain{fill:#080}
)";

}  // namespace orv::alpaca
