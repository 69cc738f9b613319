// indi_orvdome: INDI's driver main loop (from libindidriver) serves this one device.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "dome_driver.h"
#include "orvdome_version.h"

namespace {

// INDI's main knows only -v: --version and --help are answered before it runs, from the
// arguments that the C library hands to constructors.
__attribute__((constructor(101))) void answerVersionAndHelp(int argc, char** argv, char**) {
  for (int i = 1; i < argc && argv; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("indi_orvdome %s\n", orv::kVersion);
      std::exit(0);
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      std::printf(
          "Usage: indi_orvdome [-v]\n"
          "An INDI dome driver for Orv-Dome controllers, through the plug-in libOrvDome.so.\n"
          "indiserver starts it (indiserver indi_orvdome); its INDI clients, such as KStars,\n"
          "choose the controller's port in its connection tab.\n\n"
          "Options:\n"
          "  -v          Log more to standard error (INDI's own option)\n"
          "  --help      Print this help and exit\n"
          "  --version   Print the version and exit\n\n"
          "Environment:\n"
          "  ORVDOME_PLUGIN   the plug-in to load (default: the one installed beside it)\n");
      std::exit(0);
    }
  }
}

const std::unique_ptr<orv::indi::OrvDomeDriver> driver =
    std::make_unique<orv::indi::OrvDomeDriver>();

// SIGTERM (indiserver or a service manager ending the driver), SIGHUP (the session that
// started it closed) and SIGINT stop the dome before the driver ends. They have a handler,
// so that no thread ends the program by their default action, whichever thread the kernel
// picks (a library's thread that left them unblocked included); the handler only wakes one
// thread, which stops the dome. INDI's main loop and the threads it starts have them blocked.
int endPipe[2] = {-1, -1};

extern "C" void onEndSignal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  const ssize_t written = write(endPipe[1], &byte, 1);
  (void)written;  // a full pipe: the stop is already under way
}

struct EndSignals {
  EndSignals() {
    if (pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, number);
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
      pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
      pollfd wake{endPipe[0], POLLIN, 0};
      unsigned char number = 0;
      for (;;) {
        if (poll(&wake, 1, -1) < 0 && errno != EINTR) return;
        if (read(endPipe[0], &number, 1) == 1) break;
      }
      driver->stopForExit();
      _exit(128 + number);
    }).detach();
  }
};
const EndSignals endSignals;

}  // namespace
