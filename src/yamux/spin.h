// Short busy waits before a thread goes to sleep. Putting a thread to sleep and waking it costs
// tens of microseconds on a busy or virtualised machine; a hand-over between two threads that
// are both awake costs none. Stateless and thread-safe.
#ifndef YAMUX_SPIN_H_
#define YAMUX_SPIN_H_

#include <chrono>

namespace yamux {

// True when this process may run on more than two processors. Spinning only pays when the
// thread being waited for has a processor of its own.
bool SpinningPays();

// How long a waiter keeps checking before it sleeps: about one hand-over of a large frame.
inline constexpr std::chrono::microseconds kSpinTime{30};

// Calls `ready` until it returns true (then true) or kSpinTime has passed (then false). Calls
// it once only when spinning does not pay.
template <typename Pred>
bool SpinUntil(Pred ready) {
  if (!SpinningPays()) return ready();
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (unsigned i = 0;; i++) {
    if (ready()) return true;
    if ((i & 15) == 15 && std::chrono::steady_clock::now() >= until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace yamux

#endif  // YAMUX_SPIN_H_
