// The server-role session against a peer that writes frames by hand: what the wire shows and
// how the session reacts to protocol violations.
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "yamux/errors.h"
#include "yamux/session.h"
#include "yamux/stream.h"
#include "yamux/testing/raw_peer.h"

namespace yamux {

class SessionTestPeer {
 public:
  static void SetNextStreamID(Session& s, uint32_t id) { s.next_stream_id_.store(id); }
  static size_t PendingTimers(Session& s) { return s.timers_->PendingForTesting(); }
};

namespace {

using testing::Frame;
using testing::kEventBound;
using testing::LogCapture;
using testing::RawPeer;

class RawPeerTest : public ::testing::Test {
 protected:
  Config Cfg() { return testing::TestConfig(log_); }
  void Start(const Config& c, int send_buffer = 0) {
    auto [a, b] = testing::SocketPair();
    ASSERT_GE(a, 0);
    if (send_buffer > 0) {
      ASSERT_EQ(0, ::setsockopt(a, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer));
    }
    auto s = Session::Server(a, &c);
    ASSERT_TRUE(s.ok()) << s.error().text();
    session_ = *s;
    peer_ = std::make_unique<RawPeer>(b);
  }
  void Start() { Start(Cfg()); }
  // The text of the error that ended the session (waits for the end).
  std::string EndError() {
    EXPECT_TRUE(session_->CloseChan().WaitForNotificationWithTimeout(kEventBound));
    auto err = session_->ShutdownError();
    return err ? err->text() : "";
  }
  // The text form of the next frame's header, or "none" when no frame came.
  std::string NextHeader() {
    std::optional<Frame> f = peer_->Read();
    return f ? f->hdr.String() : "none";
  }
  // True when the session answers a ping from the peer, i.e. is still up and in order.
  bool Alive(uint32_t id = 4242) {
    if (!peer_->Send(kTypePing, kFlagSYN, 0, id)) return false;
    std::optional<Frame> f = peer_->ReadType(kTypePing);
    return f && f->hdr.Flags() == kFlagACK && f->hdr.Length() == id;
  }
  // Opens stream `id` from the peer and accepts it on the session.
  std::shared_ptr<Stream> OpenFromPeer(uint32_t id) {
    EXPECT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSYN, id, 0));
    auto s = session_->AcceptStream();
    EXPECT_TRUE(s.ok());
    std::optional<Frame> ack = peer_->Read();
    EXPECT_TRUE(ack);
    if (ack) {
      EXPECT_EQ(kTypeWindowUpdate, ack->hdr.MsgType());
      EXPECT_EQ(kFlagACK, ack->hdr.Flags());
      EXPECT_EQ(id, ack->hdr.StreamID());
      EXPECT_EQ(0u, ack->hdr.Length());
    }
    return s.ok() ? *s : nullptr;
  }

  LogCapture log_;
  std::shared_ptr<Session> session_;
  std::unique_ptr<RawPeer> peer_;
};

TEST_F(RawPeerTest, BadHeaderEndsSession) {
  struct Case {
    uint8_t version, type;
    const char* error;
    const char* log;
  } cases[] = {
      {1, kTypePing, "invalid protocol version", "[ERR] yamux: Invalid protocol version: 1"},
      {0, 4, "invalid msg type", nullptr},
  };
  for (const Case& tc : cases) {
    Start();
    Header h = Header::Encode(tc.type, 0, 0, 0);
    std::string raw(reinterpret_cast<const char*>(h.data()), kHeaderSize);
    raw[0] = static_cast<char>(tc.version);
    ASSERT_TRUE(peer_->SendRaw(raw));
    EXPECT_EQ(tc.error, EndError());
    if (tc.log) {
      EXPECT_TRUE(log_.Has(tc.log));
    }
    EXPECT_TRUE(peer_->WaitEOF());
  }
}

