/*
 * Stands in for a graphical settings dialog with text: a plug-in sets and reads named controls in
 * a TextExchange, and a script plays the user. TextDialogFacade hands the plug-in a TextDialog,
 * whose exec() runs the script over the exchange and the plug-in's event interface.
 * ScriptedRun::script() builds such a script, which sends the opening events, makes the changes,
 * presses the buttons while timer events tick, and closes with OK or Cancel. The changes pass
 * through parseInto(), which parseDialogChange() also uses to check a value before a dialog
 * exists. The controls and messages in the exchange are the state that plug-in and script share.
 */
#include "text_dialog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

namespace orv::host {
namespace {

// The most a "text" property gives back: the plug-in reads it into 256 bytes.
constexpr int kMaxText = 255;

// A null property matches no name, so the property calls below refuse it instead of handing it to
// strcmp.
bool isProperty(const char* property, const char* name) {
  return property && std::strcmp(property, name) == 0;
}

// The kinds that parseInto() has a case for; a new input kind needs an entry in both places.
bool takesInput(UiKind kind) {
  return kind == UiKind::CheckBox || kind == UiKind::IntSpinBox ||
         kind == UiKind::DoubleSpinBox || kind == UiKind::ComboBox || kind == UiKind::LineEdit;
}

std::string lowered(std::string text) {
  // The cast to unsigned char matters where char is signed: a UTF-8 byte above 0x7F would reach
  // tolower as a negative number, which is undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Writes `checked` only when a word matches, in any case: "Yes" gives 1, "OFF" gives 0, and "2"
// returns false with `checked` untouched.
bool parseFlag(const std::string& text, int& checked) {
  static const char* const kOn[] = {"1", "on", "true", "yes", "checked"};
  static const char* const kOff[] = {"0", "off", "false", "no", "unchecked"};
  const std::string word = lowered(text);
  for (const char* on : kOn) {
    if (word == on) {
      checked = 1;
      return true;
    }
  }
  for (const char* off : kOff) {
    if (word == off) {
      checked = 0;
      return true;
    }
  }
  return false;
}

// Accepts a whole number only if the entire text is used up. The prefix is optional and matched
// without regard to case; in base 16 a leading "0x" may follow it. With base 16 and no prefix,
// "0x1F" loses "0x" and gives 31. Blanks, a leading plus sign, trailing characters and values
// beyond long long all fail.
bool parseWhole(std::string text, int base, const std::string& prefix, long long& value) {
  if (!prefix.empty() && lowered(text).rfind(lowered(prefix), 0) == 0) text.erase(0, prefix.size());
  if (base == 16 && lowered(text).rfind("0x", 0) == 0) text.erase(0, 2);
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  return ec == std::errc() && ptr == end && !text.empty();
}

// The fixed format takes no exponent: "1e3" stops at the "e" and fails. from_chars does accept
// "inf" and "nan", hence the isfinite test. `decimals` counts the digits as typed, trailing zeros
// included, so "12.50" gives 2.
bool parseNumber(const std::string& text, double& value, int& decimals) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (ec != std::errc() || ptr != end || text.empty() || !std::isfinite(value)) return false;
  const std::size_t point = text.find('.');
  decimals = point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
  return true;
}

std::string fixedText(double value, int decimals) {
  std::ostringstream text;
  // The classic locale keeps the decimal point a '.' with no digit grouping, whatever the
  // program's global locale is.
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

// The fewest digits that read back as the same double, so 0.1 prints as "0.1"; used where no
// description says how many decimals to show.
std::string shortest(double value) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
}

std::string wholeText(long long value, int base) {
  // Room for 64 binary digits and a sign, the longest text a 64-bit value can need in any base.
  char buffer[72];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  std::string text = ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
  // Digits above 9 are shown as capitals: 255 in base 16 becomes "FF".
  if (base != 10)
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A number as the control shows it: in its base, at its decimals, with its prefix.
std::string numberText(const TextControl& c, double value) {
  // Null for a control that the plug-in named but the description lacks; an integer is then shown
  // in base 10 without a prefix, and a double in its shortest form.
  const UiControl* d = c.described;
  if (c.kind == UiKind::IntSpinBox) {
    const int base = d ? d->integerBase : 10;
    return (d ? d->prefix : std::string()) + wholeText(static_cast<long long>(value), base);
  }
  return d ? fixedText(value, d->decimals) : shortest(value);
}

std::string withUnit(const TextControl& c, const std::string& text) {
  if (!c.described || c.described->unit.empty()) return text;
  const std::string& unit = c.described->unit;
  // The degree sign follows the number directly, as in "90°"; other units get a space, as in "5
  // s".
  return text + (unit == "°" ? "" : " ") + unit;
}

// Rich text without its tags, as a label shows it.
std::string withoutMarkup(const std::string& text) {
  std::string plain;
  bool inTag = false;
  for (char c : text) {
    // Drops everything from a '<' to the next '>', so "<b>Open</b>" becomes "Open".
    if (c == '<') {
      inTag = true;
    } else if (c == '>') {
      inTag = false;
    } else if (!inTag) {
      plain += c;
    }
  }
  return plain;
}

// Needs a described control, since it dereferences `described` unchecked. The unit is added once,
// after the maximum: 0 and 360 with unit "°" give "0 to 360°". A base 16 control from 0 to 255
// with prefix "0x" gives "0x0 to 0xFF (hexadecimal)".
std::string rangeText(const TextControl& c) {
  const UiControl& d = *c.described;
  const bool hex = c.kind == UiKind::IntSpinBox && d.integerBase == 16;
  return withUnit(c, numberText(c, d.minimum) + " to " + numberText(c, d.maximum)) +
         (hex ? " (hexadecimal)" : "");
}

// Numbers the entries from 0, the same indexes parseInto() accepts: two entries Off and On give "0
// Off, 1 On".
std::string entriesText(const UiControl& d) {
  std::string text;
  for (std::size_t i = 0; i < d.entries.size(); ++i)
    text += (i ? ", " : "") + std::to_string(i) + " " + d.entries[i];
  return text;
}

// How failure messages refer to a control: its name, then its title in brackets if it has one.
std::string named(const TextControl& c) {
  const std::string title = controlTitle(c);
  return title.empty() ? c.name : c.name + " (" + title + ")";
}

// Parses `text` for control `c` into `target`, as the control would take it from a user.
Result parseInto(const TextControl& c, const std::string& text, TextControl& target) {
  // `c` supplies the kind, limits and wording, and `target` receives the value. It is written only
  // once all checks have passed, so a failure leaves it as it was.
  const UiControl* d = c.described;
  switch (c.kind) {
    case UiKind::CheckBox:
      if (parseFlag(text, target.checked)) return {};
      return failure(named(c) + " is a check box: give 1 or 0 (on/off, yes/no)");
    case UiKind::IntSpinBox: {
      long long value = 0;
      const int base = d ? d->integerBase : 10;
      if (!parseWhole(text, base, d ? d->prefix : "", value)) {
        return failure(named(c) + " takes a whole number" +
                       (base == 16 ? std::string(" in hexadecimal") : std::string()) + ", not '" +
                       text + "'");
      }
      // The value is still a long long here, so a number too large for int is compared in full
      // before the cast below narrows it.
      const bool inRange = d ? value >= d->minimum && value <= d->maximum
                             : value >= INT32_MIN && value <= INT32_MAX;
      if (!inRange) {
        return failure(named(c) + " takes " + (d ? rangeText(c) : std::string("a 32-bit number")) +
                       ", not " + text);
      }
      target.intValue = static_cast<int>(value);
      return {};
    }
    case UiKind::DoubleSpinBox: {
      double value = 0;
      int decimals = 0;
      if (!parseNumber(text, value, decimals)) {
        return failure(named(c) + " takes a number such as 12.5, not '" + text + "'");
      }
      if (d && (value < d->minimum || value > d->maximum)) {
        return failure(named(c) + " takes " + rangeText(c) + ", not " + text);
      }
      // Excess decimals are refused rather than rounded: with one decimal allowed, "1.25" fails,
      // and so does "1.50".
      if (d && decimals > d->decimals) {
        return failure(named(c) + " takes at most " + std::to_string(d->decimals) +
                       " decimals, not " + text);
      }
      target.doubleValue = value;
      return {};
    }
    case UiKind::LineEdit: {
      // The smaller of the control's own limit and what a "text" property can give back. Length is
      // counted in bytes, so a "°" in UTF-8 takes two.
      const int longest = d ? std::min(d->maxLength, kMaxText) : kMaxText;
      if (text.size() <= static_cast<std::size_t>(longest)) {
        target.text = text;
        return {};
      }
      return failure(named(c) + " takes at most " + std::to_string(longest) + " characters");
    }
    case UiKind::ComboBox: {
      if (d) {
        for (std::size_t i = 0; i < d->entries.size(); ++i) {
          // An entry matches by its text, in any case, or by its index in plain decimal. The first
          // entry in list order that matches either way wins, so a list whose entries are
          // themselves numbers can match on an index before it matches on a text.
          if (lowered(d->entries[i]) == lowered(text) || std::to_string(i) == text) {
            target.index = static_cast<int>(i);
            return {};
          }
        }
        return failure(named(c) + " is a list of " + entriesText(*d) +
                       ": give an entry's number or "
                       "text, not '" +
                       text + "'");
      }
      // Without a description the entries are unknown, so any index from 0 to INT32_MAX is taken.
      long long index = 0;
      if (parseWhole(text, 10, "", index) && index >= 0 && index <= INT32_MAX) {
        target.index = static_cast<int>(index);
        return {};
      }
      return failure(named(c) + " is a list: give the index of an entry (0, 1, ...)");
    }
    default:
      return failure(named(c) + " is a " + uiKindWord(c.kind) + " and takes no value");
  }
}

void printMessage(const std::pair<std::string, std::string>& message, std::ostream& out) {
  out << "  message box \"" << message.first << "\": " << message.second << "\n";
}

}  // namespace

namespace {

// Null has two sources: a control that the table does not list, and one listed without a button
// that applies it. Callers must test for it before making a string.
const char* appliedBy(const std::string& control) {
  for (const dialog::ControlUse& use : dialog::kControls)
    if (control == use.name) return use.appliedBy;
  return nullptr;
}

}  // namespace

bool appliedOnOk(const std::string& control) {
  const char* button = appliedBy(control);
  // Compared as strings, since comparing the two names as pointers would test addresses and not
  // their text.
  return button && std::string(button) == dialog::kOk;
}

std::vector<std::string> controlsAppliedOnOk() {
  std::vector<std::string> names;
  for (const dialog::ControlUse& use : dialog::kControls)
    if (use.appliedBy && std::string(use.appliedBy) == dialog::kOk) names.push_back(use.name);
  return names;
}

std::string controlsAppliedOnOkText() {
  std::string text;
  for (const std::string& name : controlsAppliedOnOk()) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Names the button other than OK that applies the control. Empty if OK applies it, nothing does,
// or the control is not in the table.
std::string buttonApplying(const std::string& control) {
  const char* button = appliedBy(control);
  return button && std::string(button) != dialog::kOk ? std::string(button) : std::string();
}

TextExchange::TextExchange(const UiDescription* description) : description_(description) {
  if (!description_) return;
  // The controls keep pointers into the description, so it must outlive this exchange and its list
  // must not change meanwhile. order_ records the description's order for controls().
  for (const UiControl& described : description_->controls) {
    TextControl& c = controls_[described.name];
    c.name = described.name;
    c.kind = described.kind;
    c.described = &described;
    c.enabled = described.enabled;
    order_.push_back(described.name);
  }
}

// Finds a control or creates it, so even a read of an unknown name registers it, after the
// described ones. `use` tells what kind the call implies; it never overrides the kind of a
// described control. Returns null only for a null name.
TextControl* TextExchange::control(const char* name, UiKind use) {
  if (!name) return nullptr;
  auto found = controls_.find(name);
  if (found != controls_.end()) {
    // One only enabled so far takes the kind of the first call that gives it a value.
    TextControl& known = found->second;
    if (!known.described && known.kind == UiKind::Other) known.kind = use;
    return &known;
  }
  TextControl& c = controls_[name];
  c.name = name;
  c.kind = use;
  order_.push_back(name);
  return &c;
}

namespace {
// Marks a value as set by the plug-in. The count rises even if the value is the same as before,
// which is how PressWait notices a refresh.
void written(TextControl& c) {
  c.filled = true;
  ++c.writes;
}
}  // namespace

void TextExchange::setText(const char* name, const char* text) {
  if (TextControl* c = control(name, UiKind::Label)) {
    c->text = text ? text : "";
    written(*c);
  }
}

void TextExchange::setEnabled(const char* name, const bool& enabled) {
  // Does not count as a write: a control that was only enabled or disabled still has no value to
  // show.
  if (TextControl* c = control(name, UiKind::Other)) c->enabled = enabled;
}

void TextExchange::setCurrentIndex(const char* name, const int& index) {
  if (TextControl* c = control(name, UiKind::ComboBox)) {
    c->index = index;
    written(*c);
  }
}

int TextExchange::currentIndex(const char* name) {
  TextControl* c = control(name, UiKind::ComboBox);
  return c ? c->index : 0;
}

void TextExchange::setChecked(const char* name, const int& checked) {
  if (TextControl* c = control(name, UiKind::CheckBox)) {
    // Any nonzero state is stored as 1, so makeChanges() can compare states directly.
    c->checked = checked ? 1 : 0;
    written(*c);
  }
}

int TextExchange::isChecked(const char* name) {
  TextControl* c = control(name, UiKind::CheckBox);
  return c ? c->checked : 0;
}

void TextExchange::messageBox(const char* title, const char* text) {
  messages_.emplace_back(title ? title : "", text ? text : "");
}

bool TextExchange::setPropertyString(const char* name, const char* property, const char* value) {
  if (!isProperty(property, dialog::kText)) return false;
  TextControl* c = control(name, UiKind::LineEdit);
  if (!c) return false;
  c->text = value ? value : "";
  written(*c);
  return true;
}

bool TextExchange::propertyString(const char* name, const char* property, char* out, int& outSize) {
  if (!isProperty(property, dialog::kText) || !out || outSize < 1) return false;
  TextControl* c = control(name, UiKind::LineEdit);
  if (!c) return false;
  // Leaves one byte for the terminator: with outSize 4, "abcdef" comes back as "abc". outSize
  // itself is not changed, so the caller is not told of a cut.
  const std::size_t n = std::min(c->text.size(), static_cast<std::size_t>(outSize) - 1);
  std::memcpy(out, c->text.data(), n);
  out[n] = '\0';
  return true;
}

bool TextExchange::setPropertyInt(const char* name, const char* property, const int& value) {
  // The integer and double calls share one property name; which field is used depends on the call,
  // not on the control's kind.
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, UiKind::IntSpinBox);
  if (!c) return false;
  c->intValue = value;
  written(*c);
  return true;
}

bool TextExchange::propertyInt(const char* name, const char* property, int& value) {
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, UiKind::IntSpinBox);
  if (!c) return false;
  value = c->intValue;
  return true;
}

bool TextExchange::setPropertyDouble(const char* name, const char* property, const double& value) {
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, UiKind::DoubleSpinBox);
  if (!c) return false;
  c->doubleValue = value;
  written(*c);
  return true;
}

