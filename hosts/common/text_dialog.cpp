/*
 * Stands in for a graphical settings dialog, with named controls held in memory and changed by a
 * script. The facade hands the plug-in a TextDialog; its exec runs the script on the TextExchange,
 * through which the plug-in fills and reads the controls. ScriptedRun supplies such a script: it
 * sends events, prints the dialog, applies CONTROL=VALUE changes and reports OK or Cancel. Values
 * given by the user go through parseInto, while values set by the plug-in are stored directly.
 */
#include "text_dialog.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iomanip>

namespace orv::host {

namespace dialog = x2::dialog;
namespace {

using dialog::ControlKind;

// The most a "text" property gives back: the plug-in reads it into 256 bytes.
constexpr std::size_t kMaxText = 255;

bool isProperty(const char* property, const char* name) {
  return property && std::strcmp(property, name) == 0;
}

// The pointer leads into the constant table and needs no release; null means the name is not
// described there.
const dialog::ControlUse* describedControl(const std::string& name) {
  for (const dialog::ControlUse& described : dialog::kControls)
    if (name == described.name) return &described;
  return nullptr;
}

// Without a default label, a compiler can warn when a new kind is not handled here.
const char* kindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::CheckBox:
      return "check box";
    case ControlKind::IntValue:
      return "integer";
    case ControlKind::DoubleValue:
      return "number";
    case ControlKind::TextProperty:
      return "text";
    case ControlKind::Label:
      return "label";
    case ControlKind::ListControl:
      return "list";
    case ControlKind::PushButton:
      return "button";
    case ControlKind::Any:
      break;
  }
  return "control";
}

bool takesInput(ControlKind kind) {
  return kind != ControlKind::Label && kind != ControlKind::PushButton && kind != ControlKind::Any;
}

// The whole text must be used up: "12" passes, "12a" and "" do not. With "12a", `value` has
// already become 12 when false is returned, so callers parse into a scratch copy.
template <typename T>
bool parseWhole(const std::string& text, T& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

// The match is exact, case included: "on" is taken, "On" is not.
bool parseFlag(const std::string& text, int& checked) {
  static const char* const kOn[] = {"1", "on", "true", "yes", "checked"};
  static const char* const kOff[] = {"0", "off", "false", "no", "unchecked"};
  for (const char* word : kOn) {
    if (text == word) {
      checked = 1;
      return true;
    }
  }
  for (const char* word : kOff) {
    if (text == word) {
      checked = 0;
      return true;
    }
  }
  return false;
}

// Parses `text` for a control of `kind` into `target`; false with `error` set.
bool parseInto(ControlKind kind, const std::string& name, const std::string& text,
               TextControl& target, std::string& error) {
  switch (kind) {
    case ControlKind::CheckBox:
      if (parseFlag(text, target.checked)) return true;
      error = name + " is a check box: give 1 or 0 (on/off, yes/no)";
      return false;
    case ControlKind::IntValue:
      if (parseWhole(text, target.intValue)) return true;
      error = name + " takes a whole number, not '" + text + "'";
      return false;
    case ControlKind::DoubleValue: {
      // from_chars also reads "inf" and "nan", so the number goes into a local first and reaches
      // the control only when finite.
      double value = 0;
      if (parseWhole(text, value) && std::isfinite(value)) {
        target.doubleValue = value;
        return true;
      }
      error = name + " takes a number such as 12.5, not '" + text + "'";
      return false;
    }
    case ControlKind::TextProperty:
      // Counted in bytes, so a two-byte UTF-8 letter counts twice; 255 bytes and the terminator
      // fill the plug-in's 256.
      if (text.size() <= kMaxText) {
        target.text = text;
        return true;
      }
      error = name + " takes at most " + std::to_string(kMaxText) + " characters";
      return false;
    case ControlKind::ListControl:
      // A refused -1 has already been stored in `target.index`, one more reason for `target` to be
      // a copy.
      if (parseWhole(text, target.index) && target.index >= 0) return true;
      error = name + " is a list: give the index of an entry (0, 1, ...)";
      return false;
    // Reached from parseDialogChange; TextExchange::change turns these kinds away itself before
    // parsing.
    default:
      error = name + " is a " + kindName(kind) + " and takes no value";
      return false;
  }
}

// Without a precision, to_chars writes the fewest digits that read back as the same double, so
// 12.5 stays "12.5".
std::string shortest(double value) {
  char buffer[64];
  auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, ptr) : std::string("?");
}