TEST_F(RawPeerTest, FramesForUnknownStreamsAreSkipped) {
  Start();
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 99, 100, std::string(100, 'z')));
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, 0, 77, 3));
  ASSERT_TRUE(peer_->Send(kTypeData, kFlagFIN, 55, 0));
  EXPECT_TRUE(Alive(5));
  EXPECT_TRUE(log_.Has("[WARN] yamux: Discarding data for stream: 99"));
  EXPECT_TRUE(log_.Has(
      "[WARN] yamux: frame for missing stream: Vsn:0 Type:1 Flags:0 StreamID:77 Length:3"));
  EXPECT_TRUE(log_.Has(
      "[WARN] yamux: frame for missing stream: Vsn:0 Type:0 Flags:4 StreamID:55 Length:0"));
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(RawPeerTest, FullBacklogResetsStreamAndKeepsSession) {
  Start();
  for (uint32_t i = 0; i < 257; i++) {
    ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSYN, 2 * i + 1, 0));
  }
  std::optional<Frame> f = peer_->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(kTypeWindowUpdate, f->hdr.MsgType());
  EXPECT_EQ(kFlagRST, f->hdr.Flags());
  EXPECT_EQ(513u, f->hdr.StreamID());
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(log_.Has("[WARN] yamux: backlog exceeded, forcing connection reset"));
  EXPECT_EQ(256, session_->NumStreamsForTesting());
  auto s = session_->AcceptStream();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(1u, (*s)->StreamID());
}

TEST_F(RawPeerTest, WindowUpdateOnlyOnceHalfTheWindowIsRead) {
  Start();
  auto s = OpenFromPeer(1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 200000, std::string(200000, 'd')));
  std::string buf(100000, '\0');
  size_t got = 0;
  while (got < 100000) {
    IoResult r = s->Read({buf.data() + got, 100000 - got});
    ASSERT_TRUE(r.status.ok());
    got += r.n;
  }
  // A window update would have been written before Read returned; the ping reply comes first.
  ASSERT_TRUE(peer_->Send(kTypePing, kFlagSYN, 0, 8));
  std::optional<Frame> f = peer_->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ(kTypePing, f->hdr.MsgType()) << f->hdr.String();
  while (got < 200000) {
    IoResult r = s->Read({buf.data(), std::min<size_t>(buf.size(), 200000 - got)});
    ASSERT_TRUE(r.status.ok());
    got += r.n;
  }
  EXPECT_EQ("Vsn:0 Type:1 Flags:0 StreamID:1 Length:200000", NextHeader());
}

TEST_F(RawPeerTest, ViolationsOnAStreamSendGoAwayAndEndSession) {
  struct Case {
    const char* name;
    std::vector<Header> frames;  // after stream 1 is open
    const char* error;
    const char* log;
  } cases[] = {
      {"duplicate SYN",
       {Header::Encode(kTypeWindowUpdate, kFlagSYN, 1, 0)},
       "duplicate stream initiated",
       "[ERR] yamux: duplicate stream declared"},
      {"window overrun (the header is enough)",
       {Header::Encode(kTypeData, 0, 1, 262145)},
       "recv window exceeded",
       "[ERR] yamux: receive window exceeded (stream: 1, remain: 262144, recv: 262145)"},
      {"second FIN",
       {Header::Encode(kTypeWindowUpdate, kFlagFIN, 1, 0),
        Header::Encode(kTypeWindowUpdate, kFlagFIN, 1, 0)},
       "unexpected flag",
       "[ERR] yamux: unexpected FIN flag in state 5"},
      {"window update past 2^32-1 (it would wrap the window to 0)",
       {Header::Encode(kTypeWindowUpdate, 0, 1, 4294967295u - 262144u + 1u)},
       "send window overflow",
       "[ERR] yamux: send window overflow (stream: 1, window: 262144, increment: 4294705152)"},
  };
  for (const Case& tc : cases) {
    Start();
    OpenFromPeer(1);
    for (const Header& h : tc.frames) {
      ASSERT_TRUE(
          peer_->SendRaw(std::string(reinterpret_cast<const char*>(h.data()), kHeaderSize)));
    }
    std::optional<Frame> f = peer_->ReadType(kTypeGoAway);
    ASSERT_TRUE(f) << tc.name;
    EXPECT_EQ("Vsn:0 Type:3 Flags:0 StreamID:0 Length:1", f->hdr.String()) << tc.name;
    EXPECT_EQ(tc.error, EndError()) << tc.name;
    EXPECT_TRUE(log_.Has(tc.log)) << tc.name;
  }
}