bool TextExchange::propertyDouble(const char* name, const char* property, double& value) {
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, UiKind::DoubleSpinBox);
  if (!c) return false;
  value = c->doubleValue;
  return true;
}

const TextControl* TextExchange::find(const std::string& name) const {
  auto found = controls_.find(name);
  return found == controls_.end() ? nullptr : &found->second;
}

std::vector<const TextControl*> TextExchange::controls() const {
  std::vector<const TextControl*> list;
  // at() cannot miss, because a name enters order_ together with its control and neither is
  // removed here.
  for (const std::string& name : order_) list.push_back(&controls_.at(name));
  return list;
}

// Sets a value as a user would: the control must exist, take input and be enabled, and the value
// must parse. Unlike the plug-in's setters this leaves `writes` alone, so a scripted edit is not
// mistaken for an answer from the plug-in. Sending the matching event is left to the caller.
Result TextExchange::change(const std::string& name, const std::string& value) {
  auto found = controls_.find(name);
  if (found == controls_.end()) return failure("the dialog has no control " + name);
  TextControl& c = found->second;
  if (!takesInput(c.kind))
    return failure(named(c) + " is a " + uiKindWord(c.kind) + " and takes no value");
  if (!c.enabled) return failure(named(c) + ": it is disabled");
  // Parsing goes into a copy that replaces the control only on success.
  TextControl changed = c;
  if (Result parsed = parseInto(c, value, changed); !parsed.ok()) return parsed;
  changed.filled = true;
  c = changed;
  return {};
}

