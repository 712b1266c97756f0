// Wake-up primitives of sessions and streams. A Signal holds at most one pending wake-up (one
// sent while another is pending is dropped), so a waiter re-checks its condition after waking.
// An Event is set once and stays set. Both are safe to use from any thread.
#ifndef YAMUX_SIGNAL_H_
#define YAMUX_SIGNAL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace yamux {

using Clock = std::chrono::steady_clock;

class Signal {
 public:
  // Leaves one pending wake-up; never blocks.
  void Notify();
  // Waits for a pending wake-up and consumes it; false when `deadline` came first. The
  // default time point means no deadline.
  bool WaitUntil(Clock::time_point deadline = Clock::time_point());

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> pending_{false};
  std::atomic<int> sleepers_{0};
};

class Event {
 public:
  // Sets the event and wakes every waiter; later calls do nothing.
  void Set();
  // True once Set has been called.
  bool IsSet() const;
  // Waits until the event is set or `deadline` has come; returns IsSet(). The default time
  // point means no deadline.
  bool WaitUntil(Clock::time_point deadline = Clock::time_point()) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace yamux

#endif  // YAMUX_SIGNAL_H_
