/*
 * Carries out one dome operation and turns its end into a StepOutcome, telling the ProgressView on
 * the way. A motion is started, then polled until it ends; sync and abort are single timed calls
 * through runCall. Both paths finish in shown, which prints the result, so callers need not print
 * it again.
 */
#include "motion.h"

#include <chrono>
#include <functional>

#include "exit_codes.h"
#include "interrupt.h"

namespace orv::cli {
namespace {

using State = host::Motion::State;

// Ready and UnderWay are not ways for a motion to end, so they count as failures. There is no
// default label, which lets a compiler warn when a new state is not handled.
int exitCodeOf(State state) {
  switch (state) {
    case State::Done:
      return kExitOk;
    case State::TimedOut:
      return kExitTimedOut;
    case State::Interrupted:
      return kExitInterrupted;
    case State::Ready:
    case State::UnderWay:
    case State::Failed:
      break;
  }
  return kExitFailed;
}

// Passes the outcome through unchanged. The exit code alone decides between success and failure,
// so a time-out or an interruption is shown as a failure too.
StepOutcome shown(StepOutcome outcome, ProgressView& view) {
  outcome.exitCode == kExitOk ? view.succeed(outcome.words) : view.fail(outcome.words);
  return outcome;
}

StepOutcome runCall(const std::string& title, const std::function<host::Result()>& call,
                    ProgressView& view) {
  const auto start = std::chrono::steady_clock::now();
  // No target and no updates follow, so on a terminal nothing is drawn until the result.
  view.begin({title, std::nullopt, 0, nullptr});
  const host::Result result = call();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return shown({result.ok() ? kExitOk : kExitFailed, result.code, result.words, seconds}, view);
}

}  // namespace

StepOutcome runMotion(Session& session, host::MotionKind kind, double azimuth,
                      ProgressView& view) {
  host::Motion motion(session.session(), kind, azimuth, session.options().timeoutSeconds);
  motion.start();  // reads the position the view starts from
  view.begin({motion.title(), motion.target(), motion.az(), motion.row().shutterActivity});
  // The wait between polls is sleepUnlessInterrupted, whose false result tells the motion that a
  // signal came.
  const State end = motion.run(session.options().pollMs, sleepUnlessInterrupted,
                               [&view](const host::Motion& m) {
                                 view.update(m.az(), m.el(), m.seconds());
                               });
  return shown({exitCodeOf(end), motion.code(), motion.words(), motion.seconds()}, view);
}

StepOutcome runSync(Session& session, double azimuth, ProgressView& view) {
  return runCall(
      "sync " + fixed(azimuth, 2), [&] { return session.session().sync(azimuth); }, view);
}

StepOutcome runAbort(Session& session, ProgressView& view) {
  return runCall("abort", [&] { return session.session().abort(); }, view);
}

}  // namespace orv::cli
