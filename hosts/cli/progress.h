// How a motion shows its progress: on a terminal one line that is redrawn in place, with a
// bar from the start azimuth to the target; otherwise plain lines, at most one a second, for
// a log or a pipe. Failures go to the error stream, as "orvdome: TITLE: WORDS".
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "result_words.h"

namespace orv::cli {

using host::fixed;

// Shortest angle from one azimuth to another, in degrees from 0 to 180.
double angularDistance(double from, double to);

struct MotionView {
  std::string title;             // "goto 123.4"
  std::optional<double> target;  // the azimuth the dome turns to, when the host knows it
  double startAz = 0;
  const char* shutterActivity = nullptr;  // "opening" or "closing" while the shutter moves
};

class ProgressView {
 public:
  ProgressView(std::ostream& out, std::ostream& err, bool terminal, bool quiet);

  void begin(const MotionView& view);
  void update(double az, double el, double seconds);
  void succeed(const std::string& text);
  void fail(const std::string& text);

  bool quiet() const { return quiet_; }
  std::ostream& out() { return out_; }
  std::ostream& err() { return err_; }

 private:
  std::string line(double az, double el, double seconds);
  void clearLine();

  std::ostream& out_;
  std::ostream& err_;
  const bool terminal_;
  const bool quiet_;
  MotionView view_;
  bool drawn_ = false;
  int frame_ = 0;
  std::chrono::steady_clock::time_point lastPlain_{};
};

}  // namespace orv::cli
