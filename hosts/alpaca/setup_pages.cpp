/*
 * Serves the plug-in's settings dialog as a web page. A GET renders a reading of the dialog,
 * shared through reading_, and hands out a token that ties the page to that reading in forms_. A
 * POST brings the token back, so that apply() and press() judge the fields against what this user
 * saw; the answer is a redirect whose id finds the words to show in outcomes_. Meanwhile status()
 * feeds the page's script and keeps the token alive. mutex_ guards forms, outcomes, the kept port
 * and the last press read; the settings are read and written inside withPlugin(), with mutex_ not
 * held.
 */
#include "setup_pages.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "basic_services.h"
#include "dialog_controls.h"
#include "dome_picture.h"
#include "ini_settings.h"
#include "result_codes.h"
#include "settings_writes.h"

namespace orv::alpaca {
namespace {

namespace dialog = x2::dialog;
using host::UiControl;
using host::UiKind;

constexpr const char* kDevicePage = "/setup/v1/dome/0/setup";
constexpr const char* kStatusPath = "/setup/v1/dome/0/status";
constexpr const char* kPressPath = "/setup/v1/dome/0/press";
constexpr const char* kAbortPath = "/setup/v1/dome/0/abort";
// Forms of pages still open, at most: a page load beyond this forgets the one heard of least
// recently.
constexpr std::size_t kFormsKept = 4096;

// Controls that OK does not apply: the PAN ID and the network settings have buttons of their
// own in the dialog, and the page sends them with that button's form.
bool appliedByItsButton(const std::string& name) { return !host::buttonApplying(name).empty(); }

// The dialog's buttons other than OK and Cancel.
bool isDialogButton(const UiControl& ui) {
  // render() gives each of these a form of its own, and press() accepts no other names. OK is the
  // submit button of the settings form and Cancel a plain link, so neither may appear here.
  return ui.kind == UiKind::PushButton && ui.name != dialog::kOk && ui.name != dialog::kCancel;
}

// What the page calls a control: its label, with its column's heading where it has one
// ("Dome" under "Cut-off (V)" reads "Dome cut-off (V)").
std::string captionOf(const UiControl& ui) {
  if (ui.heading.empty()) return ui.label;
  std::string heading = ui.heading;
  // The cast matters: tolower() on a negative char is undefined, and a UTF-8 byte above 127 can be
  // one. heading[0] exists, as an empty heading has returned above.
  heading[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(heading[0])));
  return ui.label + " " + heading;
}

bool takesInput(UiKind kind) {
  return kind == UiKind::CheckBox || kind == UiKind::IntSpinBox || kind == UiKind::DoubleSpinBox ||
         kind == UiKind::ComboBox || kind == UiKind::LineEdit;
}

// 32 digits of 4 random bits each make 128 bits, so newForm() and keepOutcome() store a token
// without looking for a duplicate.
std::string randomToken() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i) token += kHex[random() & 0xFu];
  return token;
}

