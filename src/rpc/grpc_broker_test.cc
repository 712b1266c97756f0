/*
 * Drives a GRPCBroker through a hand-fed endpoint in place of a gRPC stream. The fixture runs the
 * broker's Run on its own thread; what a test pushes is taken there by Recv and later claimed by
 * Dial, while what Accept announces is recorded by Send. The two sides are asynchronous, so a test
 * that needs a message handled calls WaitDrained first, and one that reads an announcement made on
 * another thread calls WaitSent.
 */
#include "rpc/grpc_broker.h"

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/testing/stress.h"
#include "base/testing/threads.h"
#include "base/thread_annotations.h"
#include "net/testing/temp_dir.h"
#include "rpc/health_service.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

// An endpoint the test feeds by hand: Recv returns what Push added; Send records.
// Thread-safe.
class FakeStreamer : public Streamer {
 public:
  base::Status Send(const plugin::ConnInfo& info) override {
    base::MutexLock lock(&mu_);
    if (closed_) return ErrBrokerClosed();
    sent_.push_back(info);
    cv_.SignalAll();
    return base::OkStatus();
  }
  base::Result<plugin::ConnInfo> Recv() override {
    base::MutexLock lock(&mu_);
    // The receive loop comes back for the next message only once it has handled the last one.
    ++waiting_;
    // WaitDrained waits for waiting_ to leave 0, so this rise has to be signalled as well as the
    // taking of a message.
    cv_.SignalAll();
    while (!closed_ && inbox_.empty()) cv_.Wait(&mu_);
    // Falls under the same lock as the pop. With one message pushed, inbox_ goes from 1 to 0
    // together with waiting_, so WaitDrained keeps waiting until Run has handled the message and
    // calls Recv again.
    --waiting_;
    if (closed_) return ErrBrokerClosed();
    plugin::ConnInfo info = inbox_.front();
    inbox_.pop_front();
    cv_.SignalAll();
    return info;
  }
  void Close() override {
    base::MutexLock lock(&mu_);
    closed_ = true;
    cv_.SignalAll();
  }
  void Push(const plugin::ConnInfo& info) {
    base::MutexLock lock(&mu_);
    inbox_.push_back(info);
    cv_.SignalAll();
  }
  // Waits until Run has taken and handled everything pushed.
  void WaitDrained() {
    base::MutexLock lock(&mu_);
    while (!inbox_.empty() || waiting_ == 0) cv_.Wait(&mu_);
  }
  void WaitSent(size_t n) {
    base::MutexLock lock(&mu_);
    while (sent_.size() < n) cv_.Wait(&mu_);
  }
  std::vector<plugin::ConnInfo> Sent() {
    base::MutexLock lock(&mu_);
    return sent_;
  }

 private:
  base::Mutex mu_;
  // Shared by waiters on different conditions (Recv, WaitDrained, WaitSent), hence SignalAll:
  // waking a single thread could pick one whose condition still fails.
  base::CondVar cv_;
  bool closed_ GUARDED_BY(mu_) = false;
  int waiting_ GUARDED_BY(mu_) = 0;  // Recv calls waiting for a message
  std::deque<plugin::ConnInfo> inbox_ GUARDED_BY(mu_);
  std::vector<plugin::ConnInfo> sent_ GUARDED_BY(mu_);
};

plugin::ConnInfo Announcement(uint32_t id, const std::string& network, const std::string& address) {
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network(network);
  info.set_address(address);
  return info;
}

class BrokerTest : public ::testing::Test {
 protected:
  // Short enough that no test waits long; expiry tests wait on it deliberately.
  static constexpr std::chrono::milliseconds kTimeout{200};

  void SetUp() override { Start(kTimeout); }
  void TearDown() override { Stop(); }

  // Can restart with another timeout, but only after Stop: assigning to run_ while it holds a
  // joinable thread would terminate the process.
  void Start(std::chrono::milliseconds timeout) {
    net::UnixSocketConfig config;
    config.socket_dir = dir_.path();
    streamer_ = std::make_shared<FakeStreamer>();
    broker_ = std::make_unique<GRPCBroker>(streamer_, nullptr, config, nullptr, timeout);
    run_ = std::thread([this] { broker_->Run(); });
  }
  // Close comes before the join because Run stays in Recv until the endpoint closes. Some tests
  // have closed the broker themselves, so a second Close has to succeed too.
  void Stop() {
    EXPECT_TRUE(broker_->Close().ok());
    run_.join();
  }

  // Declared first and so destroyed last, after the broker whose sockets live in it.
  net::testing::TempDir dir_;
  std::shared_ptr<FakeStreamer> streamer_ = std::make_shared<FakeStreamer>();
  std::unique_ptr<GRPCBroker> broker_;
  std::thread run_;
};

TEST_F(BrokerTest, NextIdCountsFromOne) {
  EXPECT_EQ(broker_->NextId(), 1u);
  EXPECT_EQ(broker_->NextId(), 2u);
}

TEST_F(BrokerTest, DialWithoutAnnouncementTimesOut) {
  auto dialled = broker_->Dial(3);
  ASSERT_FALSE(dialled.ok());
  EXPECT_EQ(dialled.error().text(), "timeout waiting for connection info");
}

