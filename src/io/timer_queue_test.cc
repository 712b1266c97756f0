/*
 * Exercises a TimerQueue with its real thread and clock: running order, cancelling, and scheduling
 * from inside a callback. Each test waits for a Notification that a callback sets, with ten
 * seconds as the limit, so it takes no longer than the callbacks do.
 */
#include "io/timer_queue.h"

#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"

namespace io {
namespace {

using Clock = TimerQueue::Clock;

TEST(TimerQueueTest, RunsInTimeOrderAndSkipsCancelled) {
  base::Mutex mu;
  std::vector<int> ran;
  base::Notification done;
  // Last, so its thread stops before what the callbacks touch goes away.
  std::unique_ptr<TimerQueue> started = std::move(TimerQueue::Start()).value();
  TimerQueue& q = *started;
  auto now = Clock::now();
  auto record = [&](int v) {
    return [&, v] {
      base::MutexLock l(&mu);
      ran.push_back(v);
      if (v == 3) done.Notify();
    };
  };
  // Added first but due last, so its Notify means that the callback for 1 has run too.
  q.Schedule(now + std::chrono::milliseconds(3), record(3));
  q.Schedule(now + std::chrono::milliseconds(1), record(1));
  uint64_t cancelled = q.Schedule(now + std::chrono::milliseconds(2), record(2));
  EXPECT_TRUE(q.Cancel(cancelled));
  // The first Cancel removed the id, so the second finds nothing to drop.
  EXPECT_FALSE(q.Cancel(cancelled));
  ASSERT_TRUE(done.WaitForNotificationWithTimeout(std::chrono::seconds(10)));
  base::MutexLock l(&mu);
  EXPECT_EQ((std::vector<int>{1, 3}), ran);
  // The queue takes an entry out before it runs the callback, so nothing is left once 3 has run.
  EXPECT_EQ(0u, q.PendingForTesting());
}

TEST(TimerQueueTest, CallbackMayScheduleAnother) {
  base::Notification done;
  std::unique_ptr<TimerQueue> started = std::move(TimerQueue::Start()).value();
  TimerQueue& q = *started;
  // The inner Schedule takes the queue's lock on the queue's own thread, which would hang if
  // callbacks ran with it held.
  q.Schedule(Clock::now(), [&] { q.Schedule(Clock::now(), [&] { done.Notify(); }); });
  EXPECT_TRUE(done.WaitForNotificationWithTimeout(std::chrono::seconds(10)));
}

TEST(TimerQueueTest, CancellingTheEntryItWaitsForKeepsItRunning) {
  base::Notification first_ran;
  base::Notification done;
  std::unique_ptr<TimerQueue> started = std::move(TimerQueue::Start()).value();
  TimerQueue& q = *started;
  const uint64_t far = q.Schedule(Clock::now() + std::chrono::hours(1), [] {});
  q.Schedule(Clock::now(), [&] { first_ran.Notify(); });
  // The thread goes on to wait for the far entry, which is then erased under it.
  ASSERT_TRUE(first_ran.WaitForNotificationWithTimeout(std::chrono::seconds(10)));
  EXPECT_TRUE(q.Cancel(far));
  // Runs only if the thread is still working after losing the entry it waited for.
  q.Schedule(Clock::now(), [&] { done.Notify(); });
  EXPECT_TRUE(done.WaitForNotificationWithTimeout(std::chrono::seconds(10)));
  EXPECT_EQ(0u, q.PendingForTesting());
}

}  // namespace
}  // namespace io
