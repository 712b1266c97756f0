// Notification: a one-shot event. One party notifies, any number wait; once notified it stays
// notified. It stands for a channel that is only ever closed ("done", "closed", "ready").
//
// Memory ordering: everything a thread wrote before Notify happens-before the return of every
// WaitForNotification* that reports the notification and of every HasBeenNotified that returns
// true, so a waiter may read what the notifier prepared without a lock of its own.
// All methods are thread-safe.
#ifndef BASE_NOTIFICATION_H_
#define BASE_NOTIFICATION_H_

#include <atomic>
#include <chrono>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace base {

class Notification {
 public:
  using Clock = std::chrono::steady_clock;

  Notification() = default;
  // Waits for a Notify still under way: a waiter that saw the notification without the lock
  // may destroy the object while the notifier is still waking the others.
  ~Notification() EXCLUDES(mu_);
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Notifies and wakes every waiter. Later calls do nothing; true for the call that notified.
  bool Notify() EXCLUDES(mu_);
  // True once notified.
  bool HasBeenNotified() const { return notified_.load(std::memory_order_acquire); }
  // Waits until notified.
  void WaitForNotification() const EXCLUDES(mu_);
  // Waits until notified or `deadline`; returns HasBeenNotified().
  bool WaitForNotificationWithDeadline(Clock::time_point deadline) const EXCLUDES(mu_);
  // Waits until notified or `timeout` has passed; returns HasBeenNotified().
  template <typename R, typename P>
  bool WaitForNotificationWithTimeout(std::chrono::duration<R, P> timeout) const EXCLUDES(mu_) {
    return WaitForNotificationWithDeadline(Clock::now() +
                                           std::chrono::duration_cast<Clock::duration>(timeout));
  }

 private:
  mutable Mutex mu_;
  mutable CondVar cv_;
  // Written under mu_, read without it by HasBeenNotified.
  std::atomic<bool> notified_{false};
};

}  // namespace base

#endif  // BASE_NOTIFICATION_H_
