/*
 * Checks against the real clock that callbacks run by due time rather than scheduling order, that
 * a cancelled one is skipped, and that a callback can itself schedule.
 */
#include "yamux/timer_queue.h"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace yamux {
namespace {

TEST(TimerQueueTest, RunsInTimeOrderAndSkipsCancelled) {
  std::mutex mu;
  std::vector<int> ran;
  Event done;
  TimerQueue q;  // last, so its thread stops before what the callbacks touch goes away
  auto now = Clock::now();
  auto record = [&](int v) {
    return [&, v] {
      std::lock_guard<std::mutex> l(mu);
      ran.push_back(v);
      // 3 is due last, so by the time done is set 1 has run, and 2 would have too.
      if (v == 3) done.Set();
    };
  };
  q.Schedule(now + std::chrono::milliseconds(3), record(3));
  q.Schedule(now + std::chrono::milliseconds(1), record(1));
  uint64_t cancelled = q.Schedule(now + std::chrono::milliseconds(2), record(2));
  EXPECT_TRUE(q.Cancel(cancelled));
  EXPECT_FALSE(q.Cancel(cancelled));
  ASSERT_TRUE(done.WaitUntil(Clock::now() + std::chrono::seconds(10)));
  std::lock_guard<std::mutex> l(mu);
  EXPECT_EQ((std::vector<int>{1, 3}), ran);
  EXPECT_EQ(0u, q.Pending());
}

TEST(TimerQueueTest, CallbackMayScheduleAnother) {
  Event done;
  TimerQueue q;
  // The inner Schedule runs on the queue's thread and would deadlock if Run held mu_ during a
  // callback.
  q.Schedule(Clock::now(), [&] { q.Schedule(Clock::now(), [&] { done.Set(); }); });
  EXPECT_TRUE(done.WaitUntil(Clock::now() + std::chrono::seconds(10)));
}

}  // namespace
}  // namespace yamux
