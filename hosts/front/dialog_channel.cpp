/*
 * Runs callbacks inside the plug-in's modal dialog and turns what they saw into results. Readings,
 * guarded OKs and button presses each wrap their work in a script and pass it to runDialog, which
 * lends it to the session's facade for one modal run. The scripts copy what they need out of the
 * exchange into captured variables, and the result is worked out once the dialog has closed. A
 * DialogValues snapshot links reading to applying: it has to match the next fill before OK is
 * pressed. A button press instead drives a ScriptedRun, whose output is cut into lines for the
 * caller.
 */
#include "dialog_channel.h"

#include <charconv>
#include <cmath>
#include <sstream>

#include "dialog_controls.h"
#include "result_codes.h"
#include "settings_writes.h"
#include "shutter_state.h"

namespace orv::host {

// Walks the applied controls in table order rather than the exchange's own order, so two snapshots
// can be compared position by position.
DialogValues DialogValues::of(const TextExchange& exchange) {
  static const TextControl kAbsent;
  DialogValues values;
  for (const std::string& name : controlsAppliedOnOk()) {
    const TextControl* found = exchange.find(name);
    // A control the dialog lacks still takes its place, as unfilled with zeros, which keeps the
    // positions aligned.
    const TextControl& c = found ? *found : kAbsent;
    values.values_.push_back({name, c.filled, c.checked, c.index, c.intValue, c.doubleValue});
  }
  return values;
}

bool DialogValues::sameAs(const DialogValues& other, const std::vector<std::string>& except) const {
  // A default-constructed snapshot holds no values, so it does not match a real fill and cannot
  // let an OK through.
  if (values_.size() != other.values_.size()) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Value& a = values_[i];
    const Value& b = other.values_[i];
    bool skipped = false;
    for (const std::string& name : except) skipped = skipped || name == a.control;
    if (skipped) continue;
    // The filled flag counts too: a control showing 0 because it was given 0 differs from one that
    // was never given a value. Doubles are compared exactly.
    if (a.control != b.control || a.filled != b.filled || a.checked != b.checked ||
        a.index != b.index || a.intValue != b.intValue || a.doubleValue != b.doubleValue)
      return false;
  }
  return true;
}

// The dialog is modal, so the script has run, if it runs at all, before this returns; callers can
// therefore capture their locals by reference.
int runDialog(DomeSession& session, DialogScript script) {
  ModalSettingsDialogInterface* dialog = session.loaded().settingsDialog();
  TextDialogFacade* facade = session.dialogs();
  if (!dialog || !facade) return x2::kNoDialog;
  facade->setScript(std::move(script));
  const int code = dialog->execModalSettingsDialog();
  // Drops the script and the references it captured; a dialog opened later without a new script is
  // cancelled at once instead of calling into dead locals.
  facade->setScript({});
  return code;
}

int readDialogValues(DomeSession& session, DialogValues& values) {
  return runDialog(session, [&](TextExchange& exchange, X2GUIEventInterface*, bool& pressedOK) {
    values = DialogValues::of(exchange);
    // Not pressing OK makes this a read: the fill is copied and the dialog cancelled. If the
    // script is not reached, `values` keeps what it held.
    pressedOK = false;
    return 0;
  });
}

// The comparison and the press happen in the same modal run, so the fill that was checked is the
// very one OK applies. `shown` is in-out: after a mismatch it holds the reread values, and the
// second attempt is judged against those.
GuardedOk applyGuarded(DomeSession& session, const DialogScript& pressOk,
                       const std::vector<std::string>& changed, DialogValues& shown,
                       const std::function<int(DialogValues& shown)>& reread) {
  // A fill that differs from the one shown is read once more before giving up: the lost
  // reply may have been in either of them.
  GuardedOk outcome;
  for (int attempt = 0; attempt < 2; ++attempt) {
    outcome.differed = false;
    outcome.code = runDialog(
        session, [&](TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK) {
          if (!DialogValues::of(exchange).sameAs(shown, changed)) {
            outcome.differed = true;
            pressedOK = false;
            return 0;
          }
          return pressOk(exchange, events, pressedOK);
        });
    // Leaves on a dialog error or once the fill matched and pressOk ran, so pressOk runs at most
    // once. Two mismatches fall out of the loop with code 0 and `differed` set, so a caller must
    // test both.
    if (outcome.code != 0 || !outcome.differed) return outcome;
    if (attempt == 0) {
      outcome.code = reread(shown);
      if (outcome.code != 0) return outcome;
    }
  }
  return outcome;
}