// Checks a change against the description alone. Whether the control is enabled is not tested, as
// that is known only while the dialog runs; TextExchange::change() tests it and parses the text
// again.
Made<DialogChange> parseDialogChange(const std::string& text, const UiDescription& description) {
  const std::size_t equals = text.find('=');
  // The first '=' splits the text, so "Name=a=b" gives control Name and value "a=b". The value may
  // be empty, the name may not.
  if (equals == std::string::npos || equals == 0)
    return {{}, failure("'" + text + "' is not CONTROL=VALUE")};
  Made<DialogChange> made;
  DialogChange& change = made.value;
  change.control = text.substr(0, equals);
  change.value = text.substr(equals + 1);
  const UiControl* described = description.find(change.control);
  if (!described) {
    made.result = failure("the settings dialog has no control " + change.control);
    return made;
  }
  TextControl c;
  c.name = described->name;
  c.kind = described->kind;
  c.described = described;
  if (!takesInput(c.kind)) {
    made.result = failure(named(c) + " is a " + uiKindWord(c.kind) + " and takes no value");
    return made;
  }
  // Only the verdict is wanted; the parsed value is thrown away and the change keeps its text.
  TextControl scratch = c;
  made.result = parseInto(c, change.value, scratch);
  return made;
}

std::string controlTitle(const TextControl& c) {
  const UiControl* d = c.described;
  if (!d) return {};
  // The first of label, tool tip and group that is not empty. A heading then follows in lower
  // case: label "Maximum" under heading "Speed" gives "Maximum speed".
  std::string title = !d->label.empty() ? d->label : !d->toolTip.empty() ? d->toolTip : d->group;
  if (!d->heading.empty() && !title.empty()) {
    std::string heading = d->heading;
    heading[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(heading[0])));
    title += " " + heading;
  }
  return title;
}