// Rich text without its tags, as a label shows it.
std::string withoutMarkup(const std::string& text) {
  // "<b>Az</b> 12" gives "Az 12". Entities such as "&amp;" are kept as they are.
  std::string plain;
  bool inTag = false;
  for (char c : text) {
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

std::string shownValue(const TextControl& c) {
  // A dash keeps a control that was given no value apart from one set to 0 or to empty text.
  if (!c.filled) return "-";
  switch (c.kind) {
    case ControlKind::CheckBox:
      return c.checked ? "[x]" : "[ ]";
    case ControlKind::IntValue:
      return std::to_string(c.intValue);
    case ControlKind::DoubleValue:
      return shortest(c.doubleValue);
    case ControlKind::ListControl:
      return "entry " + std::to_string(c.index);
    case ControlKind::Label:
      return withoutMarkup(c.text);
    case ControlKind::TextProperty:
      // Tags are removed only from text that starts as rich text, so a "<" in an ordinary value is
      // kept.
      return "\"" + (c.text.rfind("<html", 0) == 0 ? withoutMarkup(c.text) : c.text) + "\"";
    default:
      return c.text;
  }
}

void printMessage(const std::pair<std::string, std::string>& message, std::ostream& out) {
  out << "  message box \"" << message.first << "\": " << message.second << "\n";
}

}  // namespace

// Known controls exist before the plug-in touches them, so they are listed even if it does not
// fill them. `order_` keeps the table's order for printing.
TextExchange::TextExchange() {
  for (const dialog::ControlUse& described : dialog::kControls) {
    TextControl& c = controls_[described.name];
    c.name = described.name;
    c.kind = described.kind;
    order_.push_back(described.name);
  }
}

// A known control is returned with its kind unchanged, whatever `use` says. An unknown name is
// added with the kind the call implies, so reading a control can create it too; null comes back
// only for a null name.
TextControl* TextExchange::control(const char* name, ControlKind use) {
  if (!name) return nullptr;
  auto found = controls_.find(name);
  if (found != controls_.end()) return &found->second;
  TextControl& c = controls_[name];
  c.name = name;
  c.kind = use;
  order_.push_back(name);
  return &c;
}

void TextExchange::setText(const char* name, const char* text) {
  if (TextControl* c = control(name, ControlKind::Label)) {
    c->text = text ? text : "";
    c->filled = true;
  }
}

void TextExchange::setEnabled(const char* name, const bool& enabled) {
  // `filled` is left alone, since enabling a control says nothing about its value.
  if (TextControl* c = control(name, ControlKind::Any)) c->enabled = enabled;
}

void TextExchange::setCurrentIndex(const char* name, const int& index) {
  if (TextControl* c = control(name, ControlKind::ListControl)) {
    c->index = index;
    c->filled = true;
  }
}

int TextExchange::currentIndex(const char* name) {
  TextControl* c = control(name, ControlKind::ListControl);
  return c ? c->index : 0;
}

void TextExchange::setChecked(const char* name, const int& checked) {
  if (TextControl* c = control(name, ControlKind::CheckBox)) {
    // Brought down to 0 or 1, so that the script can compare states before and after: a 2 becomes
    // 1.
    c->checked = checked ? 1 : 0;
    c->filled = true;
  }
}

int TextExchange::isChecked(const char* name) {
  TextControl* c = control(name, ControlKind::CheckBox);
  return c ? c->checked : 0;
}

// Stored instead of shown, so the plug-in is not held up; the script prints the messages later.
void TextExchange::messageBox(const char* title, const char* text) {
  messages_.emplace_back(title ? title : "", text ? text : "");
}

bool TextExchange::setPropertyString(const char* name, const char* property, const char* value) {
  // "text" is the only string property kept; false tells the caller that nothing was stored.
  if (!isProperty(property, dialog::kText)) return false;
  TextControl* c = control(name, ControlKind::TextProperty);
  if (!c) return false;
  c->text = value ? value : "";
  c->filled = true;
  return true;
}

bool TextExchange::propertyString(const char* name, const char* property, char* out, int& outSize) {
  if (!isProperty(property, dialog::kText) || !out || outSize < 1) return false;
  TextControl* c = control(name, ControlKind::TextProperty);
  if (!c) return false;
  // outSize includes the terminator: "12345" with outSize 4 gives "123". The size itself is not
  // changed.
  const std::size_t n = std::min(c->text.size(), static_cast<std::size_t>(outSize) - 1);
  std::memcpy(out, c->text.data(), n);
  out[n] = '\0';
  return true;
}

bool TextExchange::setPropertyInt(const char* name, const char* property, const int& value) {
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, ControlKind::IntValue);
  if (!c) return false;
  c->intValue = value;
  c->filled = true;
  return true;
}

