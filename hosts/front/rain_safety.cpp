/*
 * Turns the text of the settings dialog's rain label into a reading, and readings into a verdict
 * with its reason. A host passes what readRain() found to SafetyWatch::reading() with the time,
 * then asks verdict() whenever it needs an answer. The watch holds just the latest reading, so age
 * and link state are judged at the time of asking.
 */
#include "rain_safety.h"

#include "dialog_channel.h"
#include "dialog_controls.h"
#include "result_codes.h"
#include "result_words.h"

namespace orv::host {

namespace dialog = x2::dialog;

Rain rainOfLabel(const std::string& labelText) {
  if (labelText == dialog::kRainingText) return Rain::Raining;
  if (labelText == dialog::kNotRainingText) return Rain::Dry;
  return Rain::Unknown;
}

int readRain(DomeSession& session, Rain& rain) {
  rain = Rain::Unknown;
  bool ran = false;
  // A controller that falls silent mid-reading is not waited out query by query: the rest
  // of the reading is held back, so that the lost link shows within the link watch's bound.
  struct HoldBack {
    ObservedSerial& serial;
    explicit HoldBack(ObservedSerial& s) : serial(s) { serial.holdBackOnSilence(true); }
    // The destructor lifts the hold on every way out, exceptions included, so later commands are
    // sent again.
    ~HoldBack() { serial.holdBackOnSilence(false); }
  } holdBack(session.serial());
  const int code =
      runDialog(session, [&](TextExchange& exchange, X2GUIEventInterface* events, bool& pressedOK) {
        if (events) events->uiEvent(&exchange, dialog::kEventTimer);
        const TextControl* label = exchange.find(dialog::kRainStatus);
        if (label) rain = rainOfLabel(label->text);
        // Tells a dialog that was shown from a run that returned 0 without calling back, which
        // becomes kNoDialog below.
        ran = true;
        pressedOK = false;
        return 0;
      });
  if (code == 0 && !ran) return x2::kNoDialog;
  return code;
}

void SafetyWatch::reading(Rain rain, Clock::time_point at) {
  rain_ = rain;
  at_ = at;
}

void SafetyWatch::skip(Clock::duration busy) {
  // Read at 0 s with 30 s busy, the reading counts as made at 30 s, so at 70 s its age is 40 s.
  if (at_) *at_ += busy;
}

void SafetyWatch::forget() {
  rain_ = Rain::Unknown;
  at_.reset();
}

SafetyVerdict SafetyWatch::verdict(const std::string& linkLost, Clock::time_point now) const {
  if (!linkLost.empty()) return {false, linkLost + ": the rain sensor cannot be read"};
  if (!at_) return {false, "the rain sensor has not been read yet"};
  const double age = std::chrono::duration<double>(now - *at_).count();
  // Rain is tested before age: an old rain reading still says it is raining.
  if (rain_ == Rain::Raining) return {false, "it is raining"};
  if (rain_ == Rain::Unknown) return {false, "the rain sensor cannot be read (it did not answer)"};
  if (now - *at_ > freshFor_)
    return {false, "the rain sensor was last read " + fixed(age, 0) + " s ago"};
  return {true, "dry (read " + fixed(age, 1) + " s ago)"};
}

}  // namespace orv::host
