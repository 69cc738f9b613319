// indi_orvdome: INDI's driver main loop (from libindidriver) serves this one device.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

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
// started it closed) and SIGINT are taken by one thread, which stops the dome before the
// driver ends; every other thread, INDI's main loop included, has them blocked.
struct EndSignals {
  EndSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, number);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
      int number = 0;
      if (sigwait(&signals, &number) != 0) return;
      driver->stopForExit();
      _exit(128 + number);
    }).detach();
  }
};
const EndSignals endSignals;

}  // namespace