// to_chars writes a decimal point whatever the locale, which is what from_chars in checkedValue()
// reads back. fixed(2.5, 2) gives "2.50"; a number too long for the buffer gives an empty string.
std::string fixed(double value, int decimals) {
  char text[64];
  auto [end, ec] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

// The shortest text that reads back as the same double, so 12.0 becomes "12". Used for the bounds
// and steps of whole-number fields, where fixed decimals would only be noise.
std::string shortest(double value) {
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

// The value a control shows, as the form field carries it.
std::string shownValue(const UiControl& ui, const host::TextControl* shown) {
  // `shown` is null for a control the reading does not hold: then the description's minimum, entry
  // 0, an unchecked box or the control's own text stands in. changesOf() compares the submitted
  // text with this result, so a format changed here alone would make untouched fields count as
  // changed.
  switch (ui.kind) {
    case UiKind::CheckBox:
      return shown && shown->checked ? "1" : "0";
    case UiKind::IntSpinBox: {
      const int value = shown ? shown->intValue : static_cast<int>(ui.minimum);
      // A base 16 field shows 6699 as "1A2B". A negative value stays decimal, because %X would
      // print it as a large unsigned number.
      if (ui.integerBase != 16 || value < 0) return std::to_string(value);
      char text[16];
      std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
      return text;
    }
    case UiKind::DoubleSpinBox:
      return fixed(shown ? shown->doubleValue : ui.minimum, ui.decimals);
    case UiKind::ComboBox:
      return std::to_string(shown ? shown->index : 0);
    case UiKind::LineEdit:
    case UiKind::Label:
      if (!shown || !shown->filled) return ui.text;
      return ui.kind == UiKind::Label ? host::shownValue(*shown) : shown->text;
    default:
      return shown && shown->filled ? shown->text : ui.text;
  }
}

// A setting the fill could not read is shown without its stand-in value and cannot be
// changed: OK would send the stand-in.
bool editableIn(const UiControl& ui, const host::DialogReading& reading) {
  // Three things must agree: the description enables the control, the filled dialog has not
  // disabled it, and its value was really read. A control the reading does not hold is judged
  // without the second.
  const host::TextControl* shown = reading.find(ui.name);
  return ui.enabled && (!shown || shown->enabled) && reading.wasRead(ui.name);
}

// What OK applies of a control the page lets the user change.
bool enabledIn(const UiControl& ui, const host::DialogReading& reading) {
  // Narrower than editableIn(): changesOf() asks this one for OK, while buttonChanges() asks
  // editableIn(), since the fields it collects are just those left out here.
  return editableIn(ui, reading) && !appliedByItsButton(ui.name);
}

// What the page says of a press, as it is shown and as its status gives it.
std::string pressWords(const ButtonPress& press) {
  // The order counts: number 0 means there has been no press, so there is no caption to name, and
  // the result is looked at only once the press has ended.
  if (press.number == 0) return "No button pressed yet.";
  if (press.running) return press.caption + " is running...";
  if (press.result.ok()) return press.caption + ": done.";
  return press.caption + " failed: " + press.result.words;
}

const std::string* fieldOf(const httplib::Params& fields, const std::string& name) {
  // Null means the field was not sent, which callers must tell from one sent empty: a browser
  // sends nothing at all for an unchecked box. The pointer leads into `fields` and is good only
  // while that lives unchanged.
  auto found = fields.find(name);
  return found == fields.end() ? nullptr : &found->second;
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// The colour a status label's rich text gives it, as a class of the page.
const char* toneOf(const host::TextControl* shown) {
  if (!shown) return "";
  if (shown->text == dialog::kShutterPresentText || shown->text == dialog::kNotRainingText)
    return "good";
  if (shown->text == dialog::kNoShutterText || shown->text == dialog::kRainingText) return "bad";
  return "";
}

// A submitted value checked against the control's kind and range; the text the text dialog
// takes, or empty with the failure's words.
host::Made<std::string> checkedValue(const UiControl& ui, const std::string& text) {
  const std::string what = "\"" + (ui.label.empty() ? ui.name : captionOf(ui)) + "\"";
  auto refused = [](std::string words) -> host::Made<std::string> {
    return {{}, host::failure(std::move(words))};
  };
  if (ui.kind == UiKind::LineEdit) {
    if (static_cast<int>(text.size()) > ui.maxLength) {
      return refused(what + " takes at most " + std::to_string(ui.maxLength) + " characters");
    }
    return {text, {}};
  }
  if (ui.kind == UiKind::ComboBox) {
    int index = -1;
    // The whole text must be used up: "2x" parses as 2 but leaves `end` at the x, and empty text
    // sets `ec`. With three entries the indices 0 to 2 pass.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), index);
    if (ec != std::errc() || end != text.data() + text.size() || index < 0 ||
        index >= static_cast<int>(ui.entries.size())) {
      return refused(what + " takes one of its entries");
    }
    return {text, {}};
  }
  if (ui.kind == UiKind::IntSpinBox && ui.integerBase == 16) {
    // The dialog shows and takes it in hexadecimal (the PAN ID).
    const bool prefixed = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0;
    // from_chars does not take a "0x" prefix, so it is cut off first. The digits are returned
    // without it, as shownValue() writes them: "0x1A2B" comes back as "1A2B".
    const std::string digits = prefixed ? text.substr(2) : text;
    long long hex = -1;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), hex, 16);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        hex < ui.minimum || hex > ui.maximum) {
      char range[64];
      std::snprintf(range, sizeof range, "from %llX to %llX", static_cast<long long>(ui.minimum),
                    static_cast<long long>(ui.maximum));
      return refused(what + " must be a hexadecimal number " + range + ", not '" + text + "'");
    }
    return {digits, {}};
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool whole = ui.kind == UiKind::IntSpinBox;
  // from_chars also reads "inf" and "nan". The finite test is needed because a NaN is neither
  // below the minimum nor above the maximum and would pass the range check that follows. For a
  // whole-number field "3.0" passes, since it equals its floor, and "3.5" does not.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value) || (whole && value != std::floor(value))) {
    return refused(what + " must be " + (whole ? "a whole number" : "a number") + ", not '" + text +
                   "'");
  }
  if (value < ui.minimum || value > ui.maximum) {
    return refused(what + " must be from " +
                   (whole ? shortest(ui.minimum) : fixed(ui.minimum, ui.decimals)) + " to " +
                   (whole ? shortest(ui.maximum) : fixed(ui.maximum, ui.decimals)));
  }
  // A whole number is written anew, so "3.0" is returned as "3" and matches what shownValue()
  // gives for 3. A decimal is returned as typed; changesOf() formats it before it compares.
  return {whole ? std::to_string(static_cast<long long>(value)) : text, {}};
}

