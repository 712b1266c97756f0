// A client-role session against a server-role session over a socketpair.
#include "yamux/session.h"

#include <sys/un.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "yamux/errors.h"
#include "yamux/stream.h"
#include "yamux/testing/raw_peer.h"

namespace yamux {
namespace {

using testing::kEventBound;
using testing::LogCapture;
using testing::Pattern;

// Reads until end of input; fails the test on any other error.
std::string ReadAll(Stream& s) {
  std::string out;
  char buf[16384];
  for (;;) {
    IoResult r = s.Read(buf);
    // The bytes are kept before the status is looked at, so data that arrives together with an
    // error still counts.
    out.append(buf, r.n);
    if (!r.status.ok()) {
      EXPECT_TRUE(r.status.error().SameAs(base::ErrEOF())) << r.status.error().text();
      return out;
    }
  }
}

// Joins a server and a client session over one socketpair. A fatal failure in SetUp makes gtest
// skip the test body, so the tests use both sessions without checking them.
class PairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [a, b] = testing::SocketPair();
    ASSERT_GE(a, 0);
    Config sc = testing::TestConfig(server_log_);
    Config cc = testing::TestConfig(client_log_);
    auto s = Session::Server(a, &sc);
    auto c = Session::Client(b, &cc);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(c.ok());
    server_ = *s;
    client_ = *c;
  }

  // The logs are declared before the sessions because members are destroyed in reverse order: the
  // fixture lets go of its sessions while the logs still exist.
  LogCapture server_log_;
  LogCapture client_log_;
  std::shared_ptr<Session> server_;
  std::shared_ptr<Session> client_;
};

// The client numbers its streams 1, 3, ... and the server from 2, so both sides can open streams
// without agreeing on an id. The accepting side sees the opener's ids, in the order of opening.
TEST_F(PairTest, StreamIdsFollowTheRoles) {
  auto c1 = client_->OpenStream();
  auto c2 = client_->Open();
  auto s1 = server_->OpenStream();
  ASSERT_TRUE(c1.ok() && c2.ok() && s1.ok());
  EXPECT_EQ(1u, (*c1)->StreamID());
  EXPECT_EQ(3u, (*c2)->StreamID());
  EXPECT_EQ(2u, (*s1)->StreamID());
  auto a1 = server_->AcceptStream();
  auto a2 = server_->Accept();
  auto a3 = client_->AcceptStream();
  ASSERT_TRUE(a1.ok() && a2.ok() && a3.ok());
  EXPECT_EQ(1u, (*a1)->StreamID());
  EXPECT_EQ(3u, (*a2)->StreamID());
  EXPECT_EQ(2u, (*a3)->StreamID());
}

TEST_F(PairTest, HalfCloseDeliversEverythingThenEOF) {
  auto c = client_->OpenStream();
  ASSERT_TRUE(c.ok());
  const std::string sent = Pattern(1 << 20, 1);  // four times the window
  // Write returns only once all its bytes have gone out within the send window. On the test's own
  // thread it would block forever, since the reads below are what give the window back.
  std::thread writer([&] {
    IoResult w = (*c)->Write(sent);
    EXPECT_TRUE(w.status.ok());
    EXPECT_EQ(sent.size(), w.n);
    EXPECT_TRUE((*c)->Close().ok());
  });
  auto s = server_->AcceptStream();
  ASSERT_TRUE(s.ok());
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both megabyte strings on a mismatch.
  EXPECT_TRUE(ReadAll(**s) == sent);
  writer.join();
  // The server side may still write after the client's FIN.
  EXPECT_EQ(Stream::kRemoteClose, (*s)->GetState());
  ASSERT_TRUE((*s)->Write("late").status.ok());
  // From kRemoteClose, Close goes straight to kClosed and removes the stream from the session
  // before it returns, so the count can be checked without waiting.
  ASSERT_TRUE((*s)->Close().ok());
  EXPECT_EQ(0, server_->NumStreamsForTesting());
  EXPECT_TRUE(client_log_.Lines().empty());
  EXPECT_TRUE(server_log_.Lines().empty());
}