std::string shownValue(const TextControl& c) {
  // A button shows its caption where the plug-in changed it ("Abort").
  if (c.kind == UiKind::PushButton)
    return c.filled && (!c.described || c.text != c.described->label) ? c.text : std::string();
  // Nothing has set a value yet, so a default such as 0 is not passed off as the plug-in's.
  if (!c.filled) return "-";
  const UiControl* d = c.described;
  switch (c.kind) {
    case UiKind::CheckBox:
      return c.checked ? "[x]" : "[ ]";
    case UiKind::IntSpinBox:
    case UiKind::DoubleSpinBox: {
      const double value = c.kind == UiKind::IntSpinBox ? c.intValue : c.doubleValue;
      // At its minimum a control may show words instead of a number: with minimum 0 and special
      // text "Off", the value 0 shows as "Off".
      if (d && !d->specialValueText.empty() && value <= d->minimum) return d->specialValueText;
      return withUnit(c, numberText(c, value));
    }
    case UiKind::ComboBox:
      // The index comes from the plug-in and may lie outside the list, or there may be no list;
      // then only the number is shown.
      if (d && c.index >= 0 && static_cast<std::size_t>(c.index) < d->entries.size())
        return d->entries[static_cast<std::size_t>(c.index)] + " (" + std::to_string(c.index) +
               ")";
      return "entry " + std::to_string(c.index);
    case UiKind::LineEdit:
      return "\"" + c.text + "\"";
    default:
      return withoutMarkup(c.text);
  }
}

