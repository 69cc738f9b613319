// The plug-in's settings dialog as a channel of the dome front: run as a script on the
// session's text dialog, read without changing anything, and OK pressed only when the freshly
// filled dialog shows what the caller was shown. OK sends every value the dialog shows back
// to the controller, so a reply lost while it filled would otherwise send a 0 for that
// setting.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dome_session.h"
#include "rain_safety.h"
#include "text_dialog.h"

namespace orv::host {

// The values of the controls that OK applies (x2's control table), as one fill shows them.
class DialogValues {
 public:
  static DialogValues of(const TextExchange& exchange);
  // True when every control but those named in `except` holds the same value in both.
  bool sameAs(const DialogValues& other, const std::vector<std::string>& except) const;

 private:
  struct Value {
    std::string control;
    bool filled = false;
    int checked = 0;
    int index = 0;
    int intValue = 0;
    double doubleValue = 0;
  };
  std::vector<Value> values_;
};

// "12.50 V" as a number; empty for "--" or anything else.
std::optional<double> parseVoltageText(const std::string& text);

// The dome's status as the dialog shows it after its fill and first timer tick.
struct DialogStatus {
  bool shutterPresent = false;
  std::optional<double> domeVolts;  // empty where the dialog shows "--"
  std::optional<double> shutterVolts;
  double domeCutOff = 0;
  double shutterCutOff = 0;
  Rain rain = Rain::Unknown;
  // The shutter unit's radio did not answer during the reading: the shutter battery shown
  // is the controller's last.
  bool shutterRadioSilent = false;
  double homeAz = 0;
  double parkAz = 0;
  std::string firmware;
};

DialogStatus statusOf(const TextExchange& exchange);

// One reading of the dialog: opened, filled, its timer ticked once, cancelled. Nothing is
// sent to the controller but its queries.
struct DialogReading {
  Result result;  // 0, or the dialog's code with its words
  std::vector<TextControl> controls;
  std::vector<std::pair<std::string, std::string>> messages;  // title, text
  DialogValues values;  // what OK would apply, for apply(changes, shown)
  DialogStatus status;
  // The settings whose query the controller left unanswered during the fill: the dialog
  // shows a stand-in value for them ("not read").
  std::vector<std::string> notRead;
  std::chrono::steady_clock::time_point taken;

  const TextControl* find(const std::string& name) const;
  // "read" or "not read" for a setting OK applies.
  bool wasRead(const std::string& control) const;
};

DialogReading readDialog(DomeSession& session);

// How a button's wait is paced.
struct ButtonPacing {
  int timerIntervalMs = 1000;   // the dialog's timer, delivered while it waits
  double waitLimitSeconds = 120;
  // Called before each timer tick of the wait; false ends the wait (a running calibration
  // is aborted with its own button). Null: the ticks follow each other at once.
  std::function<bool(int milliseconds)> pause;
  // Each line the run tells, as it is told: "pressing \"Calibrate\" (pushButton)",
  // "  waiting while the dome measures a full turn", the message boxes, "  ticksPerRev now
  // 12000", "  done after 41.0 s".
  LineSink progress;
};

// What pressing one of the dialog's buttons came to.
struct ButtonRun {
  Result result;  // "done", or why not: the dialog's code, a refused press, a message box
  bool timedOut = false;
  bool interrupted = false;
  std::vector<std::pair<std::string, std::string>> messages;  // shown during the press
  std::vector<std::string> lines;  // everything told, as given to `progress`
};

// The front's code of a press that could not be made or did not end well: the words say why.
constexpr int kButtonFailed = -1005;

// Opens the dialog, makes `changes` (only to controls `button` applies: the PAN ID for
// "Set PAN ID", the network fields for "Apply network settings"), presses `button` (its
// object name), waits as the dialog does and cancels the dialog: nothing OK applies is sent.
ButtonRun pressButton(DomeSession& session, const std::string& button,
                      const std::vector<DialogChange>& changes, const ButtonPacing& pacing);

// Runs the plug-in's settings dialog with `script` on the session's text dialog: the
// dialog's result code, x2::kNoDialog without a dialog or a text dialog.
int runDialog(DomeSession& session, DialogScript script);

// Opens the dialog, takes what its fill shows and cancels it: 0 or the dialog's code.
int readDialogValues(DomeSession& session, DialogValues& values);

// What a guarded OK came to.
struct GuardedOk {
  int code = 0;           // the dialog's result code
  bool differed = false;  // the fill showed something else twice: nothing was sent
};

// Runs `pressOk` (a script that makes the changes to `changed` and presses OK) only when the
// fill shows `shown` for every other control OK applies; else the dialog is cancelled,
// `shown` is read again with `reread` (0 or its code) and it is tried once more.
GuardedOk applyGuarded(DomeSession& session, const DialogScript& pressOk,
                       const std::vector<std::string>& changed, DialogValues& shown,
                       const std::function<int(DialogValues& shown)>& reread);

// The words of a guarded OK that found the fill different twice.
inline constexpr const char* kReadDifferentlyWords =
    "the controller's settings read differently each time (replies may have been lost), so "
    "nothing was sent";

}  // namespace orv::host
