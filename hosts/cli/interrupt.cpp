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
  sigemptyset(&action.sa_mask);
  // Only a second Ctrl-C takes the default action: a person who presses it twice means it.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  // A closed terminal sends SIGHUP twice (from the shell, then from the kernel) and a service
  // manager may repeat SIGTERM: none of them may end the program before the dome is stopped.
  // A closed output (`orvdome goto 300 | head -n 1`) stops the dome too; every later write
  // to it must fail instead of ending the program first.
  action.sa_flags = 0;
  for (int number : {SIGTERM, SIGHUP, SIGPIPE}) sigaction(number, &action, nullptr);
  // Nor may a terminal that is gone stop it: writing to one from the background would.
  signal(SIGTTOU, SIG_IGN);
}

bool interrupted() { return signalled != 0; }

bool sleepUnlessInterrupted(int ms) {
  constexpr int kSliceMs = 20;
  for (int left = ms; left > 0 && !interrupted(); left -= kSliceMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
  return !interrupted();
}

}  // namespace orv::cli
