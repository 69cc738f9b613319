// The plug-in's settings dialog without a screen: a host facade whose dialog loader keeps
// every control's state in memory, so that a text host can show the dialog as lines, feed
// it events and change controls the way a user would, press its buttons, then press OK or
// Cancel.
//
// What each control is (kind, label, range, list entries, unit, enabled state) comes from
// the dialog description Orv-Dome.ui given to the facade; a value the description would not
// let a user enter is refused. Without a description a control takes the kind of the first
// call that gives it a value, and any value of that kind is taken.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dialog_controls.h"
#include "gui_interfaces.h"
#include "loader_requests.h"
#include "result.h"
#include "ui_description.h"

namespace orv::host {

namespace dialog = x2::dialog;

struct TextControl {
  std::string name;
  UiKind kind = UiKind::Other;
  const UiControl* described = nullptr;  // null for a control the description lacks
  bool enabled = true;
  bool filled = false;  // the plug-in has given it a value, text or state
  std::size_t writes = 0;  // calls that gave it a value, text or state
  std::string text;     // caption, label text or "text" property
  int checked = 0;
  int index = 0;
  int intValue = 0;
  double doubleValue = 0;
};

// Whether OK applies `control` when the driver is linked (x2's control table says which
// button applies each control). The others that take a value are applied by a button of
// their own (buttonApplying) or not at all.
bool appliedOnOk(const std::string& control);
// The object names of the controls OK applies, in the table's order.
std::vector<std::string> controlsAppliedOnOk();
// The same as a person reads them: "homeOnPark, homeOnUnpark, ...".
std::string controlsAppliedOnOkText();
// The button that applies `control` ("pushButton_2" for the PAN ID, "pushButton_5" for
// the network settings), or empty.
std::string buttonApplying(const std::string& control);

// The control access of one loaded dialog.
class TextExchange : public X2GUIExchangeInterface {
 public:
  // With a description (which must outlive the exchange), its controls in its order and
  // with its enabled states; without one, no control until the plug-in names it.
  explicit TextExchange(const UiDescription* description = nullptr);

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
  // In the order of the description, then the others in order of first use.
  std::vector<const TextControl*> controls() const;
  const std::vector<std::pair<std::string, std::string>>& messages() const { return messages_; }

  // Changes a control as a user would, the text parsed per its kind: check box 1/0 (also
  // on/off, true/false, yes/no), a whole number (in the base the control shows), a number
  // with at most the decimals it shows, a text no longer than it takes, a list entry's index
  // or text; within the description's range and list. Fails for an unknown or disabled
  // control, one that takes no input, or a value the control would not take.
  Result change(const std::string& name, const std::string& value);

 private:
  TextControl* control(const char* name, UiKind use);

  const UiDescription* description_;
  std::map<std::string, TextControl> controls_;
  std::vector<std::string> order_;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// One user change, "CONTROL=VALUE".
struct DialogChange {
  std::string control;
  std::string value;
};

// Fails when the text is not CONTROL=VALUE, names no control of the description that takes
// a value, or holds a value that control would not take; the change then holds what could
// be read of it (the control's name, when the text has one).
Made<DialogChange> parseDialogChange(const std::string& text, const UiDescription& description);

// How a control reads for a person: its label, else its tool tip, else its group; with the
// column heading it stands under ("Dome cut-off (V)").
std::string controlTitle(const TextControl& control);
// Its value as the dialog shows it: a list entry's text, a number at the decimals shown and
// with its unit, a check box as [x] or [ ], rich text without its markup; "-" when unfilled.
std::string shownValue(const TextControl& control);

// The readable form of the dialog: one line per control with its object name, label, kind,
// value and whether it is disabled, then the message boxes shown.
void printDialog(const TextExchange& exchange, std::ostream& out);

// What the modal run does; it returns the run's result and sets pressedOK.
using DialogScript =
    std::function<int(TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK)>;

// The script of a text host: deliver `events` in turn ("on_timer" by default), print the
// dialog on `out` when there is nothing to change or press, make the changes (each told with
// the value it replaces; a check box change also delivers its "on_<name>_stateChanged"), press the buttons in `presses` in turn, each followed by the
// dialog's own wait (below), then press OK when a change is one OK applies, else Cancel.
// A change or press that cannot be made sets `error` and makes the script press Cancel.
//
// After a press the timer is delivered every `timerIntervalMs` (through `pause`, which
// returns false when the user interrupts) until the dialog's wait is over: a calibration
// until OK is enabled again, a PAN ID change until its button is enabled again, a network
// change until the network fields are read back. A wait longer than `waitLimitSeconds`
// sets `timedOut`; an interrupted one sets `interrupted`; a running calibration is aborted
// with its own button in both cases. Message boxes are printed as they appear; one shown
// during a press sets `pressFailed`. The object must outlive the script.
struct ScriptedRun {
  std::ostream* out = nullptr;
  std::vector<DialogChange> changes;
  std::vector<std::string> presses;  // object names of push buttons
  std::vector<std::string> events{dialog::kEventTimer};
  int timerIntervalMs = 1000;
  double waitLimitSeconds = 120;
  std::function<bool(int milliseconds)> pause;  // null: the waits are not paced
  // Set by the run.
  std::string error;
  bool pressedOK = false;
  bool pressFailed = false;
  bool timedOut = false;
  bool interrupted = false;

  DialogScript script();
};

// The dialog loader one facade request hands out.
class TextDialog : public X2GUIInterface {
 public:
  TextDialog(DialogScript script, X2GUIEventInterface* events,
             std::shared_ptr<const UiDescription> description = nullptr)
      : script_(std::move(script)),
        events_(events),
        description_(std::move(description)),
        exchange_(description_.get()) {}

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
  std::shared_ptr<const UiDescription> description_;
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
  // The description every later loader's controls follow; null: none.
  void setDescription(std::shared_ptr<const UiDescription> description) {
    description_ = std::move(description);
  }
  const std::shared_ptr<const UiDescription>& description() const { return description_; }
  // Loaders handed out and not yet released.
  std::size_t loadersOutstanding() const { return loaders_.size(); }

 private:
  DialogScript script_;
  std::shared_ptr<const UiDescription> description_;
  std::vector<TextDialog*> loaders_;
};

}  // namespace orv::host