namespace {
// Characters, not bytes: a title may hold "°" or "²".
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "m²" is three bytes but
  // counts as 2.
  for (unsigned char ch : text) n += (ch & 0xC0) != 0x80;
  return n;
}
}  // namespace

void printDialog(const TextExchange& exchange, std::ostream& out) {
  std::size_t nameWidth = 0, titleWidth = 0;
  // A first pass finds the column widths, the second prints.
  for (const TextControl* c : exchange.controls()) {
    nameWidth = std::max(nameWidth, c->name.size());
    titleWidth = std::max(titleWidth, characters(controlTitle(*c)));
  }
  for (const TextControl* c : exchange.controls()) {
    if (c->name == dialog::kOk || c->name == dialog::kCancel) continue;
    const std::string title = controlTitle(*c);
    out << "  " << std::left << std::setw(static_cast<int>(nameWidth) + 2) << c->name;
    // setw would pad by bytes and misalign titles with "°", so the padding is worked out from the
    // character count. With no titles at all the column is left out.
    if (titleWidth > 0) out << title << std::string(titleWidth + 2 - characters(title), ' ');
    out << std::setw(11) << uiKindWord(c->kind) << shownValue(*c);
    if (!c->enabled) out << "  (disabled)";
    out << "\n";
  }
  for (const auto& message : exchange.messages()) printMessage(message, out);
}

