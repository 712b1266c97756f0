// Short busy waits before a thread goes to sleep. Putting a thread to sleep and waking it costs
// tens of microseconds on a busy or virtualised machine; a hand-over between two threads that
// are both awake costs none. A spinner yields the processor on every round, so a thread it
// waits for that was woken onto the same processor runs at once. Thread-safe.
#ifndef IO_SPIN_H_
#define IO_SPIN_H_

#include <sched.h>

#include <chrono>

namespace io {

// True when this process may run on more than two processors. Spinning only pays when the
// thread being waited for has a processor of its own.
bool SpinningPays();

// How long a waiter keeps checking before it sleeps: a few hand-overs of large frames.
inline constexpr std::chrono::microseconds kSpinTime{50};

// Holds one of the process's spinning slots (one fewer than its processors) while it lives, so
// that many waiting threads never keep the threads they wait for off every processor. `held()`
// is false when spinning does not pay or every slot is taken.
class SpinSlot {
 public:
  SpinSlot();
  ~SpinSlot();
  SpinSlot(const SpinSlot&) = delete;
  SpinSlot& operator=(const SpinSlot&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

// Calls `ready` until it returns true (then true) or `spin` has passed (then false). Calls it
// once only when no spinning slot is free.
template <typename Pred>
bool SpinUntil(Pred ready, std::chrono::microseconds spin = kSpinTime) {
  SpinSlot slot;
  if (!slot.held()) return ready();
  const auto until = std::chrono::steady_clock::now() + spin;
  for (unsigned i = 0;; i++) {
    if (ready()) return true;
    if ((i & 15) == 15 && std::chrono::steady_clock::now() >= until) return false;
    sched_yield();
  }
}

}  // namespace io

#endif  // IO_SPIN_H_
