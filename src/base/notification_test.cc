/*
 * Checks that a Notification fires once, stays fired, publishes the notifier's earlier writes and
 * may be destroyed by a waiter. The first two tests run on a single thread; in the others the main
 * thread notifies once and waits once.
 */
#include "base/notification.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/stress.h"

namespace base {
namespace {

using std::chrono::milliseconds;

TEST(NotificationTest, OnlyTheFirstNotifyCounts) {
  Notification n;
  EXPECT_FALSE(n.HasBeenNotified());
  EXPECT_TRUE(n.Notify());
  EXPECT_FALSE(n.Notify());
  EXPECT_TRUE(n.HasBeenNotified());
  n.WaitForNotification();
  EXPECT_TRUE(n.WaitForNotificationWithTimeout(milliseconds(0)));
}

TEST(NotificationTest, TimedWaitEndsUnnotified) {
  Notification n;
  EXPECT_FALSE(n.WaitForNotificationWithTimeout(milliseconds(1)));
  EXPECT_FALSE(n.WaitForNotificationWithDeadline(Notification::Clock::now()));
  EXPECT_FALSE(n.HasBeenNotified());
}

// Every waiter wakes, and sees what the notifier wrote before notifying.
TEST(NotificationTest, WakesEveryWaiterWithTheNotifiersWrites) {
  Notification n;
  int prepared = 0;
  std::vector<std::thread> waiters;
  // Starting at -1 tells a waiter that stored nothing from one that read the initial 0.
  std::vector<int> seen(8, -1);
  for (int i = 0; i < 8; i++) {
    waiters.emplace_back([&, i] {
      if (i % 2 == 0) {
        n.WaitForNotification();
      } else {
        ASSERT_TRUE(n.WaitForNotificationWithTimeout(std::chrono::minutes(5)));
      }
      // Needs no lock: each thread writes its own element, and Notify orders the write of 42
      // before this read.
      seen[i] = prepared;
    });
  }
  prepared = 42;
  n.Notify();
  for (auto& t : waiters) t.join();
  for (int v : seen) EXPECT_EQ(v, 42);
}

// A waiter may destroy the notification as soon as its wait returns.
TEST(NotificationTest, WaiterMayDestroyItAtOnce) {
  const int rounds = base::testing::StressCount(200);
  for (int i = 0; i < rounds; i++) {
    auto n = std::make_unique<Notification>();
    Notification* raw = n.get();
    std::thread notifier([raw] { raw->Notify(); });
    n->WaitForNotification();
    // May overlap the notifier's Notify, whose lock the destructor must take first; joining before
    // this would remove that overlap.
    n.reset();
    notifier.join();
  }
}

}  // namespace
}  // namespace base
