// A single thread that runs callbacks at given times, so that many time-outs (a session's stream
// open and close time-outs, the broker's expiring announcements) share one thread instead of one
// thread or timer each. Schedule and Cancel are safe from any thread, including from inside a
// callback; callbacks run one at a time on the queue's thread, without the queue's lock. mu_
// guards stop_, next_id_, entries_ and when_by_id_.
#ifndef IO_TIMER_QUEUE_H_
#define IO_TIMER_QUEUE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"

namespace io {

class TimerQueue {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the queue's thread; an error when the process cannot start one.
  static base::Result<std::unique_ptr<TimerQueue>> Start();
  // Stops the thread; callbacks not yet run are dropped.
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` on the queue's thread once `when` has come; returns a handle for Cancel (never 0).
  uint64_t Schedule(Clock::time_point when, std::function<void()> fn) EXCLUDES(mu_);
  // Drops a callback that has not started; true when it was dropped.
  bool Cancel(uint64_t id) EXCLUDES(mu_);
  // Number of callbacks waiting to run.
  size_t PendingForTesting() const EXCLUDES(mu_);

 private:
  TimerQueue() = default;
  using Entries = std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>>;

  void Run() EXCLUDES(mu_);
  // Waits until the first callback is due and takes it out of the queue; false once the queue
  // stops, when what is left moves to `dropped` (for the caller to destroy without the lock).
  bool NextDue(std::function<void()>* fn, Entries* dropped) EXCLUDES(mu_);

  mutable base::Mutex mu_;
  base::CondVar cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  // Ordered by (time, id); the id keeps equal times apart and lets Cancel find an entry.
  Entries entries_ GUARDED_BY(mu_);
  std::map<uint64_t, Clock::time_point> when_by_id_ GUARDED_BY(mu_);
  std::thread thread_;
};

}  // namespace io

#endif  // IO_TIMER_QUEUE_H_