namespace {

const TextControl& controlOf(const TextExchange& exchange, const char* name) {
  static const TextControl kAbsent;
  const TextControl* control = exchange.find(name);
  return control ? *control : kAbsent;
}

// Lines told into a text stream, handed on whole as they complete.
class ToldLines {
 public:
  explicit ToldLines(LineSink sink) : sink_(std::move(sink)) {}
  std::ostream& stream() { return text_; }
  // Hands on the lines completed since the last call; with `all`, an unfinished one too.
  void handOn(bool all = false) {
    // The stream is never emptied, so str() returns everything told so far and start_ marks where
    // the untold part begins. With "a\nbc", the first call tells "a" and sets start_ to 2; "bc"
    // waits for its newline or for `all`.
    const std::string text = text_.str();
    std::size_t end;
    while ((end = text.find('\n', start_)) != std::string::npos) {
      tell(text.substr(start_, end - start_));
      start_ = end + 1;
    }
    if (all && start_ < text.size()) {
      tell(text.substr(start_));
      start_ = text.size();
    }
  }
  std::vector<std::string> lines;

 private:
  void tell(const std::string& line) {
    lines.push_back(line);
    if (sink_) sink_(line);
  }
  LineSink sink_;
  std::ostringstream text_;
  std::size_t start_ = 0;
};

// The dialog description beside the plug-in, given to the session's text dialog once: a
// press needs to know which controls are buttons and which are enabled.
Result describeDialog(DomeSession& session) {
  TextDialogFacade* facade = session.dialogs();
  if (!facade) return failure("this host shows the dialog itself: its buttons are pressed there");
  // One successful load serves the later presses; a failed one leaves the facade without a
  // description, so the next press tries again.
  if (facade->description()) return {};
  auto [description, result] =
      loadUiDescription(dialogDescriptionBeside(session.loaded().pluginPath()));
  if (!result.ok()) return result;
  facade->setDescription(std::make_shared<const UiDescription>(std::move(description)));
  return {};
}

}  // namespace