TEST_F(RawPeerTest, WindowCreditIsNotLostWhileTheSendQueueIsFull) {
  // A peer that reads nothing for a while: the socket fills, then the send queue, with frames
  // whose writers gave up waiting (they are still written later).
  Config c = Cfg();
  c.connection_write_timeout = std::chrono::milliseconds(20);
  Start(c, /*send_buffer=*/4096);
  auto bridged = OpenFromPeer(1);
  ASSERT_TRUE(bridged);
  bridged->SetDataSink([](std::string_view data) { return data.size(); });
  constexpr int kWriters = 80;
  std::vector<std::shared_ptr<Stream>> writers;
  for (int i = 0; i < kWriters; ++i) writers.push_back(OpenFromPeer(3 + 2 * i));
  std::vector<std::thread> threads;
  const std::string chunk = testing::Pattern(16384, 1);
  for (auto& w : writers) threads.emplace_back([&, w] { (void)w->Write(chunk); });
  for (auto& t : threads) t.join();

  // The receive thread returns the window of what the sink took while nothing can be queued.
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 200000, testing::Pattern(200000, 2)));

  // Once the peer reads again, the update comes: the stream's credit was not lost.
  bool updated = false;
  while (!updated) {
    std::optional<Frame> f = peer_->Read();
    ASSERT_TRUE(f) << "no window update for stream 1";
    updated = f->hdr.MsgType() == kTypeWindowUpdate && f->hdr.StreamID() == 1 &&
              f->hdr.Length() >= 131072;
  }
}

TEST_F(RawPeerTest, ResetFromPeerFailsReadsAndWrites) {
  Start();
  auto s = OpenFromPeer(1);
  ASSERT_TRUE(s);
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagRST, 1, 0));
  ASSERT_TRUE(s->WaitReadable(Clock::now() + kEventBound).ok());
  char c;
  EXPECT_TRUE(s->Read({&c, 1}).status.error().Is(ErrConnectionReset()));
  EXPECT_TRUE(s->Write("x").status.error().Is(ErrConnectionReset()));
  EXPECT_EQ(Stream::kReset, s->GetState());
  EXPECT_EQ(0, session_->NumStreamsForTesting());
  EXPECT_TRUE(Alive());
}

TEST_F(RawPeerTest, GoAwayReceivedByCode) {
  struct Case {
    uint32_t code;
    const char* error;  // null: session stays up
    const char* log;
  } cases[] = {
      {0, nullptr, nullptr},
      {1, "yamux protocol error", "[ERR] yamux: received protocol error go away"},
      {2, "remote yamux internal error", "[ERR] yamux: received internal error go away"},
      {7, "unexpected go away received", "[ERR] yamux: received unexpected go away"},
  };
  for (const Case& tc : cases) {
    Start();
    auto existing = OpenFromPeer(1);
    ASSERT_TRUE(peer_->Send(kTypeGoAway, 0, 0, tc.code));
    if (tc.error == nullptr) {
      EXPECT_TRUE(Alive());
      auto opened = session_->OpenStream();
      ASSERT_FALSE(opened.ok());
      EXPECT_TRUE(opened.error().Is(ErrRemoteGoAway()));
      EXPECT_EQ("remote end is not accepting connections", opened.error().text());
      EXPECT_EQ(5u, existing->Write("still").n);
      std::optional<Frame> data = peer_->ReadType(kTypeData);
      ASSERT_TRUE(data);
      EXPECT_EQ("still", data->payload);
    } else {
      EXPECT_EQ(tc.error, EndError());
      EXPECT_TRUE(log_.Has(tc.log));
    }
  }
}

TEST_F(RawPeerTest, GoAwaySentRefusesLaterStreams) {
  Start();
  ASSERT_TRUE(session_->GoAway().ok());
  EXPECT_EQ("Vsn:0 Type:3 Flags:0 StreamID:0 Length:0", NextHeader());
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagSYN, 3, 0));
  EXPECT_EQ("Vsn:0 Type:1 Flags:8 StreamID:3 Length:0", NextHeader());
  EXPECT_TRUE(Alive());
  EXPECT_EQ(0, session_->NumStreamsForTesting());
}

TEST_F(RawPeerTest, CloseWithoutPeerFinResetsAfterCloseTimeout) {
  Config c = Cfg();
  c.stream_close_timeout = std::chrono::milliseconds(5);
  Start(c);
  auto s = OpenFromPeer(1);
  ASSERT_TRUE(s->Close().ok());
  // FIN first, unless the machine stalled past the time-out before it was queued.
  std::vector<std::string> frames = {NextHeader(), NextHeader()};
  std::sort(frames.begin(), frames.end());
  EXPECT_EQ((std::vector<std::string>{"Vsn:0 Type:1 Flags:4 StreamID:1 Length:0",
                                      "Vsn:0 Type:1 Flags:8 StreamID:1 Length:0"}),
            frames);
  EXPECT_EQ(Stream::kClosed, s->GetState());
  EXPECT_EQ(0, session_->NumStreamsForTesting());
}

