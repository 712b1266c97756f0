/*
 * Drives real loops from the test's thread: task order, a watch that ends itself, timer order and
 * cancelling, and turn-taking in a set. OnLoop carries calls meant for the loop's thread over to
 * it and waits, which also lets the test read what earlier tasks wrote.
 */
#include "io/event_loop.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"

namespace io {
namespace {

// An upper limit for a loop that hangs; a wait returns as soon as it is notified.
constexpr auto kBound = std::chrono::seconds(10);

// Runs `fn` on the loop's thread and waits for it.
void OnLoop(EventLoop& loop, const std::function<void()>& fn) {
  base::Notification done;
  ASSERT_TRUE(loop.Post([&] {
    fn();
    done.Notify();
  }));
  ASSERT_TRUE(done.WaitForNotificationWithTimeout(kBound));
}

TEST(EventLoopTest, PostedTasksRunInOrderOnTheLoopThread) {
  std::unique_ptr<EventLoop> loop = std::move(EventLoop::Start()).value();
  std::vector<int> order;
  bool on_loop = true;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(loop->Post([&, i] {
      order.push_back(i);
      on_loop = on_loop && loop->InLoopThread();
    }));
  }
  // An empty task as a barrier: tasks run in posting order, so once it is done the three before it
  // are too.
  OnLoop(*loop, [] {});
  EXPECT_EQ((std::vector<int>{0, 1, 2}), order);
  EXPECT_TRUE(on_loop);
  EXPECT_FALSE(loop->InLoopThread());
}

TEST(EventLoopTest, WatchReportsReadinessUntilUnwatched) {
  std::unique_ptr<EventLoop> loop = std::move(EventLoop::Start()).value();
  int sv[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv));
  base::Notification readable;
  int calls = 0;
  uint64_t watch = 0;
  OnLoop(*loop, [&] {
    // `watch` is captured by reference because the handle exists only after Watch returns. The
    // callback cannot run before that, as this task occupies the loop's thread.
    watch = loop->Watch(sv[0], EPOLLIN, [&](uint32_t events) {
      ++calls;
      // A callback may end its own watch; it is not called again for the byte left unread.
      loop->Unwatch(watch);
      if (events & EPOLLIN) readable.Notify();
    });
  });
  ASSERT_NE(0u, watch);
  ASSERT_EQ(1, ::write(sv[1], "x", 1));
  ASSERT_TRUE(readable.WaitForNotificationWithTimeout(kBound));
  // Two unread bytes now wait; a watch still in place would report them again and raise `calls`
  // above 1.
  ASSERT_EQ(1, ::write(sv[1], "y", 1));
  size_t watching = 1;
  OnLoop(*loop, [&] { watching = loop->WatchCountForTesting(); });
  EXPECT_EQ(0u, watching);
  EXPECT_EQ(1, calls);
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(EventLoopTest, TimersRunInTimeOrderAndCancelledOnesNever) {
  std::unique_ptr<EventLoop> loop = std::move(EventLoop::Start()).value();
  base::Mutex mu;
  std::vector<int> ran;
  base::Notification last;
  OnLoop(*loop, [&] {
    auto now = EventLoop::Clock::now();
    auto record = [&](int v) {
      return [&, v] {
        base::MutexLock lock(&mu);
        ran.push_back(v);
        if (v == 3) last.Notify();
      };
    };
    // The later timer is set first, so the result shows order by time and not by creation.
    loop->RunAt(now + std::chrono::milliseconds(3), record(3));
    loop->RunAt(now + std::chrono::milliseconds(1), record(1));
    // Cancelled within the task that set it, before the loop can reach its timers.
    loop->CancelTimer(loop->RunAt(now + std::chrono::milliseconds(2), record(2)));
  });
  ASSERT_TRUE(last.WaitForNotificationWithTimeout(kBound));
  base::MutexLock lock(&mu);
  EXPECT_EQ((std::vector<int>{1, 3}), ran);
}

TEST(EventLoopTest, ASetTakesTurns) {
  base::Result<std::unique_ptr<EventLoops>> loops = EventLoops::New(2);
  ASSERT_TRUE(loops.ok());
  EXPECT_EQ(2, (*loops)->size());
  EventLoop* first = (*loops)->Next();
  EXPECT_NE(first, (*loops)->Next());
  // With two loops the third call wraps round: 2 % 2 is 0 again.
  EXPECT_EQ(first, (*loops)->Next());
}

}  // namespace
}  // namespace io
