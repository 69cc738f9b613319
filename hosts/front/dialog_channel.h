// The plug-in's settings dialog as a channel of the dome front: run as a script on the
// session's text dialog, read without changing anything, and OK pressed only when the freshly
// filled dialog shows what the caller was shown. OK sends every value the dialog shows back
// to the controller, so a reply lost while it filled would otherwise send a 0 for that
// setting.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "dome_session.h"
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
