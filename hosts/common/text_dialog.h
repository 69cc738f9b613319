// The plug-in's settings dialog without a screen: a host facade whose dialog loader keeps
// every control's state in memory, so that a text host can show the dialog as lines, feed
// it events and change controls the way a user would, then press OK or Cancel.
//
// The control kinds come from the dialog's description table (dialog_controls.h); a control
// the table does not know takes the kind of the first call the plug-in makes on it.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dialog_controls.h"
#include "gui_interfaces.h"
#include "loader_requests.h"

namespace orv::host {

struct TextControl {
  std::string name;
  x2::dialog::ControlKind kind = x2::dialog::ControlKind::Any;
  bool enabled = true;
  bool filled = false;  // the plug-in has given it a value, text or state
  std::string text;     // caption, label text or "text" property
  int checked = 0;
  int index = 0;
  int intValue = 0;
  double doubleValue = 0;
};

// The control access of one loaded dialog.
class TextExchange : public X2GUIExchangeInterface {
 public:
  TextExchange();

  void setText(const char* control, const char* text) override;
  void setEnabled(const char* control, const bool& enabled) override;
  void setCurrentIndex(const char* control, const int& index) override;
  int currentIndex(const char* control) override;
  void setChecked(const char* control, const int& checked) override;
  int isChecked(const char* control) override;
  void messageBox(const char* title, const char* text) override;
  bool setPropertyString(const char* control, const char* property, const char* value) override;
  bool propertyString(const char* control, const char* property, char* out, int& outSize) override;
  bool setPropertyInt(const char* control, const char* property, const int& value) override;
  bool propertyInt(const char* control, const char* property, int& value) override;
  bool setPropertyDouble(const char* control, const char* property, const double& value) override;
  bool propertyDouble(const char* control, const char* property, double& value) override;

  // Null for a name the dialog does not have.
  const TextControl* find(const std::string& name) const;
  // In the order of the description table, then the others in order of first use.
  std::vector<const TextControl*> controls() const;
  const std::vector<std::pair<std::string, std::string>>& messages() const { return messages_; }

  // Changes a control as a user would, the text parsed per its kind: check box 1/0 (also
  // on/off, true/false, yes/no), integer or decimal "value", "text", list index. False with
  // `error` set for an unknown or disabled control, one that takes no input, or a bad value.
  bool change(const std::string& name, const std::string& value, std::string& error);

 private:
  TextControl* control(const char* name, x2::dialog::ControlKind use);

  std::map<std::string, TextControl> controls_;
  std::vector<std::string> order_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// One user change, "CONTROL=VALUE".
struct DialogChange {
  std::string control;
  std::string value;
};

// False with `error` set when the text is not CONTROL=VALUE, names no input control of the
// description, or holds a value its kind cannot take.
bool parseDialogChange(const std::string& text, DialogChange& change, std::string& error);

// The readable form of the dialog: one line per control with its kind, state and value,
// then the message boxes shown. Rich texts are shown without their markup.
void printDialog(const TextExchange& exchange, std::ostream& out);

// What the modal run does; it returns the run's result and sets pressedOK.
using DialogScript =
    std::function<int(TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK)>;

// The script of a text host: deliver `events` in turn ("on_timer" by default), print the
// dialog on `out`, then make the changes (a check box change also delivers its
// "on_<name>_stateChanged") and press OK, or press Cancel when there are none. A change that
// cannot be made sets `error` and makes the script press Cancel. The object must outlive
// the script.
struct ScriptedRun {
  std::ostream* out = nullptr;
  std::vector<DialogChange> changes;
  std::vector<std::string> events{x2::dialog::kEventTimer};
  std::string error;  // set by the run
  bool pressedOK = false;

  DialogScript script();
};

// The dialog loader one facade request hands out.
class TextDialog : public X2GUIInterface {
 public:
  TextDialog(DialogScript script, X2GUIEventInterface* events)
      : script_(std::move(script)), events_(events) {}

  // Accepts any description file and records its name.
  int loadUserInterface(const char* fileName, const int& deviceType,
                        const int& instanceIndex) override;
  X2GUIExchangeInterface* exchange() override { return &exchange_; }
  // Runs the script; without one the dialog is cancelled at once.
  int exec(bool& pressedOK) override;

  const std::string& fileName() const { return fileName_; }
  const TextExchange& controls() const { return exchange_; }

 private:
  DialogScript script_;
  X2GUIEventInterface* events_;
  TextExchange exchange_;
  std::string fileName_;
};

// Request 101 makes a TextDialog running the current script; 102 deletes it. Any other
// request, or a null out-pointer, is refused with kRefused.
class TextDialogFacade : public TheSkyXFacadeForDriversInterface {
 public:
  static constexpr int kRefused = 1;

  ~TextDialogFacade() override;
  int request(const int& code, X2GUIEventInterface* events, void* out) override;

  void setScript(DialogScript script) { script_ = std::move(script); }
  // Loaders handed out and not yet released.
  std::size_t loadersOutstanding() const { return loaders_.size(); }

 private:
  DialogScript script_;
  std::vector<TextDialog*> loaders_;
};

}  // namespace orv::host
