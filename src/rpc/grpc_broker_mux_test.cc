/*
 * Tests the two knock functions without a network or a running broker. RecordingStreamer captures
 * what would go to the host, and KnockMuxer stands in for the multiplexer with a preset outcome.
 * Each test plays the broker's receive loop itself by offering messages straight to a BrokerEntry,
 * then checks the returned status and the recorded messages.
 */
#include "rpc/grpc_broker_mux.h"

#include <deque>
#include <future>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace rpc {
namespace {

using namespace std::chrono_literals;

// An upper limit for waits that should end much sooner; it is reached only when something is
// broken.
constexpr auto kBound = 30s;

// A streamer that keeps what is sent and can be told to fail. Thread-safe.
class RecordingStreamer : public Streamer {
 public:
  base::Status Send(const plugin::ConnInfo& info) override {
    base::MutexLock lock(&mu_);
    // Checked before recording, so a failed send leaves nothing in sent_.
    if (fail_) return base::Error::New("broker closed");
    sent_.push_back(info);
    cv_.SignalAll();
    return base::OkStatus();
  }
  // The knock functions take their input from the entry, so this streamer has nothing to deliver.
  base::Result<plugin::ConnInfo> Recv() override { return base::Error::New("broker closed"); }
  void Close() override {}

  void FailSends() {
    base::MutexLock lock(&mu_);
    fail_ = true;
  }
  // The `n`th message sent, waiting for it.
  std::optional<plugin::ConnInfo> Sent(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    base::MutexLock lock(&mu_);
    // The index counts from zero: Sent(1) waits until two messages are stored.
    while (sent_.size() <= n) {
      if (!cv_.WaitUntil(&mu_, deadline) && sent_.size() <= n) return std::nullopt;
    }
    return sent_[n];
  }

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  std::vector<plugin::ConnInfo> sent_ GUARDED_BY(mu_);
  bool fail_ GUARDED_BY(mu_) = false;
};

// A muxer that records knocks and answers AcceptKnock with a chosen outcome.
class KnockMuxer : public mux::GRPCMuxer {
 public:
  base::Status AcceptKnock(uint32_t id) override {
    knocked.push_back(id);
    return outcome;
  }
  base::Status Close() override { return base::OkStatus(); }
  base::Result<base::UniqueFd> Dial() override { return base::Error::New("no session"); }
  bool Enabled() const override { return true; }
  base::Result<mux::ListenerPtr> Listener(uint32_t, std::shared_ptr<base::Notification>) override {
    return base::Error::New("no session");
  }

