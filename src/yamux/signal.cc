#include "yamux/signal.h"

namespace yamux {

// Both notify while holding the lock, so a waiter that wakes and destroys the object cannot
// race with the notifying thread still touching it.
void Signal::Notify() {
  std::lock_guard<std::mutex> l(mu_);
  pending_ = true;
  cv_.notify_one();
}

bool Signal::WaitUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> l(mu_);
  if (deadline == Clock::time_point()) {
    cv_.wait(l, [this] { return pending_; });
  } else if (!cv_.wait_until(l, deadline, [this] { return pending_; })) {
    return false;
  }
  pending_ = false;
  return true;
}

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
