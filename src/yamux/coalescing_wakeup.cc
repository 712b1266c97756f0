#include "yamux/coalescing_wakeup.h"

#include "io/spin.h"

namespace yamux {

void CoalescingWakeup::Wake() {
  pending_.store(true);
  // A sleeper counts itself before its last look at pending_, so either it sees the wake-up
  // or this sees it. Passing through the lock it holds until it sleeps keeps the signal from
  // landing before that; signalling after the lock is dropped spares the woken thread a
  // second sleep on it. (Wake-ups live in streams, which their callers keep alive.)
  if (sleepers_.load() > 0) {
    { base::MutexLock l(&mu_); }
    cv_.Signal();
  }
}

bool CoalescingWakeup::WaitUntil(Clock::time_point deadline) {
  // The thread that sends the wake-up is often about to, so look a little before sleeping.
  if (io::SpinUntil([this] { return pending_.load(std::memory_order_relaxed); }) &&
      pending_.exchange(false)) {
    return true;
  }
  base::MutexLock l(&mu_);
  sleepers_.fetch_add(1);
  bool got;
  while (!(got = pending_.exchange(false))) {
    if (deadline == Clock::time_point()) {
      cv_.Wait(&mu_);
    } else if (!cv_.WaitUntil(&mu_, deadline)) {
      got = pending_.exchange(false);
      break;
    }
  }
  sleepers_.fetch_sub(1);
  return got;
}

}  // namespace yamux