TEST_F(RawPeerTest, CloseAfterPeerFinRemovesStreamAtOnce) {
  Config c = Cfg();
  c.stream_close_timeout = std::chrono::hours(1);
  Start(c);
  auto s = OpenFromPeer(1);
  ASSERT_TRUE(peer_->Send(kTypeData, kFlagFIN, 1, 3, "abc"));
  std::string buf(10, '\0');
  IoResult r = s->Read({buf.data(), buf.size()});
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ("abc", buf.substr(0, r.n));
  EXPECT_TRUE(s->Read({buf.data(), buf.size()}).status.error().SameAs(base::ErrEOF()));
  ASSERT_TRUE(s->Close().ok());
  EXPECT_EQ(0, session_->NumStreamsForTesting());
  EXPECT_EQ(Stream::kClosed, s->GetState());
  EXPECT_EQ("Vsn:0 Type:1 Flags:4 StreamID:1 Length:0", NextHeader());
}

TEST_F(RawPeerTest, UnacknowledgedOpenEndsSession) {
  Config c = Cfg();
  c.stream_open_timeout = std::chrono::milliseconds(5);
  Start(c);
  // The time-out may even fire before the SYN is written; either way the session ends.
  auto s = session_->OpenStream();
  if (s.ok()) {
    EXPECT_EQ("Vsn:0 Type:1 Flags:1 StreamID:2 Length:0", NextHeader());
  }
  EXPECT_EQ("session shutdown", EndError());
  EXPECT_TRUE(log_.Has(
      "[ERR] yamux: aborted stream open (destination=yamux:remote): i/o deadline reached"));
}

TEST_F(RawPeerTest, AcknowledgedOpenCancelsOpenTimeout) {
  Config c = Cfg();
  c.stream_open_timeout = std::chrono::hours(1);
  Start(c);
  auto s = session_->OpenStream();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(1u, SessionTestPeer::PendingTimers(*session_));
  ASSERT_TRUE(peer_->Read());
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagACK, 2, 0));
  ASSERT_TRUE(Alive());  // the ACK has been handled
  EXPECT_EQ(Stream::kEstablished, (*s)->GetState());
  EXPECT_EQ(0u, SessionTestPeer::PendingTimers(*session_));
}

TEST_F(RawPeerTest, SynSemaphoreHoldsOpensUntilAcknowledged) {
  Config c = Cfg();
  c.accept_backlog = 2;
  Start(c);
  ASSERT_TRUE(session_->OpenStream().ok());
  ASSERT_TRUE(session_->OpenStream().ok());
  std::atomic<bool> third_done{false};
  std::thread third([&] {
    EXPECT_TRUE(session_->OpenStream().ok());
    third_done = true;
  });
  ASSERT_TRUE(peer_->Read());
  ASSERT_TRUE(peer_->Read());
  EXPECT_TRUE(Alive(1));  // nothing but the ping reply may come before an ACK
  EXPECT_FALSE(third_done.load());
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagACK, 2, 0));
  EXPECT_EQ("Vsn:0 Type:1 Flags:1 StreamID:6 Length:0", NextHeader());
  third.join();
  // A repeated ACK gives back no slot that another open holds.
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagACK, 2, 0));
  EXPECT_TRUE(
      log_.WaitFor("[ERR] yamux: established stream without inflight SYN (no tracking entry)"));
}

TEST_F(RawPeerTest, KeepAliveFailureEndsSession) {
  Config c = Cfg();
  c.enable_keep_alive = true;
  c.keep_alive_interval = std::chrono::milliseconds(1);
  c.connection_write_timeout = std::chrono::milliseconds(20);
  Start(c);
  std::optional<Frame> f = peer_->ReadType(kTypePing);
  ASSERT_TRUE(f);
  EXPECT_EQ(kFlagSYN, f->hdr.Flags());
  EXPECT_EQ(0u, f->hdr.StreamID());
  EXPECT_EQ("keepalive timeout", EndError());
  // The ping either got no reply in time or, on a stalled machine, was not even written in time.
  EXPECT_TRUE(log_.Has("[ERR] yamux: keepalive failed: i/o deadline reached") ||
              log_.Has("[ERR] yamux: keepalive failed: connection write timeout"));
}

