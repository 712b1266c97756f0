/*
 * Exercises the hub's hand-off with no gRPC call and no pipe: a recording receiver takes the place
 * of a StreamStdio call and keeps what it is given. Tests that need a blocked Offer run it through
 * std::async, and two of them use a short timed wait to show that it has not returned. A receiver
 * is registered again with Ready before each further chunk.
 */
#include "rpc/grpc_stdio.h"

#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

// Records what it is given; never sends anything. Thread-safe.
class RecordingReceiver : public StdioHub::Receiver {
 public:
  void Deliver(StdioChunk chunk) override {
    base::MutexLock lock(&mu_);
    got_.push_back(std::move(chunk));
    cv_.SignalAll();
  }
  // Blocks until a chunk has been delivered, then removes and returns the oldest, so repeated
  // calls follow delivery order. A chunk that never comes shows as a hang, not as a failed
  // expectation.
  StdioChunk Next() {
    base::MutexLock lock(&mu_);
    while (got_.empty()) cv_.Wait(&mu_);
    StdioChunk c = std::move(got_.front());
    got_.erase(got_.begin());
    return c;
  }
  size_t Count() {
    base::MutexLock lock(&mu_);
    return got_.size();
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  std::vector<StdioChunk> got_ GUARDED_BY(mu_);
};

TEST(StdioHubTest, OfferWaitsForAReceiver) {
  StdioHub hub;
  auto offered = std::async(std::launch::async, [&] {
    return hub.Offer({plugin::StdioData::STDOUT, "one"});
  });
  // Nobody takes the chunk yet, so the copy task holds it.
  EXPECT_EQ(offered.wait_for(50ms), std::future_status::timeout);
  RecordingReceiver r;
  ASSERT_TRUE(hub.Ready(&r));
  EXPECT_TRUE(offered.get());
  StdioChunk c = r.Next();
  EXPECT_EQ(c.channel, plugin::StdioData::STDOUT);
  EXPECT_EQ(c.data, "one");
}

TEST(StdioHubTest, WaitingReceiverGetsTheNextChunkAtOnce) {
  StdioHub hub;
  RecordingReceiver r;
  ASSERT_TRUE(hub.Ready(&r));
  // Runs on the test thread: the registered receiver lets Offer return without waiting, and with
  // none the test would block here.
  EXPECT_TRUE(hub.Offer({plugin::StdioData::STDERR, "err"}));
  EXPECT_EQ(r.Next().channel, plugin::StdioData::STDERR);
}

TEST(StdioHubTest, FailedChunkGoesFirstToTheNextReceiver) {
  StdioHub hub;
  auto offered = std::async(std::launch::async, [&] {
    return hub.Offer({plugin::StdioData::STDOUT, "newer"});
  });
  // The async Offer may run before or after this call; the stashed chunk goes first either way.
  hub.Stash({plugin::StdioData::STDOUT, "failed"});
  RecordingReceiver r;
  ASSERT_TRUE(hub.Ready(&r));
  EXPECT_EQ(r.Next().data, "failed");
  ASSERT_TRUE(hub.Ready(&r));
  EXPECT_EQ(r.Next().data, "newer");
  EXPECT_TRUE(offered.get());
}

TEST(StdioHubTest, StashReachesAReceiverAlreadyWaiting) {
  StdioHub hub;
  RecordingReceiver r;
  ASSERT_TRUE(hub.Ready(&r));
  hub.Stash({plugin::StdioData::STDERR, "again"});
  EXPECT_EQ(r.Next().data, "again");
}

TEST(StdioHubTest, LeaveAndClose) {
  StdioHub hub;
  RecordingReceiver waiting, sending;
  ASSERT_TRUE(hub.Ready(&waiting));
  EXPECT_TRUE(hub.Leave(&waiting));   // was waiting: its call may end now
  EXPECT_FALSE(hub.Ready(&waiting));  // gone receivers are not registered again
  EXPECT_FALSE(hub.Leave(&sending));  // not waiting: a send may be on its way
  EXPECT_FALSE(hub.Ready(&sending));
  auto offered = std::async(std::launch::async, [&] {
    return hub.Offer({plugin::StdioData::STDOUT, "lost?"});
  });
  EXPECT_EQ(offered.wait_for(20ms), std::future_status::timeout);
  hub.Close();
  EXPECT_FALSE(offered.get());
  // Close dropped the pending chunk, and neither gone receiver was given it.
  EXPECT_EQ(waiting.Count() + sending.Count(), 0u);
}

}  // namespace
}  // namespace rpc
