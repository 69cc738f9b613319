// Ctrl-C (SIGINT), SIGTERM, SIGHUP (a closed terminal) and SIGPIPE (a closed output) for a
// host that must stop the dome before it exits: the first signal only sets a flag that the
// polling loops test; only a second SIGINT ends the process at once.
#pragma once

namespace orv::cli {

void installInterruptHandler();
bool interrupted();
// Sleeps up to `ms` milliseconds; false, at once, when a signal came or comes meanwhile.
bool sleepUnlessInterrupted(int ms);

}  // namespace orv::cli