namespace {

// Whether the wait that pressing `button` started is over.
class PressWait {
 public:
  // Records how often the address field has been written so far. waitAfter() builds this object
  // after the click event was sent, so writes made while handling the click do not end the wait;
  // only later ones do.
  PressWait(const TextExchange& exchange, const std::string& button)
      : exchange_(exchange), button_(button) {
    if (const TextControl* ip = exchange.find(dialog::kIpAddress)) ipWrites_ = ip->writes;
  }

  // Each waiting button has its own sign of completion: OK enabled again after calibration, the
  // PAN ID button itself enabled again, or a new write to the address field. Other buttons are
  // over at once. Without an address field the network wait can end only by the limit or an
  // interruption.
  bool over() const {
    if (button_ == dialog::kCalibrate) return enabled(dialog::kOk);
    if (button_ == dialog::kSetPanId) return enabled(dialog::kSetPanId);
    if (button_ == dialog::kApplyNetwork) {
      const TextControl* ip = exchange_.find(dialog::kIpAddress);
      return ip && ip->writes > ipWrites_;
    }
    return true;
  }

  // What the dialog waits for, as its user would be told.
  const char* waitingFor() const {
    if (button_ == dialog::kCalibrate) return "waiting while the dome measures a full turn";
    if (button_ == dialog::kSetPanId)
      return "waiting for the shutter to report the new PAN ID (at most 15 s)";
    if (button_ == dialog::kApplyNetwork)
      return "waiting for the controller to restart its network (5 s)";
    return "waiting for the dialog";
  }

  // The caption tells a running calibration from a finished one, as the same button starts and
  // aborts it.
  bool calibrating() const {
    const TextControl* b = exchange_.find(dialog::kCalibrate);
    return button_ == dialog::kCalibrate && b && b->text == dialog::kCaptionAbort;
  }

 private:
  bool enabled(const char* name) const {
    const TextControl* c = exchange_.find(name);
    // A control the dialog does not have counts as enabled, so a wait on it ends at once instead
    // of running to the limit.
    return !c || c->enabled;
  }

  const TextExchange& exchange_;
  std::string button_;
  std::size_t ipWrites_ = 0;
};

// The disabled mark is part of the text, so a control that was merely enabled or disabled also
// shows up as a change.
std::vector<std::pair<std::string, std::string>> shownValues(const TextExchange& exchange) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const TextControl* c : exchange.controls())
    values.emplace_back(c->name, shownValue(*c) + (c->enabled ? "" : "  (disabled)"));
  return values;
}

// The steps of one scripted run of the dialog, in the order the script takes them. A step
// that fails leaves its words in the run's `error` and returns false.
class ScriptSteps {
 public:
  ScriptSteps(ScriptedRun& run, TextExchange& exchange, X2GUIEventInterface* plugin)
      : run_(run), exchange_(exchange), plugin_(plugin) {}

