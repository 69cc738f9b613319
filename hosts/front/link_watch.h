// Whether the link to the controller still stands, for every host: a port that reports the
// link gone, or a controller that has not sent a byte for kLostAfterSeconds, is a lost link,
// told in words; the session is then unlinked and linked again every kRelinkEverySeconds
// until the port answers. The park memory lives in the settings file and outlives it all.
//
// A host calls check() at its own pace (its poll cycle, at most a second apart); a quiet
// link is probed with one position query. Nothing here sleeps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dome_session.h"

namespace orv::host {

class LinkWatch {
 public:
  enum class State { Unlinked, Linked, Lost };
  // Monotonic seconds; the steady clock when empty.
  using Clock = std::function<double()>;

  static constexpr double kLostAfterSeconds = 2;
  static constexpr double kRelinkEverySeconds = 5;

  explicit LinkWatch(DomeSession& session, Clock clock = {});

  // Links through the session and watches the link from now on.
  Result link();
  // Watches the link the session has now (made by the host itself).
  void adopt();
  // Unlinks (when linked) and stops watching.
  void unlink();

  // One look at the link, or one try to link again when it was lost. True when the state
  // changed in this call: words() then says why.
  bool check();
  // After a failed call, at once: the link is lost when the port reported it gone or a
  // position query gets not one byte back (a dead or unplugged controller); a failure
  // alone is not a lost link. True when it was lost in this call.
  bool confirmLost();

  // Called with the words once a loss is seen, before the session is unlinked (which stops
  // the dome and may wait out the controller's time-outs), so that a host shows it at once.
  void onLost(std::function<void(const std::string& words)> show) { onLost_ = std::move(show); }

  State state() const { return state_; }
  // Why the link was lost ("the link to the dome on TCP:... is lost: the controller does not
  // answer: no reply for 2.3 s"), or that it stands again; empty before any change.
  const std::string& words() const { return words_; }

 private:
  double now() const;
  void lose(const std::string& why);
  void watchFromNow();

  DomeSession& session_;
  Clock clock_;
  State state_ = State::Unlinked;
  std::string words_;
  std::function<void(const std::string& words)> onLost_;
  SerialCounts atLook_;    // the serial counts at the previous look
  double lastAnswer_ = 0;  // the latest time by which the controller had surely answered
  double lastLook_ = 0;
  double nextRelink_ = 0;
};

}  // namespace orv::host
