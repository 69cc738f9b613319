// Whether it is safe to keep the dome open, as an unattended observatory's program decides
// when to close: unsafe while it rains, while the rain sensor cannot be read and while the
// link is lost; safe only on a fresh dry reading. Unknown is unsafe.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "dome_session.h"

namespace orv::host {

enum class Rain { Dry, Raining, Unknown };

// The dialog's rain label as a reading: Unknown for "--" (the sensor did not answer) or any
// other text.
Rain rainOfLabel(const std::string& labelText);

// Opens the settings dialog, lets its timer tick once (the live status) and cancels it.
// 0 or the dialog's code; `rain` is Unknown unless the dialog showed the sensor's answer.
int readRain(DomeSession& session, Rain& rain);

struct SafetyVerdict {
  bool safe = false;
  std::string words;  // why, e.g. "it is raining", "dry (read 1.2 s ago)"
};

// The verdict over the readings a host makes at its own pace. Not thread-safe: the host
// guards it.
class SafetyWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // A dry reading older than this says nothing about now.
  static constexpr std::chrono::seconds kFreshFor{60};

  explicit SafetyWatch(std::chrono::milliseconds freshFor = kFreshFor) : freshFor_(freshFor) {}

  void reading(Rain rain, Clock::time_point at);
  // A lost or ended link: what was read before it no longer counts.
  void forget();
  // A time in which the sensor could not be read because the plug-in was busy with something
  // the user asked for (a dialog button's wait): it does not age the last reading.
  void skip(Clock::duration busy);
  // `linkLost` empty while linked, else why the link is gone ("the dome is not connected").
  SafetyVerdict verdict(const std::string& linkLost, Clock::time_point now) const;
  std::optional<Clock::time_point> readAt() const { return at_; }

 private:
  std::chrono::milliseconds freshFor_;
  Rain rain_ = Rain::Unknown;
  std::optional<Clock::time_point> at_;
};

}  // namespace orv::host
