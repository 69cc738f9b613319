#include "dialog_channel.h"

#include "result_codes.h"

namespace orv::host {

DialogValues DialogValues::of(const TextExchange& exchange) {
  static const TextControl kAbsent;
  DialogValues values;
  for (const std::string& name : controlsAppliedOnOk()) {
    const TextControl* found = exchange.find(name);
    const TextControl& c = found ? *found : kAbsent;
    values.values_.push_back({name, c.filled, c.checked, c.index, c.intValue, c.doubleValue});
  }
  return values;
}

bool DialogValues::sameAs(const DialogValues& other, const std::vector<std::string>& except) const {
  if (values_.size() != other.values_.size()) return false;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Value& a = values_[i];
    const Value& b = other.values_[i];
    bool skipped = false;
    for (const std::string& name : except) skipped = skipped || name == a.control;
    if (skipped) continue;
    if (a.control != b.control || a.filled != b.filled || a.checked != b.checked ||
        a.index != b.index || a.intValue != b.intValue || a.doubleValue != b.doubleValue)
      return false;
  }
  return true;
}

int runDialog(DomeSession& session, DialogScript script) {
  ModalSettingsDialogInterface* dialog = session.loaded().settingsDialog();
  TextDialogFacade* facade = session.dialogs();
  if (!dialog || !facade) return x2::kNoDialog;
  facade->setScript(std::move(script));
  const int code = dialog->execModalSettingsDialog();
  facade->setScript({});
  return code;
}

int readDialogValues(DomeSession& session, DialogValues& values) {
  return runDialog(session, [&](TextExchange& exchange, X2GUIEventInterface*, bool& pressedOK) {
    values = DialogValues::of(exchange);
    pressedOK = false;
    return 0;
  });
}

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
    if (outcome.code != 0 || !outcome.differed) return outcome;
    if (attempt == 0) {
      outcome.code = reread(shown);
      if (outcome.code != 0) return outcome;
    }
  }
  return outcome;
}

}  // namespace orv::host
