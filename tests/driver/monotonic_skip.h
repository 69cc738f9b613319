// Moves the process's monotonic clock forward (see monotonic_skip.cpp).
#pragma once

namespace orv::test {
void skipMonotonicClock(double seconds);
}  // namespace orv::test
