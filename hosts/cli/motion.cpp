#include "motion.h"

#include <chrono>

#include "exit_codes.h"
#include "interrupt.h"

namespace orv::cli {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

StepOutcome failed(Session& session, Operation op, int code, const SerialCounts& before,
                   Clock::time_point start) {
  return {kExitFailed, code, session.describe(op, code, before), secondsSince(start)};
}

// Stops the dome after a time-out or Ctrl-C; the words say which.
StepOutcome stopped(Session& session, int exitCode, const std::string& why,
                    Clock::time_point start) {
  const int code = session.dome().dapiAbort();
  std::string words = why + (code == 0 ? ": the dome was stopped" : ": stopping the dome failed");
  return {exitCode, 0, words, secondsSince(start)};
}

}  // namespace

Motion gotoMotion(double azimuth) {
  return {"goto " + fixed(azimuth, 1),
          Operation::Goto,
          Operation::GotoPoll,
          [azimuth](DomeDriverInterface& d) { return d.dapiGotoAzEl(azimuth, 0.0); },
          [](DomeDriverInterface& d, bool* done) { return d.dapiIsGotoComplete(done); },
          azimuth};
}

Motion findHomeMotion() {
  return {"find home",
          Operation::FindHome,
          Operation::FindHomePoll,
          [](DomeDriverInterface& d) { return d.dapiFindHome(); },
          [](DomeDriverInterface& d, bool* done) { return d.dapiIsFindHomeComplete(done); },
          std::nullopt};
}

Motion parkMotion(bool viaHome) {
  return {"park",
          Operation::Park,
          viaHome ? Operation::ParkViaHomePoll : Operation::ParkPoll,
          [](DomeDriverInterface& d) { return d.dapiPark(); },
          [](DomeDriverInterface& d, bool* done) { return d.dapiIsParkComplete(done); },
          std::nullopt};
}

Motion unparkMotion() {
  return {"unpark",
          Operation::Unpark,
          Operation::UnparkPoll,
          [](DomeDriverInterface& d) { return d.dapiUnpark(); },
          [](DomeDriverInterface& d, bool* done) { return d.dapiIsUnparkComplete(done); },
          std::nullopt};
}

Motion openMotion() {
  return {"open",
          Operation::Open,
          Operation::OpenPoll,
          [](DomeDriverInterface& d) { return d.dapiOpen(); },
          [](DomeDriverInterface& d, bool* done) { return d.dapiIsOpenComplete(done); },
          std::nullopt,
          "opening"};
}

Motion closeMotion() {
  return {"close",
          Operation::Close,
          Operation::ClosePoll,
          [](DomeDriverInterface& d) { return d.dapiClose(); },
          [](DomeDriverInterface& d, bool* done) { return d.dapiIsCloseComplete(done); },
          std::nullopt,
          "closing"};
}

StepOutcome runMotion(Session& session, const Motion& motion, ProgressView& view) {
  DomeDriverInterface& dome = session.dome();
  const Clock::time_point start = Clock::now();
  double az = 0;
  double el = 0;
  dome.dapiGetAzEl(&az, &el);
  view.begin({motion.title, motion.target, az, motion.shutterActivity});

  auto finish = [&view](StepOutcome outcome) {
    outcome.exitCode == kExitOk ? view.succeed(outcome.words) : view.fail(outcome.words);
    return outcome;
  };

  SerialCounts before = session.serial().counts();
  int code = motion.start(dome);
  if (code != 0) return finish(failed(session, motion.startOp, code, before, start));

  const double timeout = session.options().timeoutSeconds;
  for (;;) {
    if (!sleepUnlessInterrupted(session.options().pollMs))
      return finish(stopped(session, kExitInterrupted, "interrupted", start));
    if (secondsSince(start) > timeout)
      return finish(
          stopped(session, kExitTimedOut, "not finished after " + fixed(timeout, 0) + " s", start));
    bool done = false;
    before = session.serial().counts();
    code = motion.poll(dome, &done);
    if (code != 0) return finish(failed(session, motion.pollOp, code, before, start));
    dome.dapiGetAzEl(&az, &el);
    view.update(az, el, secondsSince(start));
    if (done) break;
  }
  std::string words = "done in " + fixed(secondsSince(start), 1) + " s, az " + fixed(az, 1);
  if (motion.shutterActivity) words += el >= 45 ? ", shutter open" : ", shutter closed";
  return finish({kExitOk, 0, words, secondsSince(start)});
}

StepOutcome runCall(Session& session, const std::string& title, Operation op,
                    const std::function<int(DomeDriverInterface&)>& call, ProgressView& view) {
  const Clock::time_point start = Clock::now();
  view.begin({title, std::nullopt, 0, nullptr});
  const SerialCounts before = session.serial().counts();
  const int code = call(session.dome());
  if (code != 0) {
    StepOutcome outcome = failed(session, op, code, before, start);
    view.fail(outcome.words);
    return outcome;
  }
  double az = 0;
  double el = 0;
  session.dome().dapiGetAzEl(&az, &el);
  StepOutcome outcome{kExitOk, 0, "done, az " + fixed(az, 1), secondsSince(start)};
  view.succeed(outcome.words);
  return outcome;
}

}  // namespace orv::cli
