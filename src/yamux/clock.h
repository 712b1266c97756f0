// The clock of every deadline and time-out in sessions and streams: monotonic, so that a change
// of the wall clock moves none of them. A type alias; no state.
#ifndef YAMUX_CLOCK_H_
#define YAMUX_CLOCK_H_

#include <chrono>

namespace yamux {

using Clock = std::chrono::steady_clock;

}  // namespace yamux

#endif  // YAMUX_CLOCK_H_
