// The relay of tests/support as a program, for the driver's tests under indiserver:
//
//   indi_test_reply_relay SIM_PORT REQUEST
//
// prints its own port (TCP:127.0.0.1:PORT) and, between one host and the simulator on
// SIM_PORT, swallows the controller's every reply to the requests that begin with REQUEST,
// until it is ended by a signal.
#include <unistd.h>

#include <cstdio>

#include "reply_relay.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: indi_test_reply_relay SIM_PORT REQUEST\n");
    return 1;
  }
  orv::test::ReplyRelay relay(argv[1], argv[2], "", /*everyOne=*/true);
  if (relay.port().empty()) {
    std::fprintf(stderr, "indi_test_reply_relay: cannot listen on loopback\n");
    return 1;
  }
  std::printf("%s\n", relay.port().c_str());
  std::fflush(stdout);
  for (;;) pause();
}