  // Plain fields without a lock. The tests order access to them through the streamer's and the
  // entry's mutexes and by waiting for the listening call to end.
  std::vector<uint32_t> knocked;
  base::Status outcome;
};

plugin::ConnInfo Message(uint32_t id, bool has_knock, bool knock, bool ack,
                         const std::string& error = "") {
  plugin::ConnInfo info;
  info.set_service_id(id);
  // mutable_knock() creates the record, so it must not be touched when has_knock is false; the
  // other flags are then ignored.
  if (has_knock) {
    info.mutable_knock()->set_knock(knock);
    info.mutable_knock()->set_ack(ack);
    info.mutable_knock()->set_error(error);
  }
  return info;
}

TEST(ListenForKnocksTest, EachKnockRoutesTheNextStreamAndIsAcknowledgedWithTheOutcome) {
  RecordingStreamer streamer;
  KnockMuxer muxer;
  BrokerEntry entry;
  // Runs on its own thread because ListenForKnocks returns only on done or failure, while the test
  // has to feed it step by step.
  auto listening =
      std::async(std::launch::async, [&] { return ListenForKnocks(streamer, muxer, entry, 7); });

  entry.Offer(Message(7, true, true, false));
  auto first = streamer.Sent(0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->service_id(), 7u);
  EXPECT_TRUE(first->knock().knock() && first->knock().ack());
  EXPECT_EQ(first->knock().error(), "");

  // Changed between knocks: the first acknowledgement has been seen, so the listener has finished
  // reading outcome and reads it again only after the next Offer.
  muxer.outcome = base::Error::New("no room");
  entry.Offer(Message(7, true, true, false));
  auto second = streamer.Sent(1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->knock().error(), "no room");

  // Done: knock listening ends without an error.
  entry.done->Notify();
  ASSERT_EQ(listening.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(listening.get().ok());
  // The refused knock counts too: a refusal from the muxer does not end listening, so 7 is
  // recorded twice. Reading the vector is in order here because get() has already returned.
  EXPECT_EQ(muxer.knocked, (std::vector<uint32_t>{7, 7}));
}

TEST(ListenForKnocksTest, BadKnocksAndFailedAcknowledgementsEndListening) {
  struct Case {
    plugin::ConnInfo knock;
    bool fail_send;
    std::string want;
  };
  // In turn: another id, no knock record, an acknowledgement where a request is due, and a valid
  // knock whose answer cannot be sent.
  const Case cases[] = {
      {Message(8, true, true, false), false,
       "knock received with wrong service ID; expected 7 but got 8"},
      {Message(7, false, false, false), false,
       "knock received for service ID 7 with incorrect values; knock=<nil>"},
      {Message(7, true, true, true, "x"), false,
       "knock received for service ID 7 with incorrect values; knock=&{Knock:true Ack:true "
       "Error:x}"},
      {Message(7, true, true, false), true,
       "error sending back knock acknowledgement: broker closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    RecordingStreamer streamer;
    if (c.fail_send) streamer.FailSends();
    KnockMuxer muxer;
    BrokerEntry entry;
    // The knock is in place before listening starts and each case ends in an error, so the call
    // returns without a second thread.
    entry.Offer(c.knock);
    base::Status st = ListenForKnocks(streamer, muxer, entry, 7);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().text(), c.want);
  }
}

TEST(KnockTest, SendsAKnockAndChecksTheAnswer) {
  struct Case {
    std::optional<plugin::ConnInfo> answer;
    std::string want;  // empty: success
  };
  // In turn: accepted, no answer, an answer for another id, no knock record, a request in place of
  // an acknowledgement, and a refusal with a reason.
  const Case cases[] = {
      {Message(5, true, true, true), ""},
      {std::nullopt, "timeout waiting for multiplexing knock handshake on id 5"},
      {Message(6, true, true, true),
       "handshake failed for multiplexing on id 5; got response for 6"},
      {Message(5, false, false, false),
       "handshake failed for multiplexing on id 5; expected knock and ack, but got <nil>"},
      {Message(5, true, true, false),
       "handshake failed for multiplexing on id 5; expected knock and ack, but got "
       "&{Knock:true Ack:false Error:}"},
      {Message(5, true, true, true, "no listener"), "failed to knock for id 5: no listener"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    RecordingStreamer streamer;
    BrokerEntry entry;
    if (c.answer) entry.Offer(*c.answer);
    // An answer offered beforehand is taken at once; only the case without one waits out its
    // limit, so that limit is a short 10 ms.
    base::Status st = Knock(streamer, entry, 5, c.answer ? kBound : 10ms);
    // The request is checked in every case, since it goes out before any answer is looked at.
    auto sent = streamer.Sent(0);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->service_id(), 5u);
    EXPECT_TRUE(sent->knock().knock());
    EXPECT_FALSE(sent->knock().ack());
    if (c.want.empty()) {
      EXPECT_TRUE(st.ok()) << st.error().text();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text(), c.want);
    }
  }
}

TEST(KnockTest, AFailedSendIsReturnedAsIs) {
  RecordingStreamer streamer;
  streamer.FailSends();
  BrokerEntry entry;
  // Nothing is offered to the entry: a failed send returns before the wait, so the long bound
  // costs no time. The text carries no prefix, unlike that of a failed acknowledgement.
  base::Status st = Knock(streamer, entry, 5, kBound);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text(), "broker closed");
}

}  // namespace
}  // namespace rpc
