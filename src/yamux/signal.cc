#include "yamux/signal.h"

#include "yamux/spin.h"

namespace yamux {

void Signal::Notify() {
  pending_.store(true);
  // A sleeper counts itself before its last look at pending_, so either it sees the wake-up
  // or this sees it. Passing through the lock it holds until it sleeps keeps the notification
  // from landing before that; notifying after the lock is dropped spares the woken thread a
  // second sleep on it. (Signals live in streams, which their callers keep alive.)
  if (sleepers_.load() > 0) {
    { std::lock_guard<std::mutex> l(mu_); }
    cv_.notify_one();
  }
}

bool Signal::WaitUntil(Clock::time_point deadline) {
  // The thread that sends the wake-up is often about to, so look a little before sleeping.
  if (SpinUntil([this] { return pending_.load(std::memory_order_relaxed); }) &&
      pending_.exchange(false)) {
    return true;
  }
  std::unique_lock<std::mutex> l(mu_);
  sleepers_.fetch_add(1);
  bool got;
  while (!(got = pending_.exchange(false))) {
    if (deadline == Clock::time_point()) {
      cv_.wait(l);
    } else if (cv_.wait_until(l, deadline) == std::cv_status::timeout) {
      got = pending_.exchange(false);
      break;
    }
  }
  sleepers_.fetch_sub(1);
  return got;
}

// Notifies while holding the lock, so a waiter that wakes and destroys the event cannot race
// with this thread still touching it.
void Event::Set() {
  std::lock_guard<std::mutex> l(mu_);
  set_ = true;
  cv_.notify_all();
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> l(mu_);
  return set_;
}

bool Event::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock<std::mutex> l(mu_);
  if (deadline == Clock::time_point()) {
    cv_.wait(l, [this] { return set_; });
    return true;
  }
  return cv_.wait_until(l, deadline, [this] { return set_; });
}

}  // namespace yamux
