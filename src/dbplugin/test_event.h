// Event: a one-shot signal for tests. Set may be called from any thread; Wait blocks until it
// has been set or a generous bound has passed, so a broken test fails instead of hanging.
#ifndef DBPLUGIN_TEST_EVENT_H_
#define DBPLUGIN_TEST_EVENT_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace dbplugin {

class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> l(mu_);
    set_ = true;
    cv_.notify_all();
  }
  // True once set; false when 30 seconds passed first.
  bool Wait() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace dbplugin

#endif  // DBPLUGIN_TEST_EVENT_H_