TEST_F(PairTest, BothDirectionsAtOnceOnManyStreams) {
  constexpr int kStreams = 8;
  constexpr size_t kBytes = 600000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kStreams; i++) {
    // `i` is copied because the loop goes on changing it. What is captured by reference stays
    // valid until the joins at the end.
    threads.emplace_back([&, i] {
      auto c = client_->OpenStream();
      ASSERT_TRUE(c.ok());
      std::string up = Pattern(kBytes, i);
      std::thread w([&] {
        EXPECT_TRUE((*c)->Write(up).status.ok());
        // CloseWrite sends the FIN that ends the server's ReadAll but keeps this side readable.
        // After a plain Close, ReadAll here could report end of input before the answer arrived.
        EXPECT_TRUE((*c)->CloseWrite().ok());
      });
      std::string down = ReadAll(**c);
      w.join();
      EXPECT_TRUE(down == Pattern(kBytes, i + 100)) << "stream " << (*c)->StreamID();
    });
  }
  for (int i = 0; i < kStreams; i++) {
    auto s = server_->AcceptStream();
    ASSERT_TRUE(s.ok());
    // The stream pointer is copied, as `s` ends with this loop pass while the thread runs on.
    threads.emplace_back([st = *s] {
      std::string got = ReadAll(*st);
      int seed = static_cast<int>(got.empty() ? 0 : -1);
      // The client threads race to open, so accept order says nothing about who sent what. The
      // payload itself identifies the sender: pattern 3 is answered with pattern 103, which client
      // thread 3 expects.
      for (int k = 0; k < kStreams; k++) {
        if (got == Pattern(kBytes, k)) seed = k;
      }
      ASSERT_GE(seed, 0) << "payload did not arrive intact";
      EXPECT_TRUE(st->Write(Pattern(kBytes, seed + 100)).status.ok());
      EXPECT_TRUE(st->Close().ok());
    });
  }
  for (auto& t : threads) t.join();
}

TEST_F(PairTest, PingMeasuresRoundTrip) {
  auto rtt = client_->Ping();
  ASSERT_TRUE(rtt.ok());
  EXPECT_GT(rtt->count(), 0);
  EXPECT_TRUE(server_->Ping().ok());
}

TEST_F(PairTest, ClosingTheSessionEndsEverything) {
  auto c = client_->OpenStream();
  ASSERT_TRUE(c.ok());
  auto s = server_->AcceptStream();
  ASSERT_TRUE(s.ok());
  // No byte is ever sent to this reader. Read checks the stream's state before each wait, so it
  // ends the same way whether it was already asleep or starts after the close.
  std::thread blocked_reader([&] {
    char b;
    IoResult r = (*c)->Read({&b, 1});
    EXPECT_TRUE(r.status.error().SameAs(base::ErrEOF())) << r.status.error().text();
  });
  ASSERT_TRUE(server_->Close().ok());
  ASSERT_TRUE(server_->Close().ok());  // again: nothing more happens
  EXPECT_TRUE(server_->IsClosed());
  // The client learns of the close from the connection, some time after the server's Close
  // returns, so its state is checked only after this wait.
  ASSERT_TRUE(client_->CloseChan().WaitForNotificationWithTimeout(kEventBound));
  blocked_reader.join();
  // The two sides end with different errors: EOF where the peer went away, ErrSessionShutdown
  // where Close was called.
  EXPECT_EQ("EOF", client_->ShutdownError()->text());
  EXPECT_TRUE(server_->OpenStream().error().SameAs(ErrSessionShutdown()));
  EXPECT_TRUE(server_->AcceptStream().error().SameAs(ErrSessionShutdown()));
  EXPECT_TRUE(client_->AcceptStream().error().SameAs(base::ErrEOF()));
  EXPECT_TRUE(server_->Ping().error().SameAs(ErrSessionShutdown()));
  EXPECT_TRUE((*s)->Write("x").status.error().SameAs(ErrStreamClosed()));
  EXPECT_EQ(Stream::kClosed, (*s)->GetState());
}