std::optional<double> parseVoltageText(const std::string& text) {
  constexpr const char* kUnit = " V";
  // For "12.50 V" the length is 7 and unit is 5, the index of the space; the first five characters
  // must then parse completely, giving 12.5. "--" is too short and yields empty.
  const std::size_t unit = text.size() >= 2 ? text.size() - 2 : 0;
  if (text.size() < 3 || text.compare(unit, 2, kUnit) != 0) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + unit, value);
  // from_chars also accepts "inf" and "nan", hence the finite check; the end check rejects
  // trailing characters such as those in "12x V".
  if (ec != std::errc() || end != text.data() + unit || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Works from the control texts and values alone. A missing control reads as empty text or 0, and
// the radio and firmware fields are left for readDialog to fill.
DialogStatus statusOf(const TextExchange& exchange) {
  DialogStatus status;
  status.shutterPresent =
      controlOf(exchange, dialog::kShutterPresentLabel).text == dialog::kShutterPresentText;
  status.domeVolts = parseVoltageText(controlOf(exchange, dialog::kDomeBatteryLevel).text);
  status.shutterVolts = parseVoltageText(controlOf(exchange, dialog::kShutterBatteryLevel).text);
  status.domeCutOff = controlOf(exchange, dialog::kLowDomeCutOff).doubleValue;
  status.shutterCutOff = controlOf(exchange, dialog::kLowShutterCutOff).doubleValue;
  status.rain = rainOfLabel(controlOf(exchange, dialog::kRainStatus).text);
  status.homeAz = controlOf(exchange, dialog::kHomePosition).doubleValue;
  status.parkAz = controlOf(exchange, dialog::kParkPosition).doubleValue;
  return status;
}

// The pointer refers into this reading's own copies, so it lasts only as long as `controls` is
// neither changed nor destroyed.
const TextControl* DialogReading::find(const std::string& name) const {
  for (const TextControl& c : controls)
    if (c.name == name) return &c;
  return nullptr;
}

bool DialogReading::wasRead(const std::string& control) const {
  for (const std::string& name : notRead)
    if (name == control) return false;
  return true;
}

DialogReading readDialog(DomeSession& session) {
  DialogReading reading;
  const std::uint64_t requestsBefore = session.serial().counts().requests;
  bool ran = false;
  const int code =
      runDialog(session, [&](TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK) {
        // Taken before the timer event, at the same moment applyGuarded compares, so changes made
        // by the tick cannot cause a false mismatch.
        reading.values = DialogValues::of(exchange);
        // Also ahead of the tick, so that only the fill's queries are judged here and not those
        // the timer sends.
        reading.notRead = unansweredSettingsQueries(session.serial().requestsSince(requestsBefore));
        if (events) events->uiEvent(&exchange, dialog::kEventTimer);
        // Copied by value, because the exchange belongs to the dialog loader and does not outlast
        // the run.
        for (const TextControl* c : exchange.controls()) reading.controls.push_back(*c);
        reading.messages = exchange.messages();
        reading.status = statusOf(exchange);
        ran = true;
        pressedOK = false;
        return 0;
      });
  // A run that returns 0 without having called the script read nothing, so it is reported as
  // having no dialog rather than as an empty success.
  reading.result.code = code == 0 && !ran ? x2::kNoDialog : code;
  if (reading.result.code != 0) {
    reading.result.words = session.describe(Operation::Settings, reading.result.code);
  } else {
    reading.result.words = "read";
    // Counts requests from before the fill through the tick, unlike notRead; without a shutter,
    // silence from its radio means nothing and the flag stays false.
    reading.status.shutterRadioSilent =
        reading.status.shutterPresent &&
        shutterRadioSilent(session.serial().requestsSince(requestsBefore));
    reading.status.firmware = session.linkedFirmware();
  }
  reading.taken = std::chrono::steady_clock::now();
  return reading;
}

ButtonRun pressButton(DomeSession& session, const std::string& button,
                      const std::vector<DialogChange>& changes, const ButtonPacing& pacing) {
  ButtonRun run;
  auto refuse = [&run](std::string words) {
    run.result = {kButtonFailed, std::move(words)};
    return run;
  };
  if (!session.linked()) return refuse(describeResult(Operation::Settings, x2::kNotLinked));
  if (const Result described = describeDialog(session); !described.ok())
    return refuse(described.words);
  // Each change is checked before the dialog opens, so one misplaced change refuses the whole
  // press with nothing altered.
  for (const DialogChange& change : changes)
    if (buttonApplying(change.control) != button)
      return refuse("cannot set " + change.control + " with this press: " +
                    (appliedOnOk(change.control) ? "it is applied by OK"
                                                 : "it is not applied by " + button));

  ToldLines told(pacing.progress);
  ScriptedRun scripted;
  scripted.out = &told.stream();
  scripted.changes = changes;
  scripted.presses = {button};
  scripted.timerIntervalMs = pacing.timerIntervalMs;
  scripted.waitLimitSeconds = pacing.waitLimitSeconds;
  // Finished lines are handed on before each wait, so the caller sees progress during a long press
  // and not only at its end.
  scripted.pause = [&](int milliseconds) {
    told.handOn();
    return !pacing.pause || pacing.pause(milliseconds);
  };
  // The script works on `scripted` itself, which must stay alive through the run and is where the
  // error and the flags are read afterwards.
  DialogScript script = scripted.script();
  std::size_t messagesBefore = 0;
  const int code = runDialog(
      session, [&](TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK) {
        messagesBefore = exchange.messages().size();  // those the fill showed are not the press's
        const int result = script(exchange, events, pressedOK);
        const auto& messages = exchange.messages();
        // The start is capped at the current size, so the range stays valid even if the list came
        // out shorter than before the press.
        run.messages.assign(messages.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min(messagesBefore, messages.size())),
                            messages.end());
        return result;
      });
  told.handOn(true);
  run.lines = told.lines;
  // These flags are reported beside the result, which is chosen below without looking at them.
  run.timedOut = scripted.timedOut;
  run.interrupted = scripted.interrupted;
  // The dialog's own code comes first, then a change or press the script could not make, then a
  // failed press, told in the text of the last message box it showed.
  if (code != 0) {
    run.result = {code, session.describe(Operation::Settings, code)};
  } else if (!scripted.error.empty()) {
    run.result = {kButtonFailed, scripted.error};
  } else if (scripted.pressFailed && !run.messages.empty()) {
    run.result = {kButtonFailed, run.messages.back().second};
  } else {
    run.result = {0, "done"};
  }
  return run;
}

}  // namespace orv::host
