#include "dbplugin/worker_pool.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/thread_annotations.h"

namespace dbplugin {
namespace {

// How long a job waits for the test to open its gate: long enough never to pass in a working
// test, short enough that a broken one fails instead of hanging.
constexpr std::chrono::seconds kGateBound(30);

// Counts arrivals and lets a waiter block until a number is reached.
class Counter {
 public:
  void Add() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    n_++;
    cv_.SignalAll();
  }
  void WaitFor(int n) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    while (n_ < n) cv_.Wait(&mu_);
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  int n_ GUARDED_BY(mu_) = 0;
};

// In each test the pool is declared after everything its jobs use, so that on any early
// return it waits for the jobs before their state goes.
TEST(WorkerPoolTest, BlockedJobsDoNotStarveOthers) {
  base::Notification gate;
  Counter started;
  WorkerPool pool;
  constexpr int kBlocked = 20;
  for (int i = 0; i < kBlocked; i++) {
    ASSERT_TRUE(pool.Submit([&] {
      started.Add();
      EXPECT_TRUE(gate.WaitForNotificationWithTimeout(kGateBound));
    }));
  }
  // Every blocked job is running at once: the pool grew a thread for each.
  started.WaitFor(kBlocked);
  EXPECT_GE(pool.ThreadCountForTesting(), static_cast<size_t>(kBlocked));
  Counter quick;
  ASSERT_TRUE(pool.Submit([&] { quick.Add(); }));
  quick.WaitFor(1);
  gate.Notify();
}

TEST(WorkerPoolTest, LimitQueuesTheRest) {
  WorkerPool::Options options;
  options.min_threads = 0;
  options.max_threads = 2;
  base::Notification gate;
  Counter done;
  std::atomic<int> running{0}, peak{0};
  WorkerPool pool(options);
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(pool.Submit([&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      EXPECT_TRUE(gate.WaitForNotificationWithTimeout(kGateBound));
      --running;
      done.Add();
    }));
  }
  EXPECT_LE(pool.ThreadCountForTesting(), 2u);
  gate.Notify();
  done.WaitFor(10);
  EXPECT_LE(peak.load(), 2);
}

TEST(WorkerPoolTest, SurplusIdleThreadsEnd) {
  WorkerPool::Options options;
  options.min_threads = 1;
  options.idle_timeout = std::chrono::milliseconds(1);
  base::Notification gate;
  Counter started;
  WorkerPool pool(options);
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(pool.Submit([&] {
      started.Add();
      EXPECT_TRUE(gate.WaitForNotificationWithTimeout(kGateBound));
    }));
  }
  started.WaitFor(4);
  gate.Notify();
  while (pool.ThreadCountForTesting() > 1) std::this_thread::yield();
  EXPECT_EQ(pool.ThreadCountForTesting(), 1u);
  Counter again;
  ASSERT_TRUE(pool.Submit([&] { again.Add(); }));
  again.WaitFor(1);
}

TEST(WorkerPoolTest, DestructionWaitsForRunningJobs) {
  std::atomic<bool> finished{false};
  Counter started;
  {
    WorkerPool pool;
    ASSERT_TRUE(pool.Submit([&] {
      started.Add();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      finished = true;
    }));
    started.WaitFor(1);
  }
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace dbplugin
