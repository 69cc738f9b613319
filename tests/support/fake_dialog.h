// A fake of the host's dialog: a control exchange that keeps every control's state and logs
// every call in order, and a loader that hands it out and runs the dialog "modally" by calling
// a test's function (which may change controls as a user would and deliver events, as a host
// does while the dialog is shown).
//
// FakeDialogControls state of a control, as snapshot() and describe() render it, in this order:
//   "enabled" / "disabled"   setEnabled (absent: never set)
//   "checked=1"              setChecked
//   "index=2"                setCurrentIndex
//   "caption=Abort"          setText (captions, rich-text labels)
//   "int value=5"            setPropertyInt, per property
//   "double value=12.5"      setPropertyDouble, per property
//   "text=12.50 V"           setPropertyString, per property
// joined by "; ". Reading a state that was never set gives 0 or an empty text.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <locale>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gui_interfaces.h"

namespace orv::test {

class FakeDialogControls : public X2GUIExchangeInterface {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(FakeDialogControls)
  struct Control {
    std::optional<bool> enabled;
    std::optional<int> checked;
    std::optional<int> index;
    std::optional<std::string> caption;
    std::map<std::string, int> ints;
    std::map<std::string, double> doubles;
    std::map<std::string, std::string> strings;
  };

  // --- X2GUIExchangeInterface --------------------------------------------------------------
  void setText(const char* control, const char* text) override {
    log("setText", control, text);
    at(control).caption = str(text);
  }
  void setEnabled(const char* control, const bool& enabled) override {
    log("setEnabled", control, enabled ? "1" : "0");
    at(control).enabled = enabled;
  }
  void setCurrentIndex(const char* control, const int& index) override {
    log("setCurrentIndex", control, std::to_string(index));
    at(control).index = index;
  }
  int currentIndex(const char* control) override {
    log("currentIndex", control);
    return at(control).index.value_or(0);
  }
  void setChecked(const char* control, const int& checked) override {
    log("setChecked", control, std::to_string(checked));
    at(control).checked = checked;
  }
  int isChecked(const char* control) override {
    log("isChecked", control);
    return at(control).checked.value_or(0);
  }
  void messageBox(const char* title, const char* text) override {
    log("messageBox", title, text);
    messages.emplace_back(str(title), str(text));
  }
  bool setPropertyString(const char* control, const char* property, const char* value) override {
    log("setPropertyString", control, str(property) + " " + str(value));
    at(control).strings[str(property)] = str(value);
    return true;
  }
  // Copies like strncpy: a text that fills the buffer comes back without a terminator when
  // terminateStrings is false.
  bool propertyString(const char* control, const char* property, char* out, int& outSize) override {
    log("propertyString", control, str(property));
    if (!out || outSize <= 0) return false;
    const std::string& text = at(control).strings[str(property)];
    const std::size_t size = static_cast<std::size_t>(outSize);
    const std::size_t n = std::min(text.size(), terminateStrings ? size - 1 : size);
    std::memcpy(out, text.data(), n);
    if (n < size) out[n] = '\0';
    return true;
  }
  bool setPropertyInt(const char* control, const char* property, const int& value) override {
    log("setPropertyInt", control, str(property) + " " + std::to_string(value));
    at(control).ints[str(property)] = value;
    return true;
  }
  bool propertyInt(const char* control, const char* property, int& value) override {
    log("propertyInt", control, str(property));
    value = at(control).ints[str(property)];
    return true;
  }
  bool setPropertyDouble(const char* control, const char* property, const double& value) override {
    log("setPropertyDouble", control, str(property) + " " + number(value));
    at(control).doubles[str(property)] = value;
    return true;
  }
  bool propertyDouble(const char* control, const char* property, double& value) override {
    log("propertyDouble", control, str(property));
    value = at(control).doubles[str(property)];
    return true;
  }

  // --- What a user does (not logged) -------------------------------------------------------
  void type(const std::string& control, const std::string& text) {
    controls[control].strings["text"] = text;
  }
  void enterInt(const std::string& control, int value) { controls[control].ints["value"] = value; }
  void enterDouble(const std::string& control, double value) {
    controls[control].doubles["value"] = value;
  }
  void check(const std::string& control, bool checked) {
    controls[control].checked = checked ? 1 : 0;
  }
  void select(const std::string& control, int index) { controls[control].index = index; }

