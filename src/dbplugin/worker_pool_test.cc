#include "dbplugin/worker_pool.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/testing/stress.h"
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

TEST(WorkerPoolTest, JobsAfterAJobStartWhetherOrNotAThreadSpins) {
  // One call after another, as a host makes them, with gaps shorter and longer than the spin:
  // every job runs and none waits for a wake-up that never comes. Threads are not added per
  // job, however slowly the machine starts them (only now and then, when a job comes while
  // every thread is on its way back from the last one).
  for (std::chrono::microseconds spin :
       {std::chrono::microseconds(0), std::chrono::microseconds(200)}) {
    SCOPED_TRACE(spin.count());
    WorkerPool::Options options;
    options.spin = spin;
    WorkerPool pool(options);
    const int rounds = base::testing::StressCount(3000);
    for (int i = 0; i < rounds; i++) {
      base::Notification ran;
      ASSERT_TRUE(pool.Submit([&] { ran.Notify(); }));
      ASSERT_TRUE(ran.WaitForNotificationWithTimeout(kGateBound)) << "job " << i << " never ran";
      if (i % 3 == 1) std::this_thread::yield();
      if (i % 100 == 7) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_LE(pool.ThreadCountForTesting(), 4u);
  }
}

TEST(WorkerPoolTest, BurstsBesideASpinningThreadAllRun) {
  WorkerPool::Options options;
  options.spin = std::chrono::milliseconds(50);
  Counter done;
  WorkerPool pool(options);
  const int bursts = base::testing::StressCount(200);
  for (int b = 0; b < bursts; b++) {
    for (int i = 0; i < 8; i++) ASSERT_TRUE(pool.Submit([&] { done.Add(); }));
    done.WaitFor(8 * (b + 1));
  }
}

TEST(WorkerPoolTest, DestructionWhileAThreadSpins) {
  WorkerPool::Options options;
  options.spin = std::chrono::seconds(5);
  for (int i = 0; i < 10; i++) {
    base::Notification ran;
    WorkerPool pool(options);
    ASSERT_TRUE(pool.Submit([&] { ran.Notify(); }));
    ASSERT_TRUE(ran.WaitForNotificationWithTimeout(kGateBound));
  }  // each pool ends while its thread is looking for the next job
}

}  // namespace
}  // namespace dbplugin