TEST_F(RawPeerTest, AnsweredKeepAlivesKeepSession) {
  Config c = Cfg();
  c.enable_keep_alive = true;
  c.keep_alive_interval = std::chrono::milliseconds(1);
  Start(c);
  for (uint32_t want = 0; want < 3; want++) {
    std::optional<Frame> f = peer_->ReadType(kTypePing);
    ASSERT_TRUE(f);
    EXPECT_EQ(want, f->hdr.Length());
    ASSERT_TRUE(peer_->Send(kTypePing, kFlagACK, 0, f->hdr.Length()));
  }
  EXPECT_FALSE(session_->IsClosed());
}

TEST_F(RawPeerTest, OpenFailsWhenIdsAreExhausted) {
  Start();
  SessionTestPeer::SetNextStreamID(*session_, 4294967294u);
  for (int i = 0; i < 3; i++) {  // the semaphore slot is given back each time
    auto s = session_->OpenStream();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ("streams exhausted", s.error().text());
  }
  SessionTestPeer::SetNextStreamID(*session_, 4294967292u);
  auto s = session_->OpenStream();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(4294967292u, (*s)->StreamID());
  EXPECT_TRUE(session_->OpenStream().error().Is(ErrStreamsExhausted()));
}

TEST_F(RawPeerTest, WriteDeadlineWhileWindowIsUsedUp) {
  Start();
  auto s = OpenFromPeer(1);
  std::thread drain([&] {
    size_t got = 0;
    while (got < 262144) {
      std::optional<Frame> f = peer_->ReadType(kTypeData);
      if (!f) return;
      got += f->payload.size();
    }
  });
  ASSERT_TRUE(s->SetWriteDeadline(Clock::now() + std::chrono::milliseconds(5)).ok());
  IoResult r = s->Write(std::string(262145, 'w'));
  drain.join();
  EXPECT_EQ(262144u, r.n);
  ASSERT_FALSE(r.status.ok());
  EXPECT_TRUE(r.status.error().Is(ErrTimeout()));
  EXPECT_EQ("i/o deadline reached", r.status.error().text());
}

TEST_F(RawPeerTest, TimedOutWriteStillSendsWholeFramesInOrder) {
  Config c = Cfg();
  // Long enough for the streams' ACKs to go out on a slow machine; the writes below cannot
  // finish in any time, since nothing reads until they have given up.
  c.connection_write_timeout = std::chrono::milliseconds(250);
  // A socket that holds far less than the frame, so the frame is still being written when
  // its writer gives up.
  Start(c, 4096);
  auto big_stream = OpenFromPeer(1);
  auto small_stream = OpenFromPeer(3);
  std::string body = testing::Pattern(262144, 1);
  const std::string original = body;
  IoResult big;
  std::thread writer([&] {
    big = big_stream->Write(body);
    body.assign(body.size(), '#');  // the caller's buffer is free again
  });
  ASSERT_TRUE(peer_->WaitInput());  // the frame has begun
  // Frames that come up meanwhile wait for it: a ping reply and another stream's data.
  ASSERT_TRUE(peer_->Send(kTypePing, kFlagSYN, 0, 9));
  IoResult small = small_stream->Write("after");
  writer.join();
  for (const IoResult* r : {&big, &small}) {
    ASSERT_FALSE(r->status.ok());
    EXPECT_TRUE(r->status.error().SameAs(ErrConnectionWriteTimeout()));
  }
  // Both frames still go out, so they count as sent and the first one used up the window:
  // one more byte would overrun the peer's window.
  EXPECT_EQ(262144u, big.n);
  EXPECT_EQ(5u, small.n);
  ASSERT_TRUE(big_stream->SetWriteDeadline(Clock::now() + std::chrono::milliseconds(5)).ok());
  IoResult more = big_stream->Write("x");
  EXPECT_EQ(0u, more.n);
  ASSERT_FALSE(more.status.ok());
  EXPECT_TRUE(more.status.error().SameAs(ErrTimeout()));

  std::optional<Frame> f = peer_->Read();
  ASSERT_TRUE(f);
  EXPECT_EQ("Vsn:0 Type:0 Flags:0 StreamID:1 Length:262144", f->hdr.String());
  EXPECT_TRUE(f->payload == original);
  std::vector<std::string> rest;
  for (int i = 0; i < 2; i++) {
    f = peer_->Read();
    ASSERT_TRUE(f);
    rest.push_back(f->hdr.String() + " " + f->payload);
  }
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ((std::vector<std::string>{"Vsn:0 Type:0 Flags:0 StreamID:3 Length:5 after",
                                      "Vsn:0 Type:2 Flags:2 StreamID:0 Length:9 "}),
            rest);
  EXPECT_TRUE(Alive());
}

