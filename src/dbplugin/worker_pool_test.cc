#include "dbplugin/worker_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "dbplugin/test_event.h"

namespace dbplugin {
namespace {

// Counts arrivals and lets a waiter block until a number is reached.
class Counter {
 public:
  void Add() {
    std::lock_guard<std::mutex> l(mu_);
    n_++;
    cv_.notify_all();
  }
  void WaitFor(int n) {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

TEST(WorkerPoolTest, BlockedJobsDoNotStarveOthers) {
  WorkerPool pool;
  Event gate;
  Counter started;
  constexpr int kBlocked = 20;
  for (int i = 0; i < kBlocked; i++) {
    ASSERT_TRUE(pool.Submit([&] {
      started.Add();
      gate.Wait();
    }));
  }
  // Every blocked job is running at once: the pool grew a thread for each.
  started.WaitFor(kBlocked);
  EXPECT_GE(pool.ThreadCount(), static_cast<size_t>(kBlocked));
  Counter quick;
  ASSERT_TRUE(pool.Submit([&] { quick.Add(); }));
  quick.WaitFor(1);
  gate.Set();
}

TEST(WorkerPoolTest, LimitQueuesTheRest) {
  WorkerPool::Options options;
  options.min_threads = 0;
  options.max_threads = 2;
  WorkerPool pool(options);
  Event gate;
  Counter done;
  std::atomic<int> running{0}, peak{0};
  for (int i = 0; i < 10; i++) {
    ASSERT_TRUE(pool.Submit([&] {
      int now = ++running;
      int p = peak.load();
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      gate.Wait();
      --running;
      done.Add();
    }));
  }
  EXPECT_LE(pool.ThreadCount(), 2u);
  gate.Set();
  done.WaitFor(10);
  EXPECT_LE(peak.load(), 2);
}

TEST(WorkerPoolTest, SurplusIdleThreadsEnd) {
  WorkerPool::Options options;
  options.min_threads = 1;
  options.idle_timeout = std::chrono::milliseconds(1);
  WorkerPool pool(options);
  Event gate;
  Counter started;
  for (int i = 0; i < 4; i++) {
    ASSERT_TRUE(pool.Submit([&] {
      started.Add();
      gate.Wait();
    }));
  }
  started.WaitFor(4);
  gate.Set();
  while (pool.ThreadCount() > 1) std::this_thread::yield();
  EXPECT_EQ(pool.ThreadCount(), 1u);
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