TEST_F(PairTest, StreamOutlivesItsSession) {
  auto c = client_->OpenStream();
  ASSERT_TRUE(c.ok());
  std::shared_ptr<Stream> stream = *c;
  // A stream reaches its session through a weak reference, so holding `stream` doesn't keep the
  // session alive. Write and Close find the reference expired and return before touching the
  // session.
  client_.reset();  // the last reference: the session closes and its threads end
  EXPECT_EQ(nullptr, stream->SessionForTesting());
  EXPECT_TRUE(stream->Write("x").status.error().SameAs(ErrStreamClosed()));
  char b;
  EXPECT_TRUE(stream->Read({&b, 1}).status.error().SameAs(base::ErrEOF()));
  EXPECT_TRUE(stream->Close().ok());
  EXPECT_EQ("yamux:remote", stream->RemoteAddr().String());
}

TEST_F(PairTest, ShrinkReleasesTheReceiveBuffer) {
  auto c = client_->OpenStream();
  ASSERT_TRUE(c.ok());
  // 100000 bytes fit in the window, so this Write finishes although nobody is reading yet.
  ASSERT_TRUE((*c)->Write(Pattern(100000, 3)).status.ok());
  auto s = server_->AcceptStream();
  ASSERT_TRUE(s.ok());
  std::string buf(100000, '\0');
  size_t got = 0;
  while (got < buf.size()) {
    // Read returns what is buffered at the moment, which may be less than asked for, hence the
    // loop.
    IoResult r = (*s)->Read({buf.data() + got, buf.size() - got});
    ASSERT_TRUE(r.status.ok());
    got += r.n;
  }
  // Everything has been read, yet the buffer keeps its memory until Shrink is called.
  EXPECT_GT((*s)->BufferCapacityForTesting(), 0u);
  (*s)->Shrink();
  EXPECT_EQ(0u, (*s)->BufferCapacityForTesting());
}

TEST_F(PairTest, AddressesOfASocketpairAreTheSessionsOwn) {
  EXPECT_EQ("yamux", server_->LocalAddr().Network());
  EXPECT_EQ("yamux:local", server_->Addr().String());
  EXPECT_EQ("yamux:remote", server_->RemoteAddr().String());
}

TEST(SessionAddrTest, UnixSocketPathIsTheLocalAddress) {
  // A socket file left behind at this path would make bind fail, so it is unlinked first.
  std::string path = ::testing::TempDir() + "yamux_addr_test.sock";
  ::unlink(path.c_str());
  int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(0, ::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  ASSERT_EQ(0, ::listen(lfd, 1));
  // The listen backlog completes the connection, so connect and accept can run one after the other
  // on a single thread.
  int cfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(0, ::connect(cfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
  int afd = ::accept(lfd, nullptr, nullptr);
  ASSERT_GE(afd, 0);
  LogCapture log;
  Config c = testing::TestConfig(log);
  auto s = Session::Server(afd, &c);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ("unix", (*s)->LocalAddr().Network());
  EXPECT_EQ(path, (*s)->LocalAddr().String());
  EXPECT_EQ("yamux:remote", (*s)->RemoteAddr().String());  // the dialler has no name
  ::close(cfd);
  ::close(lfd);
  ::unlink(path.c_str());
}

TEST(SessionStartTest, RefusesABadConfiguration) {
  auto [a, b] = testing::SocketPair();
  Config c;
  c.accept_backlog = 0;
  c.logger = [](std::string_view) {};
  // After the refusal the test still closes both descriptors itself.
  auto s = Session::Server(a, &c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ("backlog must be positive", s.error().text());
  ::close(a);
  ::close(b);
}

}  // namespace
}  // namespace yamux
