// CoalescingWakeup: the wake-up a stream's reader or writer sleeps on. It holds at most one
// pending wake-up: Wake leaves one, a wake-up sent while one is pending merges into it, and a
// wait consumes it. It is neither a one-shot event (a wait resets it) nor a counter (wake-ups
// are not counted), so a waiter re-checks what it waits for after every wake-up. Wake never
// blocks, which lets the receive thread wake a stream without waiting for its reader. A
// wake-up reaches one waiter only, so a waiter that others may be waiting beside passes one on
// when it returns. All methods are thread-safe.
#ifndef YAMUX_COALESCING_WAKEUP_H_
#define YAMUX_COALESCING_WAKEUP_H_

#include <atomic>

#include "base/mutex.h"
#include "yamux/clock.h"

namespace yamux {

class CoalescingWakeup {
 public:
  CoalescingWakeup() = default;
  CoalescingWakeup(const CoalescingWakeup&) = delete;
  CoalescingWakeup& operator=(const CoalescingWakeup&) = delete;

  // Leaves one pending wake-up; never blocks.
  void Wake() EXCLUDES(mu_);
  // Waits for a pending wake-up and consumes it; false when `deadline` came first. The
  // default time point means no deadline.
  bool WaitUntil(Clock::time_point deadline = Clock::time_point()) EXCLUDES(mu_);

 private:
  // Guards no field of its own: a sleeper holds it from its last look at pending_ until it
  // sleeps, so that a Wake cannot fall into that gap.
  base::Mutex mu_;
  base::CondVar cv_;
  std::atomic<bool> pending_{false};
  std::atomic<int> sleepers_{0};
};

}  // namespace yamux

#endif  // YAMUX_COALESCING_WAKEUP_H_
