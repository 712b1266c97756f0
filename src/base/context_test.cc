/*
 * Exercises cancellation, deadlines and metadata through the public handles, with one thread
 * waiting while another cancels.
 */
#include "base/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(ContextTest, CancelReachesChildrenWaitersAndCallbacks) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, child_cancel] = Context::WithCancel(parent);
  std::atomic<int> calls{0};
  Context::Registration reg = child.OnCancel([&] { calls++; });
  // The thread may reach Wait() before or after the cancel; it returns in both cases, since the
  // flag is tested before sleeping.
  std::thread waiter([c = child] { c.Wait(); });
  EXPECT_FALSE(child.Done());
  cancel();
  waiter.join();
  EXPECT_TRUE(child.Done());
  ASSERT_TRUE(child.Err().has_value());
  EXPECT_TRUE(child.Err()->SameAs(ErrCanceled()));
  EXPECT_EQ(calls.load(), 1);
  cancel();  // a second cancel changes nothing
  EXPECT_EQ(calls.load(), 1);
}

TEST(ContextTest, DeadlineEndsWaitsAndReportsItself) {
  // Nothing calls `cancel`, so the clock alone ends Wait().
  auto [ctx, cancel] = Context::WithDeadline(Context::Background(),
                                             Context::Clock::now() + std::chrono::milliseconds(20));
  ctx.Wait();
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(ctx.Err()->SameAs(ErrDeadlineExceeded()));
  // Background() has no deadline, so reaching `until` ends this wait with false.
  EXPECT_FALSE(Context::Background().WaitUntil(Context::Clock::now()));
}

TEST(ContextTest, UnregisteredCallbackNeverRunsAndMetadataIsInherited) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  bool ran = false;
  {
    // The inner scope destroys the handle, and so removes the callback, before the cancel.
    Context::Registration r = ctx.OnCancel([&] { ran = true; });
  }
  Context md = Context::WithMetadata(ctx, {{"multiplex_id", "a"}});
  auto [grandchild, gc_cancel] = Context::WithCancel(md);
  cancel();
  EXPECT_FALSE(ran);
  // The cancel was made two levels up and passed through `md`.
  EXPECT_TRUE(grandchild.Done());
  ASSERT_NE(grandchild.metadata(), nullptr);
  EXPECT_EQ(grandchild.metadata()->count("multiplex_id"), 1u);
  EXPECT_EQ(Context::Background().metadata(), nullptr);
}

}  // namespace
}  // namespace base