TEST_F(RawPeerTest, ConcurrentWritersGiveWholeFrames) {
  Start();
  constexpr int kStreams = 6;
  constexpr size_t kBytes = 300000;  // more than the window: the peer must give it back
  std::vector<std::string> sent;
  std::vector<std::shared_ptr<Stream>> streams;
  for (int i = 0; i < kStreams; i++) {
    sent.push_back(testing::Pattern(kBytes, i));
    streams.push_back(OpenFromPeer(2 * i + 1));
    ASSERT_TRUE(streams.back());
    // A writer stuck by a failed check below gives up instead of hanging the test.
    ASSERT_TRUE(streams.back()->SetWriteDeadline(Clock::now() + kEventBound).ok());
  }
  std::vector<std::thread> writers;
  for (int i = 0; i < kStreams; i++) {
    writers.emplace_back([&, i] {
      // Writes of changing sizes, so frames of all lengths meet on the wire.
      size_t step = 1000 + 7919 * i;
      for (size_t off = 0; off < kBytes;) {
        size_t n = std::min(step, kBytes - off);
        EXPECT_TRUE(streams[i]->Write(std::string_view(sent[i]).substr(off, n)).status.ok());
        off += n;
        step = step * 3 % 70000 + 1;
      }
    });
  }
  // The peer checks every frame against the next bytes of its stream, gives the window back,
  // and asks for ping replies now and then, which must fall between frames too.
  std::vector<size_t> got(kStreams, 0);
  size_t total = 0;
  uint32_t pings = 0;
  uint32_t replies = 0;
  for (uint32_t frames = 0; total < kStreams * kBytes || replies < pings; frames++) {
    std::optional<Frame> f = peer_->Read();
    ASSERT_TRUE(f);
    if (f->hdr.MsgType() == kTypePing) {
      // Replies come in the order of the requests.
      EXPECT_EQ("Vsn:0 Type:2 Flags:2 StreamID:0 Length:" + std::to_string(replies++),
                f->hdr.String());
      continue;
    }
    ASSERT_EQ(kTypeData, f->hdr.MsgType()) << f->hdr.String();
    const size_t i = (f->hdr.StreamID() - 1) / 2;
    ASSERT_LT(i, static_cast<size_t>(kStreams)) << f->hdr.String();
    ASSERT_TRUE(f->payload == sent[i].substr(got[i], f->payload.size())) << f->hdr.String();
    got[i] += f->payload.size();
    total += f->payload.size();
    ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, 0, f->hdr.StreamID(), f->hdr.Length()));
    if (frames % 8 == 0) {
      ASSERT_TRUE(peer_->Send(kTypePing, kFlagSYN, 0, pings++));
    }
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(std::vector<size_t>(kStreams, kBytes), got);
  EXPECT_GT(pings, 0u);
}

TEST_F(RawPeerTest, PingRepliesToAPeerThatDoesNotReadComeWholeAndInOrder) {
  // The first replies fit the small socket and are written at once; the rest wait for the
  // peer to read, and no reply may be cut, lost or overtaken on the way.
  Start(Cfg(), 4096);
  constexpr uint32_t kPings = 500;
  for (uint32_t i = 0; i < kPings; i++) ASSERT_TRUE(peer_->Send(kTypePing, kFlagSYN, 0, i));
  for (uint32_t i = 0; i < kPings; i++) {
    ASSERT_EQ("Vsn:0 Type:2 Flags:2 StreamID:0 Length:" + std::to_string(i), NextHeader());
  }
  EXPECT_TRUE(Alive());
}

