/*
 * Drives a Mutex and CondVar through Counter, a guarded integer, and probes ReleasableMutexLock
 * from other threads. Add raises the count and wakes the waiters under the lock, and both waits
 * recheck the count in a loop, so a spurious wakeup does no harm.
 */
#include "base/mutex.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/stress.h"

namespace base {
namespace {

class Counter {
 public:
  void Add() EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    AddLocked();
  }
  int Wait(int at_least) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    while (n_ < at_least) cv_.Wait(&mu_);
    return n_;
  }
  bool WaitFor(int at_least, std::chrono::milliseconds timeout) EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    // Fixed once before the loop, so repeated wakeups cannot stretch the total wait.
    const auto deadline = CondVar::Clock::now() + timeout;
    while (n_ < at_least) {
      // An Add may land just as the deadline passes, so the count, read with the lock held again,
      // decides the result.
      if (!cv_.WaitUntil(&mu_, deadline)) return n_ >= at_least;
    }
    return true;
  }

 private:
  void AddLocked() REQUIRES(mu_) {
    n_++;
    cv_.SignalAll();
  }

  Mutex mu_;
  CondVar cv_;
  int n_ GUARDED_BY(mu_) = 0;
};

TEST(MutexTest, GuardedCounterAcrossThreads) {
  Counter c;
  std::vector<std::thread> threads;
  const int adds = base::testing::StressCount(1000);
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < adds; j++) c.Add();
    });
  }
  EXPECT_EQ(c.Wait(4 * adds), 4 * adds);
  for (auto& t : threads) t.join();
}

TEST(MutexTest, TimedWaitReportsTheTimeout) {
  Counter c;
  EXPECT_FALSE(c.WaitFor(1, std::chrono::milliseconds(1)));
  c.Add();
  EXPECT_TRUE(c.WaitFor(1, std::chrono::milliseconds(0)));
}

// A released lock is free for others before its scope ends.
TEST(MutexTest, ReleasableLockFreesTheMutexEarly) {
  Mutex mu;
  ReleasableMutexLock lock(&mu);
  bool taken_while_held = false;
  // Probes from another thread because try_lock on a std::mutex the calling thread already owns is
  // undefined behaviour.
  std::thread([&] {
    if (mu.TryLock()) {
      taken_while_held = true;
      mu.Unlock();
    }
  }).join();
  EXPECT_FALSE(taken_while_held);
  lock.Release();
  bool taken_after_release = false;
  std::thread([&] {
    if (mu.TryLock()) {
      taken_after_release = true;
      mu.Unlock();
    }
  }).join();
  EXPECT_TRUE(taken_after_release);
}

}  // namespace
}  // namespace base
