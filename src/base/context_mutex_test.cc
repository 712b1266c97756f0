#include "base/context_mutex.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/stress.h"

namespace base {
namespace {

using namespace std::chrono_literals;

// A generous bound for a result that must come; no test relies on it being short.
constexpr auto kEventually = 60s;

// True when `mu` is free now: it is taken and let go again.
bool IsFree(ContextMutex* mu) {
  if (!mu->TryLock()) return false;
  mu->Unlock();
  return true;
}

// True when `mu` is taken under `ctx` (and let go again), false when the wait gave up.
bool TakeUnder(ContextMutex* mu, const Context& ctx) {
  if (!mu->LockUntilDone(ctx)) return false;
  mu->Unlock();
  return true;
}

TEST(ContextMutexTest, FreeLockIsTakenAndRefusedWhileHeld) {
  ContextMutex mu;
  EXPECT_TRUE(TakeUnder(&mu, Context::Background()));
  {
    ContextMutexLock hold(&mu);
    EXPECT_FALSE(IsFree(&mu));
  }
  EXPECT_TRUE(IsFree(&mu));
}

TEST(ContextMutexTest, WaiterGivesUpWhenItsCallIsCancelled) {
  for (bool cancel_first : {true, false}) {
    SCOPED_TRACE(cancel_first ? "cancelled before the wait" : "cancelled while waiting");
    ContextMutex mu;
    ContextMutexLock hold(&mu);
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    if (cancel_first) cancel();
    auto waiter = std::async(std::launch::async, [&mu, ctx = ctx] { return TakeUnder(&mu, ctx); });
    cancel();
    ASSERT_EQ(waiter.wait_for(kEventually), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
  }
}

TEST(ContextMutexTest, DeadlineAloneEndsTheWait) {
  ContextMutex mu;
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(), Context::Clock::now() + 20ms);
  {
    ContextMutexLock hold(&mu);
    auto waiter = std::async(std::launch::async, [&mu, ctx = ctx] { return TakeUnder(&mu, ctx); });
    ASSERT_EQ(waiter.wait_for(kEventually), std::future_status::ready);
    EXPECT_FALSE(waiter.get());
    EXPECT_TRUE(ctx.Err()->SameAs(ErrDeadlineExceeded()));
  }
  EXPECT_TRUE(IsFree(&mu));  // the waiter that gave up holds nothing
}

TEST(ContextMutexTest, WaitersThatGiveUpDoNotStrandTheOthers) {
  // Waiters whose calls are cancelled beside waiters that wait however long it takes: once
  // the holder lets go, every patient waiter gets the lock in turn.
  const int rounds = testing::StressCount(50);
  for (int round = 0; round < rounds; round++) {
    ContextMutex mu;
    std::vector<std::future<bool>> patient;
    {
      ContextMutexLock hold(&mu);
      std::vector<std::function<void()>> cancels;
      std::vector<std::future<bool>> impatient;
      for (int i = 0; i < 4; i++) {
        auto [ctx, cancel] = Context::WithCancel(Context::Background());
        cancels.push_back(cancel);
        impatient.push_back(
            std::async(std::launch::async, [&mu, ctx = ctx] { return TakeUnder(&mu, ctx); }));
        patient.push_back(std::async(std::launch::async,
                                     [&mu] { return TakeUnder(&mu, Context::Background()); }));
      }
      for (auto& cancel : cancels) cancel();
      for (auto& f : impatient) ASSERT_EQ(f.wait_for(kEventually), std::future_status::ready);
    }
    for (auto& f : patient) {
      ASSERT_EQ(f.wait_for(kEventually), std::future_status::ready);
      EXPECT_TRUE(f.get());
    }
  }
}

class GuardedCount {
 public:
  void Add(const Context& ctx) {
    if (!mu_.LockUntilDone(ctx)) return;
    ContextMutexLock hold(&mu_, kAdoptLock);
    n_++;
  }
  int Get() {
    ContextMutexLock hold(&mu_);
    return n_;
  }

 private:
  ContextMutex mu_;
  int n_ GUARDED_BY(mu_) = 0;
};

TEST(ContextMutexTest, ExcludesAcrossThreads) {
  GuardedCount count;
  const int per_thread = testing::StressCount(20000);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < per_thread; j++) count.Add(Context::Background());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(count.Get(), 8 * per_thread);
}

}  // namespace
}  // namespace base