bool TextExchange::propertyInt(const char* name, const char* property, int& value) {
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, ControlKind::IntValue);
  if (!c) return false;
  value = c->intValue;
  return true;
}

bool TextExchange::setPropertyDouble(const char* name, const char* property, const double& value) {
  // Integers and numbers share one property name; for a control not yet known, the method called
  // decides its kind.
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, ControlKind::DoubleValue);
  if (!c) return false;
  c->doubleValue = value;
  c->filled = true;
  return true;
}

bool TextExchange::propertyDouble(const char* name, const char* property, double& value) {
  if (!isProperty(property, dialog::kValue)) return false;
  TextControl* c = control(name, ControlKind::DoubleValue);
  if (!c) return false;
  value = c->doubleValue;
  return true;
}

const TextControl* TextExchange::find(const std::string& name) const {
  auto found = controls_.find(name);
  return found == controls_.end() ? nullptr : &found->second;
}

// Follows `order_`. at() finds each name because the two containers are filled together.
std::vector<const TextControl*> TextExchange::controls() const {
  std::vector<const TextControl*> list;
  for (const std::string& name : order_) list.push_back(&controls_.at(name));
  return list;
}

// Applies a user's change, and unlike the plug-in's setters it refuses unknown, disabled and
// valueless controls.
bool TextExchange::change(const std::string& name, const std::string& value, std::string& error) {
  auto found = controls_.find(name);
  if (found == controls_.end()) {
    error = "the dialog has no control " + name;
    return false;
  }
  TextControl& c = found->second;
  if (!takesInput(c.kind)) {
    error = name + " is a " + kindName(c.kind) + " and takes no value";
    return false;
  }
  if (!c.enabled) {
    error = name + " is disabled";
    return false;
  }
  // Parsing into a copy leaves the control as it was when the value is refused.
  TextControl changed = c;
  if (!parseInto(c.kind, name, value, changed, error)) return false;
  changed.filled = true;
  c = changed;
  return true;
}

// Checks a change against the table alone, so a mistake can be told without a dialog. The first
// "=" splits the text: "a=b=c" gives control "a" and value "b=c".
bool parseDialogChange(const std::string& text, DialogChange& change, std::string& error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    error = "'" + text + "' is not CONTROL=VALUE";
    return false;
  }
  change.control = text.substr(0, equals);
  change.value = text.substr(equals + 1);
  const dialog::ControlUse* described = describedControl(change.control);
  if (!described) {
    error = "the settings dialog has no control " + change.control;
    return false;
  }
  // The parsed value is thrown away; only its validity counts here, and change() parses the text
  // again.
  TextControl scratch;
  return parseInto(described->kind, change.control, change.value, scratch, error);
}

