// A single thread that runs callbacks at given times: the stream open and close time-outs of a
// session share it instead of one thread or timer per stream. Schedule and Cancel are safe from
// any thread, including from inside a callback; callbacks run one at a time on the queue's thread.
#ifndef YAMUX_TIMER_QUEUE_H_
#define YAMUX_TIMER_QUEUE_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "yamux/signal.h"

namespace yamux {

class TimerQueue {
 public:
  TimerQueue();
  // Stops the thread; callbacks not yet run are dropped.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` on the queue's thread once `when` has come; returns a handle for Cancel (never 0).
  uint64_t Schedule(Clock::time_point when, std::function<void()> fn);
  // Drops a callback that has not started; true when it was dropped.
  bool Cancel(uint64_t id);
  // Number of callbacks waiting to run.
  size_t Pending() const;

 private:
  void Run();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  uint64_t next_id_ = 1;
  // Ordered by (time, id); the id keeps equal times apart and lets Cancel find an entry.
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> entries_;
  std::map<uint64_t, Clock::time_point> when_by_id_;
  std::thread thread_;
};

}  // namespace yamux

#endif  // YAMUX_TIMER_QUEUE_H_
