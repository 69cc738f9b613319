/*
 * Shows one operation at a time as a title, a changing progress line and a final result. begin
 * must come first, since it stores the view and resets the drawing state that the later calls use.
 * update then redraws a single line on a terminal, or writes a plain line now and then elsewhere,
 * and succeed or fail ends the operation.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>

namespace orv::cli {
namespace {

constexpr int kBarWidth = 20;

// A shutter activity, when set, wins over the elevation; otherwise 45 and above reads as open.
std::string shutterText(const MotionView& view, double el) {
  if (view.shutterActivity) return std::string("shutter ") + view.shutterActivity;
  return el >= 45 ? "shutter open" : "shutter closed";
}

}  // namespace

// The shorter way round the circle, from 0 to 180: from 350 to 10 the difference is 340, which
// gives 20.
double angularDistance(double from, double to) {
  double d = std::fmod(std::fabs(to - from), 360.0);
  return d > 180.0 ? 360.0 - d : d;
}

ProgressView::ProgressView(std::ostream& out, std::ostream& err, bool terminal, bool quiet)
    : out_(out), err_(err), terminal_(terminal), quiet_(quiet) {}

void ProgressView::begin(const MotionView& view) {
  view_ = view;
  drawn_ = false;
  frame_ = 0;
  // Starting the clock here holds back the first plain line for a second.
  lastPlain_ = std::chrono::steady_clock::now();
  if (!quiet_ && !terminal_) out_ << view_.title << " ..." << std::endl;
}

std::string ProgressView::line(double az, double el, double seconds) {
  std::string text = view_.title + "  ";
  if (view_.target) {
    const double total = angularDistance(view_.startAz, *view_.target);
    const double left = angularDistance(az, *view_.target);
    // A move under half a degree counts as complete, which also avoids dividing by zero. From 90
    // to 270, at 180, half is left: 10 of the 20 cells are filled. The clamp keeps the bar valid
    // if the dome moves further away than it started.
    const double done = total < 0.5 ? 1.0 : std::clamp(1.0 - left / total, 0.0, 1.0);
    const int filled = static_cast<int>(std::lround(done * kBarWidth));
    if (terminal_)
      text += "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "]  ";
    text += "az " + fixed(az, 1) + " -> " + fixed(*view_.target, 1);
  } else {
    if (terminal_) text += std::string(1, "|/-\\"[frame_++ % 4]) + "  ";
    text += "az " + fixed(az, 1);
  }
  return text + "  " + shutterText(view_, el) + "  " + fixed(seconds, 1) + " s";
}

// Returns to the line's start and erases it, so the result replaces the progress line.
void ProgressView::clearLine() {
  if (terminal_ && drawn_) out_ << "\r\033[K";
  drawn_ = false;
}

void ProgressView::update(double az, double el, double seconds) {
  if (quiet_) return;
  if (terminal_) {
    out_ << "\r\033[K" << line(az, el, seconds) << std::flush;
    drawn_ = true;
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  // Limits output to a file or pipe to about one line a second, however often the motion is
  // polled.
  if (now - lastPlain_ < std::chrono::seconds(1)) return;
  lastPlain_ = now;
  out_ << "  " << line(az, el, seconds) << std::endl;
}

void ProgressView::succeed(const std::string& text) {
  clearLine();
  out_ << view_.title << ": " << text << std::endl;  // a result: shown also with -q
}

void ProgressView::fail(const std::string& text) {
  clearLine();
  // Flushed before the error is written, so the two streams keep their order on a shared terminal.
  out_ << std::flush;
  err_ << "orvdome: " << view_.title << ": " << text << std::endl;
}

}  // namespace orv::cli