  // The dialog's opening events; a run that only looks is shown the whole dialog, a run that
  // changes it is told the changes.
  void open() {
    for (const std::string& event : run_.events) send(event);
    const bool looking = run_.changes.empty() && run_.presses.empty();
    if (run_.out && looking) printDialog(exchange_, *run_.out);
    // printDialog() has already shown the opening messages to a run that only looks. Otherwise
    // counting starts at 0, so showMessages() prints them later.
    shown_ = looking ? exchange_.messages().size() : 0;
  }

  // `applies` is set when a change is one that OK applies.
  bool makeChanges(bool& applies) {
    for (const DialogChange& change : run_.changes) {
      const TextControl* before = exchange_.find(change.control);
      const int wasChecked = before ? before->checked : 0;
      // Copied before the change, because `before` points at the live control and would show the
      // new value afterwards.
      const std::string wasShown = before ? shownValue(*before) : std::string();
      if (const Result changed = exchange_.change(change.control, change.value); !changed.ok()) {
        run_.error = "cannot set " + changed.words;
        return false;
      }
      const TextControl* after = exchange_.find(change.control);
      const std::string nowShown = shownValue(*after);
      if (run_.out && nowShown == wasShown)
        *run_.out << change.control << " stays " << nowShown << "\n";
      else if (run_.out)
        *run_.out << "set " << change.control << " to " << nowShown << " (was " << wasShown
                  << ")\n";
      // The event goes out only if the state really flipped: setting a checked box to 1 sends
      // nothing.
      if (after->kind == UiKind::CheckBox && after->checked != wasChecked)
        send("on_" + change.control + "_stateChanged");
      // One such change is enough, and later ones cannot clear it. It counts even if the value
      // stayed the same.
      applies = applies || appliedOnOk(change.control);
    }
    return true;
  }

  // Presses a button and waits as the dialog does; a message shown meanwhile marks the press
  // failed without ending the run.
  bool press(const std::string& button) {
    const TextControl* b = exchange_.find(button);
    const std::string title = b ? controlTitle(*b) : std::string();
    const std::string what = "\"" + (title.empty() ? button : title) + "\" (" + button + ")";
    if (!b || b->kind != UiKind::PushButton) {
      run_.error = "cannot press " + button + ": the dialog has no such button";
      return false;
    }
    if (!b->enabled) {
      run_.error = "cannot press " + what + ": it is disabled";
      return false;
    }
    // Both snapshots must precede the click, or what the plug-in changes while handling it would
    // go unreported.
    const auto before = shownValues(exchange_);
    const std::size_t messagesBefore = exchange_.messages().size();
    if (run_.out) *run_.out << "pressing " << what << "\n" << std::flush;
    send("on_" + button + "_clicked");
    showMessages();
    if (!waitAfter(button, what)) return false;
    tellChangesSince(before);
    if (exchange_.messages().size() > messagesBefore) run_.pressFailed = true;
    return true;
  }

  void close(bool applies) {
    showMessages();
    // The run closes with OK only if a change needs it; a run that just pressed buttons closes
    // with Cancel.
    if (run_.out) *run_.out << (applies ? "pressing OK\n" : "pressing Cancel\n");
  }

  // The 0 is the dialog's return code, not a verdict: the failure is in the run's `error`, and the
  // dialog counts as not accepted.
  int cancel() {
    if (run_.out) *run_.out << run_.error << "; pressing Cancel\n";
    return 0;
  }

 private:
  void send(const std::string& event) {
    if (plugin_) plugin_->uiEvent(&exchange_, event.c_str());
  }

  void showMessages() {
    const auto& messages = exchange_.messages();
    for (; shown_ < messages.size(); ++shown_)
      if (run_.out) printMessage(messages[shown_], *run_.out);
  }

