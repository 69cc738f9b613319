#include "interrupt.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace orv::cli {
namespace {

volatile std::sig_atomic_t signalled = 0;

extern "C" void onSignal(int) { signalled = 1; }

}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESETHAND;  // the second signal takes the default action
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);  // the terminal was closed
  // A closed output (`orvdome goto 300 | head -n 1`) stops the dome too; every later write
  // to it must fail instead of ending the program before the dome is stopped.
  action.sa_flags = 0;
  sigaction(SIGPIPE, &action, nullptr);
}

bool interrupted() { return signalled != 0; }

bool sleepUnlessInterrupted(int ms) {
  constexpr int kSliceMs = 20;
  for (int left = ms; left > 0 && !interrupted(); left -= kSliceMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
  return !interrupted();
}

}  // namespace orv::cli
