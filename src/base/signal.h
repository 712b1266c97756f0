// Signal: a one-shot, level-triggered event ("closed once, seen by every waiter"), the C++
// form of a channel that is only ever closed. All methods are thread-safe.
#ifndef BASE_SIGNAL_H_
#define BASE_SIGNAL_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class Signal {
 public:
  // Fires the signal; later calls do nothing. Returns true for the call that fired it.
  bool Fire() {
    std::lock_guard<std::mutex> lock(mu_);
    if (fired_) return false;
    fired_ = true;
    cv_.notify_all();
    return true;
  }
  // True once fired.
  bool Fired() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  // Waits until fired.
  void Wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return fired_; });
  }
  // Waits until fired or `timeout` has passed; returns Fired().
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return fired_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace base

#endif  // BASE_SIGNAL_H_