// A number checkedValue() has already accepted.
double number(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

constexpr const char* kStyle = R"(
body{font:15px/1.4 system-ui,sans-serif;margin:1.5em auto;max-width:64em;padding:0 1em;color:#222}
h1{font-size:1.5em;margin:0 0 .2em}
.columns{display:flex;flex-wrap:wrap;gap:1em}
fieldset{border:1px solid #bbb;border-radius:6px;padding:.6em 1em;flex:1 1 20em}
legend{font-weight:600}
table{border-collapse:collapse;width:100%}
th{font-weight:normal;text-align:left;padding:.2em .8em .2em 0;white-space:nowrap}
td{padding:.2em 0}
input[type=number],input[type=text],select{width:11em}
input#port{width:100%;max-width:36em;box-sizing:border-box}
.disabled th{color:#999}
.good{color:#080;font-weight:600}.bad{color:#c00;font-weight:600}
.notice p{margin:.2em 0}
.notice{padding:.3em 1em;border-radius:6px;background:#e8f4e8;margin:.5em 0}
.notice.failed{background:#fbe3e3}
.buttons{margin-top:1em}
button{font-size:1em;padding:.3em 1.2em}
small{color:#666}
)";

// Each tick sets the next timer only after its request has succeeded or failed, so requests do not
// pile up behind a slow answer and one lost answer does not end the polling. `ran` holds the
// number of a press seen running: once press 3 has been seen running and is then reported ended,
// the page reloads. The reloaded page starts with `ran` at 0, so it does not reload again for the
// same press. A button marked data-off stays disabled whether or not a press runs.
constexpr const char* kScript = R"(
(function(){
  var every = parseInt(document.body.dataset.timerMs, 10) || 1000;
  var form = document.querySelector('input[name=token]');
  var url = '%STATUS%' + (form ? '?form=' + encodeURIComponent(form.value) : '');
  function tick(){
    fetch(url, {cache: 'no-store'}).then(function(r){ return r.json(); }).then(function(s){
      Object.keys(s.labels).forEach(function(name){
        var e = document.getElementById(name);
        if (!e) return;
        e.textContent = s.labels[name].text;
        e.className = s.labels[name].tone;
      });
      var c = document.getElementById('connection');
      if (c) c.textContent = s.connection;
      if (s.dome) drawDome(s.dome);
      if (s.press) showPress(s.press);
    }).catch(function(){}).then(function(){ setTimeout(tick, every); });
  }
  var ran = 0;
  function showPress(p){
    var words = document.getElementById('press-words');
    if (!words) return;
    words.textContent = p.words;
    document.getElementById('press-lines').textContent = p.lines.join('\n');
    document.querySelectorAll('button.press, #ok').forEach(function(b){
      b.disabled = p.running || b.dataset.off === '1';
    });
    // Once a press the page saw has ended, the page shows what it changed.
    if (p.running) ran = p.number;
    else if (ran && ran === p.number) location.reload();
  }
  setTimeout(tick, every);
})();
)";

}  // namespace

// Serves for text and for attribute values, hence both kinds of quote. Each string must pass
// through exactly once: the ampersands of escaped text would be escaped again and show up on the
// page.
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Tells whether a Host header names this computer by a numeric address, as localhost, or by its
// own name with or without ".local". Numeric addresses are not compared with the computer's own,
// so each well-formed one passes. The port is ignored: "Dome-PC:11111" is compared as "dome-pc".
bool isOwnHost(const std::string& hostHeader, const std::string& computerName) {
  std::string host = hostHeader;
  if (!host.empty() && host.front() == '[') {  // [IPv6]:port
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:11111" the bracket closes at index 4, and the 3 characters from index 1 on are
    // "::1". IPv6 is handled before the cut at the last colon, which would split the address
    // itself.
    host = host.substr(1, close - 1);
    in6_addr scratch{};
    return ::inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
  }
  const std::size_t colon = host.rfind(':');
  if (colon != std::string::npos) host = host.substr(0, colon);
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  in_addr scratch{};
  if (::inet_pton(AF_INET, host.c_str(), &scratch) == 1) return true;
  if (host == "localhost") return true;
  std::string own = computerName;
  std::transform(own.begin(), own.end(), own.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Without a computer name neither comparison counts; otherwise an empty name would match an
  // empty host.
  return !own.empty() && (host == own || host == own + ".local");
}

// reading_ calls back into readDialog() through `this`, so the object must stay where it was
// built. The same clock, timing.now, serves the reading's age and the idle times of forms and
// outcomes, which lets a caller drive all of them together.
SetupPages::SetupPages(DomeDevice& dome, SetupTiming timing)
    : dome_(dome),
      timing_(timing),
      reading_([this](bool mayDecline) { return readDialog(mayDecline); }, timing.readingAge,
               timing.now) {}

// Must succeed before requests are served: rendering, checking and pressing all go by
// description_. When the description cannot be read, the failure is returned and no path has been
// registered.
host::Result SetupPages::mount(httplib::Server& http) {
  const std::string path = host::dialogDescriptionBeside(dome_.session().loaded().pluginPath());
  auto [loaded, read] = host::loadUiDescription(path);
  if (!read.ok()) return read;
  // description_ is a copy for the pages, read by the handlers without a lock, so it must not
  // change once serving starts. The shared object itself goes to the session's dialogs.
  auto description = std::make_shared<host::UiDescription>(std::move(loaded));
  description_ = *description;
  // The dialog's controls then take only what the description lets a user enter.
  dome_.withPlugin([&description](host::DomeSession& session) {
    session.dialogs()->setDescription(description);
  });
  if (description_.timerIntervalMs && *description_.timerIntervalMs > 0)
    timerMs_ = *description_.timerIntervalMs;

  auto page = [this](const httplib::Request& q, httplib::Response& r) { this->page(q, r); };
  http.Get("/setup", page);
  http.Get(kDevicePage, page);
  http.Post(kDevicePage,
            [this](const httplib::Request& q, httplib::Response& r) { this->apply(q, r); });
  http.Get(kStatusPath,
           [this](const httplib::Request& q, httplib::Response& r) { this->status(q, r); });
  http.Post(kPressPath,
            [this](const httplib::Request& q, httplib::Response& r) { this->press(q, r); });
  http.Post(kAbortPath,
            [this](const httplib::Request& q, httplib::Response& r) { this->abort(q, r); });
  return {};
}

// An empty result means the reading was declined, which happens only when unlessMoving is true;
// the caller then goes on with the reading it has. With false a motion does not hold the reading
// back, and a running press yields a reading that carries a failure instead of values.
std::optional<host::DialogReading> SetupPages::readDialog(bool unlessMoving) {
  // A press holds the plug-in for its whole wait: a page shows the reading before it.
  if (const ButtonPress press = dome_.press(); press.running) {
    if (unlessMoving) return std::nullopt;
    host::DialogReading none;
    none.result = {host::kButtonFailed, "not read while the dialog's " + press.caption + " runs"};
    return none;
  }
  std::optional<host::DialogReading> reading;
  dome_.withPlugin([&](host::DomeSession& session) {
    // While the dome moves a stop would wait behind the whole reading, and the settings do
    // not change with a motion: the page shows the last reading. Asked under the plug-in's
    // mutex, so that no motion starts between the question and the reading.
    if (unlessMoving && dome_.state().slewing) return;
    reading = host::readDialog(session);
  });
  return reading;
}

SetupPages::StoredPort SetupPages::storedPort() {
  // While a button's press holds the plug-in, the port last seen is returned, so that a page need
  // not wait for the press to end. Otherwise the session is asked first and mutex_ taken after, as
  // holding it during the wait would also stall the requests that only renew a form.
  if (dome_.pressing()) {
    std::lock_guard<std::mutex> lock(mutex_);
    return portKept_;
  }
  StoredPort port;
  dome_.withPlugin([&](host::DomeSession& session) {
    if (session.portStored()) port.name = session.storedPortName();
    port.words = session.storedPortWords();
  });
  std::lock_guard<std::mutex> lock(mutex_);
  portKept_ = port;
  return port;
}

// Forms idle for too long go first; only if 4096 are still left is the one with the oldest
// lastSeen dropped, so the new entry never takes the map above the limit.
std::string SetupPages::newForm(std::shared_ptr<const host::DialogReading> shown) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = timing_.now();
  for (auto at = forms_.begin(); at != forms_.end();)
    at = now - at->second.lastSeen > timing_.formIdle ? forms_.erase(at) : std::next(at);
  if (forms_.size() >= kFormsKept)
    forms_.erase(std::min_element(forms_.begin(), forms_.end(), [](const auto& a, const auto& b) {
      return a.second.lastSeen < b.second.lastSeen;
    }));
  std::string token = randomToken();
  // The shared pointer keeps the reading this page showed alive after reading_ has moved on to a
  // newer one, and a later submission is compared with it.
  forms_[token] = {std::move(shown), now};
  return token;
}

// False for a token that is unknown, already spent or idle longer than formIdle; a late renewal
// does not revive it. Each success restarts the idle time, so a page whose script keeps polling
// can be submitted hours later.
bool SetupPages::renewForm(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = forms_.find(token);
  if (found == forms_.end()) return false;
  const auto now = timing_.now();
  if (now - found->second.lastSeen > timing_.formIdle) {
    forms_.erase(found);
    return false;
  }
  found->second.lastSeen = now;
  return true;
}

// Cleared out like forms_, but by the time an outcome was made: looking at one does not prolong
// it. outcomeOf() hands out a copy and leaves the entry in place, so that reloading the page shows
// the same words again.
std::string SetupPages::keepOutcome(Outcome outcome) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = timing_.now();
  for (auto at = outcomes_.begin(); at != outcomes_.end();)
    at = now - at->second.made > timing_.formIdle ? outcomes_.erase(at) : std::next(at);
  if (outcomes_.size() >= kFormsKept)
    outcomes_.erase(std::min_element(
        outcomes_.begin(), outcomes_.end(),
        [](const auto& a, const auto& b) { return a.second.made < b.second.made; }));
  outcome.made = now;
  std::string id = randomToken();
  outcomes_[id] = std::move(outcome);
  return id;
}

std::optional<SetupPages::Outcome> SetupPages::outcomeOf(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = outcomes_.find(id);
  if (found == outcomes_.end()) return std::nullopt;
  return found->second;
}

void SetupPages::page(const httplib::Request& request, httplib::Response& response) {
  // Comes before reading_.get(), so that the first page after a finished press shows what the
  // press changed.
  readAfterPress();
  // One pointer serves both the rendering and the form's record. Two calls of get() could return
  // different readings, and the submission would then be compared with values the user never saw.
  const std::shared_ptr<const host::DialogReading> shown = reading_.get();
  Outcome outcome;
  if (request.has_param("done")) {
    if (std::optional<Outcome> kept = outcomeOf(request.get_param_value("done"))) outcome = *kept;
  }
  response.set_header("Cache-Control", "no-store");
  response.set_content(render(*shown, newForm(shown), outcome), "text/html; charset=utf-8");
}

void SetupPages::status(const httplib::Request& request, httplib::Response& response) {
  // The page asks with its form: an open page keeps its form valid.
  if (request.has_param("form")) renewForm(request.get_param_value("form"));
  readAfterPress();
  const std::shared_ptr<const host::DialogReading> reading = reading_.get();
  // Made an object explicitly: a json value left empty would be sent as null, and the script's
  // Object.keys() fails on that.
  nlohmann::json labels = nlohmann::json::object();
  for (const UiControl& ui : description_.controls) {
    // Input fields are left out, since refreshing them would overwrite what the user is typing.
    if (ui.kind != UiKind::Label) continue;
    const host::TextControl* shown = reading->find(ui.name);
    labels[ui.name] = {{"text", shownValue(ui, shown)}, {"tone", toneOf(shown)}};
  }
  const DomeState state = dome_.state();
  const ButtonPress press = dome_.press();
  nlohmann::json body = {{"labels", labels},
                         {"connection", state.connected ? "connected" : "not connected"},
                         {"dome", domePictureJson(domePictureOf(state, *reading))},
                         {"press",
                          {{"number", press.number},
                           {"running", press.running},
                           {"words", pressWords(press)},
                           {"lines", press.lines}}}};
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

// Parses the body into `fields` and exchanges its token for the form record. An empty result means
// the 403 answer is already written, so the caller only has to return. A second click on the same
// page finds the token spent and ends here too.
std::optional<SetupPages::Form> SetupPages::submission(const httplib::Request& request,
                                                       Fields& fields,
                                                       httplib::Response& response) {
  httplib::detail::parse_query_text(request.body, fields);
  std::optional<Form> form;
  if (const std::string* token = fieldOf(fields, "token"); token && renewForm(*token)) {
    std::lock_guard<std::mutex> lock(mutex_);
    // renewForm() has released mutex_ by now, so a second submission with the same token may have
    // come in between. Looking the token up again and erasing it under one lock lets only one of
    // them have the form.
    auto found = forms_.find(*token);
    if (found != forms_.end()) {
      form = found->second;
      forms_.erase(found);  // one submission per form
    }
  }
  if (!form) {
    response.status = 403;
    response.set_content("This form is unknown or was already sent: open the setup page again.\n",
                         "text/plain; charset=utf-8");
  }
  return form;
}

std::vector<host::DialogChange> SetupPages::changesOf(const Fields& fields,
                                                      const host::DialogReading& shown,
                                                      Outcome& outcome) {
  // What the user changed, checked against the description before anything is sent.
  std::vector<host::DialogChange> changes;
  for (const UiControl& ui : description_.controls) {
    // Disabled controls must be skipped before the fields are looked at: a browser does not send
    // them, and a disabled checked box would be taken for one the user had cleared.
    if (!takesInput(ui.kind) || !enabledIn(ui, shown)) continue;
    const std::string* sent = fieldOf(fields, ui.name);
    const std::string text = ui.kind == UiKind::CheckBox ? (sent ? "1" : "0") : (sent ? *sent : "");
    if (!sent && ui.kind != UiKind::CheckBox) continue;
    auto [value, checked] = checkedValue(ui, text);
    // A box's text is made here and is "1" or "0", so the numeric check's verdict does not matter
    // for it. Other fields are refused one by one and the loop goes on, so that the user hears of
    // every bad value at once.
    if (ui.kind != UiKind::CheckBox && !checked.ok()) {
      outcome.notices.push_back(std::move(checked.words));
      outcome.failed = true;
      continue;
    }
    // Both sides are brought to one format: "2.5" sent for a field of 2 decimals becomes "2.50"
    // and equals the value shown, so it is no change.
    const bool same =
        (ui.kind == UiKind::DoubleSpinBox ? fixed(number(value), ui.decimals)
         : ui.kind == UiKind::CheckBox    ? text
                                          : value) == shownValue(ui, shown.find(ui.name));
    if (!same) changes.push_back({ui.name, ui.kind == UiKind::CheckBox ? text : value});
  }
  return changes;
}

// Returns whether the field differs from the stored name, even when storing it was refused or
// failed. apply() needs this to tell a changed port from a form in which nothing changed.
bool SetupPages::storePort(const std::string* port, Outcome& outcome) {
  const std::string storedName = storedPort().name;
  const bool changed = port && !port->empty() && *port != storedName;
  // Left empty while none is stored, the field changes nothing.
  if (port && port->empty() && !storedName.empty()) {
    outcome.notices.push_back("The controller's port must not be empty.");
    outcome.failed = true;
  }
  // `failed` may already be set by changesOf(): one refused field keeps the port from being stored
  // as well.
  if (outcome.failed || !changed) return changed;
  host::Result stored;
  dome_.withPlugin([&](host::DomeSession& session) { stored = session.storePortName(*port); });
  if (stored.ok()) {
    outcome.notices.push_back("The controller's port is now " + *port +
                              " (used at the next connect).");
  } else {
    outcome.notices.push_back("The port was not changed: " + stored.words + ".");
    outcome.failed = true;
  }
  return changed;
}

// Replays the user's changes in a freshly filled dialog and presses OK, all within one
// withPlugin() call, so that no other use of the plug-in comes between the fill, the comparison
// and the OK.
void SetupPages::applyChanges(const host::DialogReading& shown,
                              const std::vector<host::DialogChange>& changes, Outcome& outcome) {
  auto fail = [&outcome](std::string words) {
    outcome.notices.push_back(std::move(words));
    outcome.failed = true;
  };
  if (!shown.notRead.empty())
    return fail("The controller did not answer for " + joined(shown.notRead) +
                " when the page was read: nothing was sent. The page shows the settings "
                "afresh.");
  std::vector<std::string> changed;
  for (const host::DialogChange& change : changes) changed.push_back(change.control);
  // The guard compares each fill with what the page showed; a second try compares with the
  // same, since the user saw nothing else.
  host::DialogValues values = shown.values;
  host::GuardedOk guarded;
  std::string error;
  std::string notReadNow;
  std::string unanswered;
  dome_.withPlugin([&](host::DomeSession& session) {
    // Two marks in the count of serial requests: `start` covers the whole attempt and serves the
    // search for unanswered writes, while `fillStart` is moved by the last lambda, so that pressOk
    // judges only the queries made since that mark.
    const std::uint64_t start = session.serial().counts().requests;
    std::uint64_t fillStart = start;
    auto pressOk = [&](host::TextExchange& exchange, X2GUIEventInterface* events, bool& ok) {
      ok = false;
      // A setting this fill could not read shows a stand-in, which OK would send.
      notReadNow =
          joined(host::unansweredSettingsQueries(session.serial().requestsSince(fillStart)));
      // Returning with `ok` still false leaves the dialog without OK. The 0 is no error code, so
      // the cause travels in notReadNow, or in `error` further down.
      if (!notReadNow.empty()) return 0;
      if (events) events->uiEvent(&exchange, dialog::kEventTimer);
      for (const host::DialogChange& change : changes) {
        const host::TextControl* before = exchange.find(change.control);
        const int wasChecked = before ? before->checked : 0;
        if (const host::Result made = exchange.change(change.control, change.value); !made.ok()) {
          error = made.words;
          return 0;
        }
        const host::TextControl* after = exchange.find(change.control);
        // The dialog is told of a box only when its state really flipped, as a click would do. For
        // a control named "x" the event is "on_x_stateChanged".
        if (after && after->kind == UiKind::CheckBox && after->checked != wasChecked && events) {
          const std::string event = "on_" + change.control + "_stateChanged";
          events->uiEvent(&exchange, event.c_str());
        }
      }
      ok = true;
      return 0;
    };
    guarded = host::applyGuarded(session, pressOk, changed, values, [&](host::DialogValues&) {
      fillStart = session.serial().counts().requests;
      return 0;
    });
    unanswered = host::unansweredSettingsWrites(session.serial().requestsSince(start));
  });
  // The first three cases are those in which OK was not pressed, so they come before the result
  // code, which says nothing about them. Unanswered writes come last: OK went through, but some
  // settings may not have arrived.
  if (guarded.differed) {
    fail(
        "The controller's settings changed since the page was shown, or a reply was lost "
        "while the dialog filled: nothing was sent. The page shows them afresh.");
  } else if (!notReadNow.empty()) {
    fail("The controller did not answer for " + notReadNow +
         " while the dialog filled: nothing was sent.");
  } else if (!error.empty()) {
    fail("Nothing was sent: " + error + ".");
  } else if (guarded.code != 0) {
    fail("The settings could not all be stored: " +
         dome_.words(host::Operation::Settings, guarded.code));
  } else if (!unanswered.empty()) {
    fail("Sent with OK, but " + unanswered + ".");
  } else {
    outcome.notices.push_back("Applied with OK: " + joined(changed) + ".");
  }
}

// The token is spent first, even if OK is then refused because a press is running; the redirect
// leads to a page with a new one. Next come all the checks, then the port, then the controller's
// settings. As both changesOf() and storePort() set `failed`, a bad field or port name keeps the
// settings from being sent.
void SetupPages::apply(const httplib::Request& request, httplib::Response& response) {
  httplib::Params fields;
  const std::optional<Form> form = submission(request, fields, response);
  if (!form) return;
  Outcome outcome;
  if (const ButtonPress press = dome_.press(); press.running) {
    outcome.notices.push_back("The dialog's " + press.caption +
                              " is running: OK is refused until it has ended (Abort stops it); "
                              "nothing was sent.");
    outcome.failed = true;
    return showOutcome(response, std::move(outcome));
  }
  const std::vector<host::DialogChange> changes = changesOf(fields, *form->shown, outcome);
  const bool portChanged = storePort(fieldOf(fields, "port"), outcome);
  if (!outcome.failed && !changes.empty())
    applyChanges(*form->shown, changes, outcome);
  else if (!outcome.failed && !portChanged)
    outcome.notices.push_back("Nothing was changed.");

  // What was applied is read anew, and every page shares that reading from now on.
  if (std::optional<host::DialogReading> fresh = readDialog(false)) reading_.put(std::move(*fresh));
  showOutcome(response, std::move(outcome));
}

// Status 303 makes the browser fetch the page with GET, so a reload does not submit the form
// again. The URL carries only an id; the words stay in outcomes_ until they expire or are pushed
// out.
void SetupPages::showOutcome(httplib::Response& response, Outcome outcome) {
  const std::string done = keepOutcome(std::move(outcome));
  response.set_header("Cache-Control", "no-store");
  response.set_redirect(std::string(kDevicePage) + "?done=" + done, 303);
}

// Unlike changesOf(), this does not compare with what was shown: the fields belonging to the
// button go along whether changed or not, since the button sends what its fields hold. The reading
// only decides which of them the user was able to edit.
std::vector<host::DialogChange> SetupPages::buttonChanges(const Fields& fields,
                                                          const std::string& button,
                                                          const host::DialogReading& shown,
                                                          Outcome& outcome) {
  std::vector<host::DialogChange> changes;
  for (const UiControl& ui : description_.controls) {
    if (!takesInput(ui.kind) || host::buttonApplying(ui.name) != button || !editableIn(ui, shown))
      continue;
    const std::string* sent = fieldOf(fields, ui.name);
    if (ui.kind == UiKind::CheckBox) {
      changes.push_back({ui.name, sent ? "1" : "0"});
      continue;
    }
    if (!sent) continue;
    auto [value, checked] = checkedValue(ui, *sent);
    if (!checked.ok()) {
      outcome.notices.push_back(std::move(checked.words));
      outcome.failed = true;
      continue;
    }
    changes.push_back({ui.name, value});
  }
  return changes;
}

// The button's name comes from the request, so it is looked up among the described dialog buttons,
// and it must also have been enabled in the reading the user saw. startPress() is reached only if
// all the button's fields are valid. The answer does not wait for the press to end: its progress
// reaches the page through status().
void SetupPages::press(const httplib::Request& request, httplib::Response& response) {
  httplib::Params fields;
  const std::optional<Form> form = submission(request, fields, response);
  if (!form) return;
  Outcome outcome;
  const std::string* button = fieldOf(fields, "button");
  const UiControl* pressed = nullptr;
  for (const UiControl& ui : description_.controls)
    if (button && isDialogButton(ui) && ui.name == *button) pressed = &ui;
  const host::TextControl* shown = pressed ? form->shown->find(pressed->name) : nullptr;
  if (!pressed) {
    outcome.notices.push_back("The settings dialog has no such button.");
    outcome.failed = true;
  } else if (!editableIn(*pressed, *form->shown)) {
    outcome.notices.push_back("\"" + (shown && shown->filled ? shown->text : pressed->text) +
                              "\" is disabled in the dialog: nothing was pressed.");
    outcome.failed = true;
  } else {
    // The filled dialog may have given the button another text than the description has; the words
    // then name it as the user saw it.
    const std::string caption = shown && shown->filled ? shown->text : pressed->text;
    std::vector<host::DialogChange> changes =
        buttonChanges(fields, pressed->name, *form->shown, outcome);
    if (!outcome.failed) {
      const alpaca::Outcome started =
          dome_.startPress(pressed->name, caption, std::move(changes), timerMs_);
      outcome.notices.push_back(started.ok()
                                    ? caption + " pressed: the dialog's words follow below."
                                    : caption + " refused: " + started.message + ".");
      outcome.failed = !started.ok();
    }
  }
  showOutcome(response, std::move(outcome));
}

// Works without submission(), which would erase the token, and does not ask whether a press is
// running, because stopping one is among its uses.
void SetupPages::abort(const httplib::Request& request, httplib::Response& response) {
  httplib::Params fields;
  httplib::detail::parse_query_text(request.body, fields);
  // A stop may be asked again from the same page: the form stays valid.
  const std::string* token = fieldOf(fields, "token");
  if (!token || !renewForm(*token)) {
    response.status = 403;
    response.set_content("This form is unknown: open the setup page again.\n",
                         "text/plain; charset=utf-8");
    return;
  }
  const alpaca::Outcome stopped = dome_.abortSlew();
  Outcome outcome;
  outcome.notices.push_back(stopped.ok() ? std::string("Stopped: the dome stands still.")
                                         : "The stop failed: " + stopped.message + ".");
  outcome.failed = !stopped.ok();
  showOutcome(response, std::move(outcome));
}

// Called by both page() and status(), so several requests may notice the same finished press. The
// first one records its number under mutex_ and does the reading; for the rest the number is no
// longer above readAfterPress_, and they go on with the reading at hand.
void SetupPages::readAfterPress() {
  const ButtonPress press = dome_.press();
  if (press.running || press.number == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (press.number <= readAfterPress_) return;
    readAfterPress_ = press.number;
  }
  if (std::optional<host::DialogReading> fresh = readDialog(true)) reading_.put(std::move(*fresh));
}

std::string SetupPages::renderNotices(const host::DialogReading& shown, const Outcome& outcome) {
  std::string html;
  if (!outcome.notices.empty()) {
    html += std::string("<div id=\"notice\" class=\"notice") + (outcome.failed ? " failed" : "") +
            "\">";
    for (const std::string& notice : outcome.notices) html += "<p>" + htmlEscape(notice) + "</p>";
    html += "</div>\n";
  }
  if (!shown.result.ok())
    html += "<p class=\"notice failed\">The settings dialog could not be run: " +
            htmlEscape(shown.result.words) + "</p>\n";
  else if (!shown.notRead.empty())
    html += "<p class=\"notice failed\">The controller did not answer for " +
            htmlEscape(joined(shown.notRead)) +
            ": shown as not read, and OK changes nothing until the page reads them.</p>\n";
  for (const auto& [title, text] : shown.messages)
    html += "<p class=\"notice failed\">" + htmlEscape(title) + ": " + htmlEscape(text) + "</p>\n";
  return html;
}

std::string SetupPages::renderPort() {
  const auto [storedName, portWords] = storedPort();
  // When no port is stored, the session's words appear as a placeholder and not as the value, so
  // they are not submitted as a port name.
  std::string html =
      "<fieldset><legend>Controller port</legend><table><tr><th>"
      "<label for=\"port\">Port</label></th><td><input type=\"text\" id=\"port\" "
      "name=\"port\" value=\"" +
      htmlEscape(storedName) + "\"" +
      (storedName.empty() ? " placeholder=\"" + htmlEscape(portWords) + "\"" : std::string()) +
      "></td></tr></table><small>A device such as /dev/ttyUSB0, or TCP:HOST:PORT; used at "
      "the next connect.";
  if (!dome_.options().portOverride.empty())
    html += " This run uses " + htmlEscape(dome_.options().portOverride) + " (--port).";
  return html + "</small></fieldset>\n";
}

std::string SetupPages::renderControl(const UiControl& ui, const host::DialogReading& shown) {
  const host::TextControl* c = shown.find(ui.name);
  const bool byButton = appliedByItsButton(ui.name);
  // A field that belongs to a button is judged by editableIn(), as enabledIn() is false for all of
  // those and would grey them out for good.
  const bool enabled = byButton ? editableIn(ui, shown) : enabledIn(ui, shown);
  const bool read = shown.wasRead(ui.name);
  const std::string id = htmlEscape(ui.name);
  const std::string label = htmlEscape(captionOf(ui));
  const std::string button = byButton ? host::buttonApplying(ui.name) : std::string();
  const std::string tip = byButton ? "Sent by its button, not by OK" : ui.toolTip;
  const std::string title = tip.empty() ? "" : " title=\"" + htmlEscape(tip) + "\"";
  // The field goes with its button's form.
  const std::string disabled =
      (enabled ? "" : " disabled") +
      (byButton ? " form=\"press-" + htmlEscape(button) + "\"" : std::string());
  std::string html = std::string("<tr") + (enabled ? "" : " class=\"disabled\"") + title + "><th>";
  if (ui.kind == UiKind::PushButton) {
    // Off while a press runs, as the dialog's buttons are while it waits.
    const bool off = !enabled || dome_.pressing();
    // The form attribute ties the button to a form that render() writes further down, outside the
    // settings form. data-off marks a button that is disabled for itself and not because of a
    // running press, so that the script does not enable it when the press ends.
    return html + "</th><td><button type=\"submit\" class=\"press\" form=\"press-" + id +
           "\" id=\"button-" + id + "\"" + (enabled ? "" : " data-off=\"1\"") +
           (off ? " disabled" : "") + ">" + htmlEscape(c && c->filled ? c->text : ui.text) +
           "</button></td></tr>\n";
  }
  if (ui.kind == UiKind::Label) {
    return html + label + "</th><td><span id=\"" + id + "\" class=\"" + toneOf(c) + "\">" +
           htmlEscape(shownValue(ui, c)) + "</span></td></tr>\n";
  }
  html += "<label for=\"" + id + "\">" + label + "</label></th><td>";
  // A stand-in value is not shown as if the controller had said it.
  const std::string value = read ? htmlEscape(shownValue(ui, c)) : std::string();
  const std::string notRead = read ? "" : " placeholder=\"not read\"";
  switch (ui.kind) {
    case UiKind::CheckBox:
      html += "<input type=\"checkbox\" id=\"" + id + "\" name=\"" + id + "\" value=\"1\"" +
              (value == "1" ? " checked" : "") + disabled + ">";
      if (!read) html += " not read";
      break;
    case UiKind::IntSpinBox:
    case UiKind::DoubleSpinBox: {
      const bool whole = ui.kind == UiKind::IntSpinBox;
      // The step of a decimal field follows its decimals and not singleStep: 2 decimals give
      // "0.01", 1 gives "0.1", 0 gives "1". Browsers refuse a typed number that does not fit the
      // step, so a coarser one would shut out valid values.
      const std::string step =
          whole ? shortest(std::max(1.0, std::round(ui.singleStep)))
                : (ui.decimals > 0 ? "0." + std::string(ui.decimals - 1, '0') + "1" : "1");
      // A hexadecimal field has to be a text input, because a number input does not take the
      // digits A to F.
      html += std::string("<input type=\"") + (ui.integerBase == 16 || !read ? "text" : "number") +
              "\" id=\"" + id + "\" name=\"" + id + "\" value=\"" + value + "\" min=\"" +
              (whole ? shortest(ui.minimum) : fixed(ui.minimum, ui.decimals)) + "\" max=\"" +
              (whole ? shortest(ui.maximum) : fixed(ui.maximum, ui.decimals)) + "\" step=\"" +
              step + "\"" + notRead + disabled + ">";
      if (!ui.unit.empty()) html += " " + htmlEscape(ui.unit);
      break;
    }
    case UiKind::ComboBox:
      html += "<select id=\"" + id + "\" name=\"" + id + "\"" + disabled + ">";
      if (!read) html += "<option selected>not read</option>";
      for (std::size_t i = 0; i < ui.entries.size(); ++i)
        html += "<option value=\"" + std::to_string(i) + "\"" +
                (read && value == std::to_string(i) ? " selected" : "") + ">" +
                htmlEscape(ui.entries[i]) + "</option>";
      html += "</select>";
      break;
    default:
      html += "<input type=\"text\" id=\"" + id + "\" name=\"" + id + "\" value=\"" + value +
              "\" maxlength=\"" + std::to_string(ui.maxLength) + "\"" + notRead + disabled + ">";
  }
  return html + "</td></tr>\n";
}

std::string SetupPages::renderControls(const host::DialogReading& shown) {
  std::string html;
  std::string group;
  bool open = false;
  for (const UiControl& ui : description_.controls) {
    if (ui.name == dialog::kOk || ui.name == dialog::kCancel || ui.kind == UiKind::Other) continue;
    // Only neighbours share a fieldset: the groups A, A, B, A give three of them, so the
    // description's order decides the layout. `open` is needed besides the name, since the first
    // control may have an empty group, equal to the initial one.
    if (!open || ui.group != group) {
      if (open) html += "</table></fieldset>\n";
      group = ui.group;
      html += "<fieldset><legend>" + htmlEscape(group.empty() ? description_.title : group) +
              "</legend><table>\n";
      open = true;
    }
    html += renderControl(ui, shown);
  }
  if (open) html += "</table></fieldset>\n";
  return html;
}

std::string SetupPages::renderPress(const std::string& token) {
  const ButtonPress press = dome_.press();
  std::string lines;
  // Joined with line breaks just as the script does, so that the first poll does not alter the
  // look of the text.
  for (const std::string& line : press.lines) lines += (lines.empty() ? "" : "\n") + line;
  return "<fieldset id=\"press-panel\"><legend>The dialog's buttons</legend><p id=\"press-words\""
         " class=\"" +
         std::string(press.number && !press.running && !press.result.ok() ? "bad" : "") + "\">" +
         htmlEscape(pressWords(press)) + "</p><pre id=\"press-lines\">" + htmlEscape(lines) +
         "</pre><form method=\"post\" action=\"" + kAbortPath +
         "\"><input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) +
         "\"><button type=\"submit\" id=\"abort\">Abort</button> <small>stops the dome, and a "
         "calibration under way</small></form></fieldset>\n";
}

std::string SetupPages::render(const host::DialogReading& shown, const std::string& token,
                               const Outcome& outcome) {
  const DomeState state = dome_.state();
  std::string html;
  html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
  html += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  html += "<title>" + htmlEscape(description_.title) + " setup</title><style>";
  html += kStyle;
  html += kDomePictureStyle;
  html += "</style></head>\n<body data-timer-ms=\"" + std::to_string(timerMs_) + "\">\n";
  html += "<h1>" + htmlEscape(description_.title) + "</h1>\n";
  html += domePictureSvg(domePictureOf(state, shown)) + "\n";
  html += "<p>Dome 0 on this Alpaca server: <span id=\"connection\">" +
          std::string(state.connected ? "connected" : "not connected") +
          "</span>. The controls below are the plug-in's settings dialog; OK applies the "
          "changes to the controller. Each of the dialog's buttons (calibration, PAN ID, "
          "motor defaults, network) runs at once, with the fields it sends, and tells its "
          "progress below.</p>\n";
  html += renderNotices(shown, outcome);
  // Stands before the settings form because it holds the Abort form, and HTML does not allow one
  // form inside another.
  html += renderPress(token);
  html += "<form method=\"post\" action=\"" + std::string(kDevicePage) + "\">\n";
  html += "<input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) + "\">\n";
  html += "<div class=\"columns\">\n" + renderPort() + renderControls(shown);
  html += "</div>\n<p class=\"buttons\"><button type=\"submit\" id=\"ok\"" +
          std::string(dome_.pressing() ? " disabled" : "") +
          ">OK</button> "
          "<a href=\"" +
          std::string(kDevicePage) + "\">Cancel</a></p>\n</form>\n";
  // The forms the buttons and their fields refer to by id, written after the settings form has
  // been closed. They carry the same token as that form, so whichever is submitted first spends it
  // for all of them.
  for (const UiControl& ui : description_.controls) {
    if (!isDialogButton(ui)) continue;
    html += "<form id=\"press-" + htmlEscape(ui.name) + "\" method=\"post\" action=\"" +
            kPressPath + "\"><input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) +
            "\"><input type=\"hidden\" name=\"button\" value=\"" + htmlEscape(ui.name) +
            "\"></form>\n";
  }
  html += "<script>";
  std::string script = kScript;
  // 8 is the length of "%STATUS%". The mark has to stay in kScript, spelt the same: if find()
  // missed it, replace() would throw for a position past the end.
  script.replace(script.find("%STATUS%"), 8, kStatusPath);
  html += script + kDomePictureScript + "</script>\n</body></html>\n";
  return html;
}

}  // namespace orv::alpaca