  // --- What the test looks at -------------------------------------------------------------
  std::optional<bool> enabled(const std::string& control) const { return get(control).enabled; }
  int checked(const std::string& control) const { return get(control).checked.value_or(0); }
  std::string caption(const std::string& control) const {
    return get(control).caption.value_or("");
  }
  std::string text(const std::string& control) const { return find(get(control).strings, "text"); }
  int intValue(const std::string& control) const { return find(get(control).ints, "value"); }
  double doubleValue(const std::string& control) const {
    return find(get(control).doubles, "value");
  }

  // One control's state, rendered as the header says.
  std::string describe(const std::string& control) const {
    const Control& c = get(control);
    std::vector<std::string> parts;
    if (c.enabled) parts.push_back(*c.enabled ? "enabled" : "disabled");
    if (c.checked) parts.push_back("checked=" + std::to_string(*c.checked));
    if (c.index) parts.push_back("index=" + std::to_string(*c.index));
    if (c.caption) parts.push_back("caption=" + *c.caption);
    for (const auto& [p, v] : c.ints) parts.push_back("int " + p + "=" + std::to_string(v));
    for (const auto& [p, v] : c.doubles) parts.push_back("double " + p + "=" + number(v));
    for (const auto& [p, v] : c.strings) parts.push_back(p + "=" + v);
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
  }
  // Every control that holds any state, by name.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : controls) {
      std::string d = describe(entry.first);
      if (!d.empty()) out[entry.first] = std::move(d);
    }
    return out;
  }
  // The logged calls whose first word is `operation` ("setEnabled", ...).
  std::vector<std::string> callsOf(const std::string& operation) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.compare(0, operation.size() + 1, operation + " ") == 0) out.push_back(c);
    return out;
  }
  void clearLog() {
    calls.clear();
    messages.clear();
  }

  // Locale-independent, shortest natural form: 12.5, -1, 0.
  static std::string number(double v) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os.precision(10);
    os << v;
    return os.str();
  }

  std::map<std::string, Control> controls;
  std::vector<std::string> calls;  // "operation control argument", in call order
  std::vector<std::pair<std::string, std::string>> messages;  // (title, text)
  bool terminateStrings = true;

 private:
  static std::string str(const char* s) { return s ? s : "(null)"; }
  Control& at(const char* control) { return controls[str(control)]; }
  const Control& get(const std::string& control) const {
    static const Control none;
    const auto it = controls.find(control);
    return it == controls.end() ? none : it->second;
  }
  template <class Map>
  static typename Map::mapped_type find(const Map& m, const std::string& property) {
    const auto it = m.find(property);
    return it == m.end() ? typename Map::mapped_type{} : it->second;
  }
  void log(const char* operation, const char* control, const std::string& argument = "") {
    calls.push_back(std::string(operation) + " " + str(control) +
                    (argument.empty() ? "" : " " + argument));
  }
};

// The loader the facade hands out. exec() runs whileShown, then closes with pressOK.
class FakeDialogLoader : public X2GUIInterface {
 public:
  ORVDOME_X2_IMPLEMENTS_DESTRUCTOR(FakeDialogLoader)
  int loadUserInterface(const char* fileName, const int& deviceType,
                        const int& instanceIndex) override {
    ++loadCalls;
    loadedFile = fileName ? fileName : "";
    loadedDeviceType = deviceType;
    loadedInstanceIndex = instanceIndex;
    return loadResult;
  }
  X2GUIExchangeInterface* exchange() override { return provideControls ? &controls : nullptr; }
  int exec(bool& pressedOK) override {
    ++execCalls;
    if (whileShown) whileShown(controls);
    pressedOK = pressOK;
    return execResult;
  }

  // Delivers an event through the plug-in's event interface, as the host does.
  void deliver(const char* event) {
    if (events) events->uiEvent(&controls, event);
  }

  FakeDialogControls controls;
  std::function<void(FakeDialogControls&)> whileShown;
  X2GUIEventInterface* events = nullptr;  // set by the test, e.g. from what the facade got
  int loadResult = 0;
  bool provideControls = true;
  bool pressOK = false;
  int execResult = 0;

  int loadCalls = 0, execCalls = 0;
  std::string loadedFile;
  int loadedDeviceType = -1, loadedInstanceIndex = -1;
};

}  // namespace orv::test