void printDialog(const TextExchange& exchange, std::ostream& out) {
  // A first pass finds the longest name. With 12 characters, the kind starts 14 columns after the
  // indent.
  std::size_t width = 0;
  for (const TextControl* c : exchange.controls()) width = std::max(width, c->name.size());
  for (const TextControl* c : exchange.controls()) {
    out << "  " << std::left << std::setw(static_cast<int>(width) + 2) << c->name << std::setw(11)
        << kindName(c->kind) << shownValue(*c);
    if (!c->enabled) out << "  (disabled)";
    out << "\n";
  }
  for (const auto& message : exchange.messages()) printMessage(message, out);
}

DialogScript ScriptedRun::script() {
  // The script keeps a pointer to this ScriptedRun, which must therefore outlive each dialog that
  // may run it.
  return [this](TextExchange& exchange, X2GUIEventInterface* plugin, bool& ok) {
    ok = pressedOK = false;
    error.clear();
    if (plugin)
      for (const std::string& event : events) plugin->uiEvent(&exchange, event.c_str());
    if (out) printDialog(exchange, *out);
    // printDialog has shown the messages up to here; only later ones are printed at the end.
    std::size_t shown = exchange.messages().size();
    for (const DialogChange& change : changes) {
      const TextControl* before = exchange.find(change.control);
      // Saved now, because `before` points at the very control that change() is about to alter.
      const int wasChecked = before ? before->checked : 0;
      if (!exchange.change(change.control, change.value, error)) {
        if (out) *out << "cannot set " << error << ": pressing Cancel\n";
        // `ok` is still false, which means Cancel. Changes made before this one stay in the
        // exchange.
        return 0;
      }
      // Not null, since the change has just succeeded on this name.
      const TextControl* after = exchange.find(change.control);
      if (out) *out << "set " << change.control << " to " << shownValue(*after) << "\n";
      // As with a real check box, the event is sent only when the state flips; setting it to what
      // it was sends none.
      if (after->kind == ControlKind::CheckBox && after->checked != wasChecked && plugin) {
        const std::string event = "on_" + change.control + "_stateChanged";
        plugin->uiEvent(&exchange, event.c_str());
      }
    }
    if (out) {
      const auto& messages = exchange.messages();
      for (; shown < messages.size(); ++shown) printMessage(messages[shown], *out);
      *out << (changes.empty() ? "no changes given: pressing Cancel\n" : "pressing OK\n");
    }
    // Without changes the run only looks at the dialog and ends as Cancel.
    ok = pressedOK = !changes.empty();
    return 0;
  };
}

int TextDialog::loadUserInterface(const char* fileName, const int&, const int&) {
  // The file is not opened; only its name is kept.
  fileName_ = fileName ? fileName : "";
  return 0;
}

int TextDialog::exec(bool& pressedOK) {
  pressedOK = false;
  // With no script the dialog ends as Cancel.
  return script_ ? script_(exchange_, events_, pressedOK) : 0;
}

// Frees the loaders that were not given back through kReleaseLoader.
TextDialogFacade::~TextDialogFacade() {
  for (TextDialog* loader : loaders_) delete loader;
}

int TextDialogFacade::request(const int& code, X2GUIEventInterface* events, void* out) {
  // `out` serves both ways: creating stores the new loader there, releasing reads the loader from
  // it and then clears it.
  auto* slot = static_cast<X2GUIInterface**>(out);
  if (!slot) return kRefused;
  if (code == x2::kCreateLoader) {
    auto* loader = new TextDialog(script_, events);
    loaders_.push_back(loader);
    *slot = loader;
    return 0;
  }
  if (code == x2::kReleaseLoader) {
    auto found = std::find(loaders_.begin(), loaders_.end(), *slot);
    // Only a pointer still in the list is deleted, so a second release of the same loader is
    // refused.
    if (found == loaders_.end()) return kRefused;
    delete *found;
    loaders_.erase(found);
    *slot = nullptr;
    return 0;
  }
  return kRefused;
}

}  // namespace orv::host
