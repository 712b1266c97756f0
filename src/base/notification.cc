#include "base/notification.h"

namespace base {

Notification::~Notification() { MutexLock lock(&mu_); }

bool Notification::Notify() {
  // Wakes the waiters under the lock: a waiter that returns may destroy this object at once,
  // and the destructor takes the lock, so nothing here may touch it after the lock is dropped.
  MutexLock lock(&mu_);
  if (notified_.load(std::memory_order_relaxed)) return false;
  notified_.store(true, std::memory_order_release);
  cv_.SignalAll();
  return true;
}

void Notification::WaitForNotification() const {
  if (HasBeenNotified()) return;
  MutexLock lock(&mu_);
  while (!notified_.load(std::memory_order_relaxed)) cv_.Wait(&mu_);
}

bool Notification::WaitForNotificationWithDeadline(Clock::time_point deadline) const {
  if (HasBeenNotified()) return true;
  MutexLock lock(&mu_);
  while (!notified_.load(std::memory_order_relaxed)) {
    if (!cv_.WaitUntil(&mu_, deadline)) return notified_.load(std::memory_order_relaxed);
  }
  return true;
}

}  // namespace base