  // Lets the dialog's timer tick until the press is over, within the run's limit; a
  // calibration still running when the wait ends is aborted with its own button.
  bool waitAfter(const std::string& button, const std::string& what) {
    PressWait wait(exchange_, button);
    // At least 1 ms, since with 0 the waited time would never grow and the limit could never be
    // reached.
    const int interval = std::max(run_.timerIntervalMs, 1);
    double waited = 0;
    const bool waits = !wait.over();
    if (waits && run_.out) *run_.out << "  " << wait.waitingFor() << "\n" << std::flush;
    while (!wait.over()) {
      // Time is counted in ticks, not read from a clock. With a 1000 ms interval and a limit of 15
      // s, the test still passes at exactly 15, so a 16th tick is sent before the wait gives up.
      if (waited > run_.waitLimitSeconds) {
        run_.timedOut = true;
        run_.error = what + " did not finish within " + shortest(run_.waitLimitSeconds) + " s";
        break;
      }
      // The run's pause does the real waiting and returns false to interrupt. Without one the
      // ticks follow each other immediately.
      if (run_.pause && !run_.pause(interval)) {
        run_.interrupted = true;
        run_.error = "interrupted while waiting for " + what;
        break;
      }
      waited += interval / 1000.0;
      send(dialog::kEventTimer);
      showMessages();
    }
    if (run_.timedOut || run_.interrupted) {
      if (wait.calibrating() && plugin_) {
        if (run_.out) *run_.out << "aborting the calibration\n";
        send(dialog::kEventCalibrate);
        showMessages();
      }
      return false;
    }
    if (waits && run_.out) *run_.out << "  done after " << fixedText(waited, 1) << " s\n";
    return true;
  }

  // What a press changed, as the dialog now shows it.
  void tellChangesSince(const std::vector<std::pair<std::string, std::string>>& before) {
    for (const auto& [name, value] : shownValues(exchange_)) {
      bool same = false;
      // Compares name and value together, so a control that first appeared during the press is
      // reported too.
      for (const auto& [oldName, oldValue] : before)
        same = same || (oldName == name && oldValue == value);
      if (!same && run_.out) *run_.out << "  " << name << " now " << value << "\n";
    }
  }

  ScriptedRun& run_;
  TextExchange& exchange_;
  X2GUIEventInterface* plugin_;
  std::size_t shown_ = 0;  // the messages printed so far
};

}  // namespace

DialogScript ScriptedRun::script() {
  // The script holds a pointer to this run, so the run must stay in place for as long as the
  // script may be called. Results are reset first, so the same run can be played again.
  return [this](TextExchange& exchange, X2GUIEventInterface* plugin, bool& ok) {
    ok = pressedOK = false;
    pressFailed = timedOut = interrupted = false;
    error.clear();
    ScriptSteps steps(*this, exchange, plugin);
    steps.open();
    bool applies = false;
    if (!steps.makeChanges(applies)) return steps.cancel();
    for (const std::string& button : presses)
      if (!steps.press(button)) return steps.cancel();
    steps.close(applies);
    // Reached only if no step failed; the early returns leave both flags false.
    ok = pressedOK = applies;
    return 0;
  };
}

// Only keeps the name; the file is not opened, as the controls come from the description and the
// plug-in's calls.
int TextDialog::loadUserInterface(const char* fileName, const int&, const int&) {
  fileName_ = fileName ? fileName : "";
  return 0;
}

int TextDialog::exec(bool& pressedOK) {
  pressedOK = false;
  // With no script the dialog returns at once as if cancelled.
  return script_ ? script_(exchange_, events_, pressedOK) : 0;
}

// The facade owns the dialogs it made and deletes those that were never released.
TextDialogFacade::~TextDialogFacade() {
  for (TextDialog* loader : loaders_) delete loader;
}

// `out` is read as the address of an interface pointer: creation fills it, release takes the
// dialog from it and clears it. A null address or another code is refused.
int TextDialogFacade::request(const int& code, X2GUIEventInterface* events, void* out) {
  auto* slot = static_cast<X2GUIInterface**>(out);
  if (!slot) return kRefused;
  if (code == x2::kCreateLoader) {
    auto* loader = new TextDialog(script_, events, description_);
    loaders_.push_back(loader);
    *slot = loader;
    return 0;
  }
  if (code == x2::kReleaseLoader) {
    // Only a dialog still on the list is deleted, so a foreign pointer or a second release is
    // refused.
    auto found = std::find(loaders_.begin(), loaders_.end(), *slot);
    if (found == loaders_.end()) return kRefused;
    delete *found;
    loaders_.erase(found);
    *slot = nullptr;
    return 0;
  }
  return kRefused;
}

}  // namespace orv::host