// Nothing listens at either path, so a successful Dial shows only that the announcement was
// claimed. Draining first makes sure the second message arrived while the first was still
// unclaimed.
TEST_F(BrokerTest, DialTakesTheFirstAnnouncement) {
  streamer_->Push(Announcement(4, "unix", dir_.path() + "/first"));
  streamer_->Push(Announcement(4, "unix", dir_.path() + "/second"));
  streamer_->WaitDrained();
  auto dialled = broker_->Dial(4);
  ASSERT_TRUE(dialled.ok()) << dialled.error().text();
  // The second announcement was dropped, not queued for a later dial.
  auto again = broker_->Dial(4);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text(), "timeout waiting for connection info");
}

TEST_F(BrokerTest, UnclaimedAnnouncementExpires) {
  // Long enough that the announcement is still there when the test first looks, however slow
  // the machine; the expiry itself is then waited for.
  Stop();
  Start(std::chrono::milliseconds(1500));
  streamer_->Push(Announcement(5, "unix", "/nowhere"));
  streamer_->WaitDrained();
  ASSERT_EQ(broker_->PendingAnnouncementsForTesting(), 1u);
  for (auto until = std::chrono::steady_clock::now() + 30s;
       broker_->PendingAnnouncementsForTesting() != 0 &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(broker_->PendingAnnouncementsForTesting(), 0u);
  // With the old announcement gone, this waits another full 1.5 seconds for a new one before it
  // fails.
  auto dialled = broker_->Dial(5);
  ASSERT_FALSE(dialled.ok());
  EXPECT_EQ(dialled.error().text(), "timeout waiting for connection info");
}

TEST_F(BrokerTest, AnnouncementsWaitingToExpireHoldNoThreadOfTheirOwn) {
  // Long enough that none expires while the test counts.
  Stop();
  Start(std::chrono::seconds(60));
  // Taken after Start, so the Run thread is already in the count.
  const int threads = base::testing::ThreadCount();
  const int announcements = base::testing::StressCount(20000);
  for (int i = 0; i < announcements; ++i) {
    // The ids differ, from 1000 up, because a second announcement for a waiting id is dropped and
    // would make the count below fall short.
    streamer_->Push(Announcement(1000 + i, "unix", "/nowhere"));
  }
  streamer_->WaitDrained();
  EXPECT_EQ(broker_->PendingAnnouncementsForTesting(), static_cast<size_t>(announcements));
  // The slack of 2 is fixed, so one thread for each announcement would exceed it from the third
  // on.
  EXPECT_LE(base::testing::ThreadCount(), threads + 2);
}

TEST_F(BrokerTest, UnknownNetwork) {
  streamer_->Push(Announcement(6, "pipe", "somewhere"));
  auto dialled = broker_->Dial(6);
  ASSERT_FALSE(dialled.ok());
  EXPECT_EQ(dialled.error().text(), "Unknown address type: somewhere");
}

TEST_F(BrokerTest, KnocksDoNotSatisfyDials) {
  plugin::ConnInfo knock = Announcement(7, "", "");
  knock.mutable_knock()->set_knock(true);
  streamer_->Push(knock);
  streamer_->WaitDrained();
  EXPECT_FALSE(broker_->Dial(7).ok());
}

TEST_F(BrokerTest, AcceptAnnouncesAFreshSocket) {
  auto accepted = broker_->Accept(8);
  ASSERT_TRUE(accepted.ok()) << accepted.error().text();
  std::vector<plugin::ConnInfo> sent = streamer_->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].service_id(), 8u);
  EXPECT_EQ(sent[0].network(), "unix");
  EXPECT_EQ(sent[0].address(), (*accepted)->Address());
  EXPECT_FALSE(sent[0].has_knock());
  struct stat st;
  ASSERT_EQ(::stat(sent[0].address().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_TRUE((*accepted)->Close().ok());
  EXPECT_NE(::stat(sent[0].address().c_str(), &st), 0);
}

TEST_F(BrokerTest, AcceptAndServeServesUntilTheBrokerCloses) {
  // Declared before the future, whose destructor waits for the serving thread, so the service
  // outlives its use there.
  HealthService health;
  auto served = std::async(std::launch::async, [&] {
    broker_->AcceptAndServe(9, [&](const GRPCServerOptions&) {
      grpc::ServerBuilder builder;
      builder.RegisterService(&health);
      return builder.BuildAndStart();
    });
  });
  // Without this wait Sent()[0] could index an empty vector, as the announcement is made on the
  // other thread.
  streamer_->WaitSent(1);
  // The host connects to the announced socket and is served.
  auto channel = grpc::CreateChannel("unix:" + streamer_->Sent()[0].address(),
                                     grpc::InsecureChannelCredentials());
  auto stub = grpc::health::v1::Health::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + 30s);
  grpc::health::v1::HealthCheckRequest request;
  grpc::health::v1::HealthCheckResponse response;
  ASSERT_TRUE(stub->Check(&context, request, &response).ok());
  EXPECT_EQ(response.status(), grpc::health::v1::HealthCheckResponse::SERVING);
  // Closing the broker is what makes the blocking AcceptAndServe return, and the socket file has
  // to be gone by then.
  EXPECT_TRUE(broker_->Close().ok());
  EXPECT_EQ(served.wait_for(30s), std::future_status::ready);
  struct stat st;
  EXPECT_NE(::stat(streamer_->Sent()[0].address().c_str(), &st), 0);
}

TEST_F(BrokerTest, ClosedEndpointFailsAccept) {
  EXPECT_TRUE(broker_->Close().ok());
  auto accepted = broker_->Accept(10);
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.error().text(), "broker closed");
}

}  // namespace
}  // namespace rpc