TEST_F(RawPeerTest, CloseWakesAWriterWaitingOnAFullSocket) {
  Config c = Cfg();
  c.connection_write_timeout = std::chrono::seconds(30);  // far beyond the wait below
  Start(c, 4096);
  auto s = OpenFromPeer(1);
  base::Notification done;
  IoResult r;
  std::thread writer([&] {
    r = s->Write(std::string(262144, 'c'));
    done.Notify();
  });
  ASSERT_TRUE(peer_->WaitInput());  // the frame has begun and cannot end
  ASSERT_TRUE(session_->Close().ok());
  EXPECT_TRUE(done.WaitForNotificationWithTimeout(kEventBound));
  writer.join();
  ASSERT_FALSE(r.status.ok());
  EXPECT_TRUE(r.status.error().SameAs(ErrSessionShutdown()));
}

TEST_F(RawPeerTest, ReadDeadlineAndWaitReadable) {
  Start();
  auto s = OpenFromPeer(1);
  char c;
  ASSERT_TRUE(s->SetReadDeadline(Clock::now() + std::chrono::milliseconds(2)).ok());
  IoResult r = s->Read({&c, 1});
  EXPECT_TRUE(r.status.error().SameAs(ErrTimeout()));
  EXPECT_TRUE(
      s->WaitReadable(Clock::now() + std::chrono::milliseconds(2)).error().SameAs(ErrTimeout()));
  ASSERT_TRUE(s->SetReadDeadline(Clock::time_point()).ok());
  ASSERT_TRUE(peer_->Send(kTypeData, 0, 1, 1, "k"));
  ASSERT_TRUE(s->WaitReadable(Clock::now() + kEventBound).ok());
  r = s->Read({&c, 1});
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ('k', c);
}

TEST_F(RawPeerTest, InputEndingInsideAFrameIsLogged) {
  struct Case {
    const char* name;
    bool open_stream;
    std::string bytes;
    const char* log;
  } cases[] = {
      {"inside a header", false, std::string(5, '\0'),
       "[ERR] yamux: Failed to read header: unexpected EOF"},
      {"inside a payload", true,
       std::string(reinterpret_cast<const char*>(Header::Encode(kTypeData, 0, 1, 10).data()),
                   kHeaderSize) +
           "abc",
       "[ERR] yamux: Failed to read stream data: unexpected EOF"},
  };
  for (const Case& tc : cases) {
    Start();
    if (tc.open_stream) OpenFromPeer(1);
    ASSERT_TRUE(peer_->SendRaw(tc.bytes));
    peer_->CloseWrite();
    EXPECT_EQ("unexpected EOF", EndError()) << tc.name;
    EXPECT_TRUE(log_.Has(tc.log)) << tc.name;
  }
}

TEST_F(RawPeerTest, PeerGoingAwayEndsSessionQuietly) {
  Start();
  peer_->Close();
  EXPECT_EQ("EOF", EndError());
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(RawPeerTest, DataSinkTakesBytesOnTheReceiveThread) {
  Start();
  auto s = OpenFromPeer(1);
  base::Mutex mu;
  std::string sunk;
  size_t room = 150000;  // what the sink's socket can take for now
  s->SetDataSink([&](std::string_view d) {
    base::MutexLock l(&mu);
    size_t take = std::min(d.size(), room);
    room -= take;
    sunk.append(d.substr(0, take));
    return take;
  });
  ASSERT_TRUE(
      peer_->Send(kTypeData, 0, 1, 200000, std::string(150000, 'q') + std::string(50000, 'r')));
  // The 150000 bytes taken on the receive thread are returned at once, without any reader.
  EXPECT_EQ("Vsn:0 Type:1 Flags:0 StreamID:1 Length:150000", NextHeader());
  {
    base::MutexLock l(&mu);
    room = 1 << 20;
  }
  IoResult r = s->FlushToSink();
  ASSERT_TRUE(r.status.ok());
  EXPECT_EQ(0u, r.n);
  ASSERT_TRUE(peer_->Send(kTypeWindowUpdate, kFlagFIN, 1, 0));
  ASSERT_TRUE(s->WaitReadable(Clock::now() + kEventBound).ok());
  r = s->FlushToSink();
  EXPECT_TRUE(r.status.error().SameAs(base::ErrEOF()));
  base::MutexLock l(&mu);
  EXPECT_TRUE(sunk == std::string(150000, 'q') + std::string(50000, 'r'));
}

}  // namespace
}  // namespace yamux
