/*
 * Drives the muxer over a real Unix socket, with a yamux client session in the same process
 * playing the host. The fixture owns the listener, the muxer, the host session and the captured
 * log; a test starts the muxer, usually connects the host, opens tagged streams and checks which
 * accept call yields which tag. Tags are what tells streams apart, because an accepted descriptor
 * carries no stream id. The muxer must be started before the host helpers are of use, and teardown
 * has to close things in a fixed order because the muxer's destructor waits for its threads.
 */
#include "mux/grpc_server_muxer.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/notification.h"
#include "logging/testing/capture.h"
#include "net/testing/temp_dir.h"
#include "net/unix_socket.h"
#include "yamux/errors.h"
#include "yamux/session.h"
#include "yamux/stream.h"

namespace mux {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;  // generous bound for events that must happen

// The caller owns the returned descriptor and has to close it or hand it on; a failed connection
// gives -1.
int ConnectUnix(const std::string& path) {
  base::Result<base::UniqueFd> conn = net::DialUnix(path);
  return conn.ok() ? conn->Release() : -1;
}

// Reads from the descriptor until `n` bytes or end of input.
std::string ReadFd(int fd, size_t n) {
  // Bridged descriptors are non-blocking, so the loop polls before reading and retries on EAGAIN.
  // The poll has no time limit: if the peer neither sends nor closes, the test hangs here instead
  // of failing.
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    // Asking for no more than the missing bytes leaves later data in the descriptor for the next
    // call.
    ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

std::string ReadStream(yamux::Stream& s, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    yamux::IoResult r = s.Read(std::span<char>(buf, std::min(sizeof buf, n - out.size())));
    // Appended before the status is checked, so bytes that arrive together with an end or an error
    // are kept. A stream that ends without data gives an empty string, which the tests for dropped
    // streams rely on.
    out.append(buf, r.n);
    if (!r.status.ok()) break;
  }
  return out;
}

// A muxer over a fresh unix socket with a JSON logger that keeps its lines, and the host's
// end: a client session over one connection to the socket.
class MuxerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter gives a second SetUp within one test its own path in the same directory:
    // plugin1.sock first, then plugin2.sock.
    auto made = net::ListenUnix(dir_.path() + "/plugin" + std::to_string(++sockets_) + ".sock");
    ASSERT_TRUE(made.ok()) << made.error().text();
    listener_ = std::move(made).value();
    capture_ = std::make_shared<logging::testing::Capture>();
    logger_ = logging::New(logging::testing::TestOptions(capture_, true));
  }
  void TearDown() override {
    // The muxer may be absent when a test has already torn down itself, and may already be closed,
    // so the result is ignored. The listener is closed before the muxer is destroyed: if no host
    // ever connected, the set-up thread is still accepting, and the destructor would wait for it
    // for ever.
    if (muxer_) (void)muxer_->Close();
    (void)listener_->Close();
    muxer_.reset();
  }

  // Waits up to 30 s instead of the standard 5 s, so that a slow machine does not turn into a
  // time-out error; the time-out test passes its own short value.
  void StartMuxer(std::chrono::milliseconds timeout = kBound) {
    GRPCServerMuxer::Options options;
    options.session_timeout = timeout;
    muxer_ = GRPCServerMuxer::New(logger_, listener_.get(), options);
  }

  // Connects as the host and starts the client session.
  void ConnectHost() {
    int fd = ConnectUnix(listener_->Address());
    ASSERT_GE(fd, 0);
    yamux::Config c;
    // The host's session lines are discarded, so the captured log holds the muxer's side alone.
    c.logger = [](std::string_view) {};
    c.enable_keep_alive = false;
    auto s = yamux::Session::Client(fd, &c);
    ASSERT_TRUE(s.ok());
    host_ = *s;
  }

  // A stream from the host that says `tag`.
  std::shared_ptr<yamux::Stream> HostStream(const std::string& tag) {
    auto s = host_->OpenStream();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(s.ok());
    EXPECT_TRUE((*s)->Write(tag).status.ok());
    return *s;
  }

  // The JSON lines logged so far.
  std::vector<nlohmann::json> lines() const {
    std::vector<nlohmann::json> out;
    for (const std::string& w : capture_->writes()) {
      // Parsing without exceptions turns a malformed line into a discarded value, which is not an
      // object; callers test is_object() where that matters, since value() throws on anything
      // else.
      out.push_back(nlohmann::json::parse(w, nullptr, false));
    }
    return out;
  }
  bool logged(const std::string& message) const {
    for (const auto& j : lines()) {
      if (j.is_object() && j.value("@message", "") == message) return true;
    }
    return false;
  }

  // Declared first and so destroyed last: the directory outlives the listener whose socket lies in
  // it.
  net::testing::TempDir dir_;
  int sockets_ = 0;
  std::unique_ptr<net::Listener> listener_;
  std::shared_ptr<logging::testing::Capture> capture_;
  std::shared_ptr<logging::Logger> logger_;
  std::shared_ptr<GRPCServerMuxer> muxer_;
  std::shared_ptr<yamux::Session> host_;
};

TEST_F(MuxerTest, LogsTheAddressAsARecordAndServesTheSocketsAddress) {
  StartMuxer();
  EXPECT_EQ(muxer_->Network(), "unix");
  EXPECT_EQ(muxer_->Address(), listener_->Address());
  EXPECT_TRUE(muxer_->Enabled());
  ConnectHost();
  auto stream = HostStream("a");
  auto conn = muxer_->Accept();
  ASSERT_TRUE(conn.ok()) << conn.error().text();

  std::vector<std::string> order;
  for (const auto& j : lines()) {
    ASSERT_TRUE(j.is_object());
    std::string message = j.value("@message", "");
    if (message == "accepting initial connection" ||
        message == "initial server connection accepted") {
      order.push_back(message);
      EXPECT_EQ(j["@level"], "debug");
      // The braces build one JSON object with the keys Name and Net, so the address has to be
      // logged as a nested record and not as a single string.
      EXPECT_EQ(j["addr"], (nlohmann::json{{"Name", listener_->Address()}, {"Net", "unix"}}));
    }
  }
  // Comparing the whole vector also fails on a repeated line, not just on a missing or misplaced
  // one.
  EXPECT_EQ(order, (std::vector<std::string>{"accepting initial connection",
                                             "initial server connection accepted"}));
  EXPECT_TRUE(logged("sending conn to default listener"));
}

TEST_F(MuxerTest, AKnockedIdTakesTheNextStreamAndTheOneAfterGoesToTheMainServer) {
  StartMuxer();
  ConnectHost();
  auto first = HostStream("first");
  auto main1 = muxer_->Accept();
  ASSERT_TRUE(main1.ok());
  EXPECT_EQ(ReadFd(main1->get(), 5), "first");

  auto done = std::make_shared<base::Notification>();
  auto seven = muxer_->Listener(7, done);
  ASSERT_TRUE(seven.ok()) << seven.error().text();
  // The knock comes after "first" has been accepted and before "seven" is opened, so it can apply
  // to no other stream.
  ASSERT_TRUE(muxer_->AcceptKnock(7).ok());
  auto for_seven = HostStream("seven");
  auto for_main = HostStream("main");

  auto brokered = std::async(std::launch::async, [&] { return (*seven)->Accept(); });
  // A single Accept call deals with both streams: it hands "seven" to the listener of id 7 and
  // goes on until it can return "main".
  auto main2 = muxer_->Accept();
  ASSERT_TRUE(main2.ok());
  EXPECT_EQ(ReadFd(main2->get(), 4), "main");
  auto got = brokered.get();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(ReadFd(got->get(), 5), "seven");

  // Replies travel back on the same streams.
  ASSERT_EQ(::write(got->get(), "7", 1), 1);
  EXPECT_EQ(ReadStream(*for_seven, 1), "7");
  bool routed = false;
  for (const auto& j : lines()) {
    if (j.value("@message", "") == "sending conn to brokered listener") {
      routed = true;
      EXPECT_EQ(j["id"], 7);
    }
  }
  EXPECT_TRUE(routed);

  // Once the id is done, its listener reports end of input.
  done->Notify();
  auto after = (*seven)->Accept();
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().text(), "EOF");
}

TEST_F(MuxerTest, AStreamThatCannotBeBridgedIsResetAloneAndAcceptingGoesOn) {
  StartMuxer();
  ConnectHost();
  auto first = HostStream("a");
  auto served = muxer_->Accept();
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(ReadFd(served->get(), 1), "a");

  // No descriptor left for the next stream's socketpair.
  rlimit saved;
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
  // dup returns the lowest unused number, and a limit of N allows numbers below N. If 0 to 11 are
  // in use, it gives 12, and a limit of 12 leaves no free number, so the bridge's socketpair
  // fails.
  int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  // The copy keeps the hard limit, so the soft limit can be raised again afterwards without
  // privileges.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);
  // The accepting thread is running before descriptors run out: UndefinedBehaviorSanitizer's
  // check of a class it meets for the first time needs a pipe, and reports a false "invalid
  // vptr" without one.
  base::Notification accepting;
  auto next = std::async(std::launch::async, [&] {
    accepting.Notify();
    return muxer_->Accept();
  });
  accepting.WaitForNotification();
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &low));
  auto refused = HostStream("b");
  char c;
  // Blocks until the reset arrives, which proves that the bridge was refused while the low limit
  // was in force. The limit is restored before the result is asserted, so a failure here does not
  // leave the process short of descriptors.
  yamux::IoResult r = refused->Read(std::span<char>(&c, 1));
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_FALSE(r.status.ok());
  EXPECT_TRUE(r.status.error().SameAs(yamux::ErrConnectionReset())) << r.status.error().text();

  // The session, the stream served before and the streams after it are fine.
  auto third = HostStream("c");
  // This is the Accept call that was already running when "b" was refused; it skipped that stream
  // and returned the next one.
  auto got = next.get();
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(ReadFd(got->get(), 1), "c");
  ASSERT_EQ(::write(served->get(), "A", 1), 1);
  EXPECT_EQ(ReadStream(*first, 1), "A");
  EXPECT_TRUE(logged("stream refused"));
}

TEST_F(MuxerTest, AKnockWithoutAListenerClosesTheStreamAndFailsAccept) {
  StartMuxer();
  ConnectHost();
  // No listener was made for id 9. Unlike a listener that exists but has finished, this makes
  // Accept itself fail.
  ASSERT_TRUE(muxer_->AcceptKnock(9).ok());
  auto stray = HostStream("stray");
  auto conn = muxer_->Accept();
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text(), "received knock on ID 9 that doesn't have a listener");
  EXPECT_EQ(ReadStream(*stray, 1), "");
}

TEST_F(MuxerTest, AStreamForAFinishedListenerIsDroppedAndAcceptingGoesOn) {
  struct Case {
    const char* name;
    bool close_listener;  // else its done notification comes
  };
  for (const Case& c : {Case{"done notified", false}, Case{"listener closed", true}}) {
    SCOPED_TRACE(c.name);
    StartMuxer();
    ConnectHost();
    auto done = std::make_shared<base::Notification>();
    auto seven = muxer_->Listener(7, done);
    ASSERT_TRUE(seven.ok());
    ASSERT_TRUE(muxer_->AcceptKnock(7).ok());
    if (c.close_listener) {
      ASSERT_TRUE((*seven)->Close().ok());
    } else {
      done->Notify();
    }
    // Belongs to id 7 because of the knock, though its listener has ended; the one Accept call
    // below must drop it and return "next".
    auto dropped = HostStream("late");
    auto next = HostStream("next");
    auto conn = muxer_->Accept();
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(ReadFd(conn->get(), 4), "next");
    // The dropped stream ends without an answer.
    EXPECT_EQ(ReadStream(*dropped, 1), "");
    // A muxer takes one connection in its life, so the second case needs a new socket and muxer.
    // After the last round gtest's own TearDown finds the unused listener and no muxer.
    TearDown();
    SetUp();
  }
}

TEST_F(MuxerTest, OperationsGiveUpWhenTheHostNeverConnects) {
  StartMuxer(50ms);
  auto accepted = muxer_->Accept();
  ASSERT_FALSE(accepted.ok());
  EXPECT_EQ(accepted.error().text(),
            "error establishing yamux session: timed out waiting for connection to be established");
  // Accept puts a prefix before the time-out text, while Dial reports it bare.
  auto dialled = muxer_->Dial();
  ASSERT_FALSE(dialled.ok());
  EXPECT_EQ(dialled.error().text(), "timed out waiting for connection to be established");
  auto listener = muxer_->Listener(3, std::make_shared<base::Notification>());
  ASSERT_FALSE(listener.ok());
}

TEST_F(MuxerTest, AFailedSetUpIsReportedOnceThenAsNoConnection) {
  StartMuxer();
  ASSERT_TRUE(listener_->Close().ok());
  auto first = muxer_->Accept();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text(),
            "error establishing yamux session: " + net::ErrListenerClosed().text());
  // A different operation is used on purpose: the set-up error is handed out once for the whole
  // muxer, not once per method.
  auto second = muxer_->Dial();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text(), "no connection established and no error received");
}

TEST_F(MuxerTest, ASecondConnectionToTheSocketIsNeverTaken) {
  StartMuxer();
  ConnectHost();
  auto s = HostStream("one");
  // Getting a stream proves that the set-up thread has taken the host's connection, so the one
  // made next cannot be mistaken for it.
  ASSERT_TRUE(muxer_->Accept().ok());
  int second = ConnectUnix(listener_->Address());
  ASSERT_GE(second, 0);
  // The connection still waits in the socket's queue: the test can accept it itself.
  auto taken = listener_->Accept();
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  ::close(second);
}

TEST_F(MuxerTest, DialOpensAStreamTowardsTheHost) {
  StartMuxer();
  ConnectHost();
  auto conn = muxer_->Dial();
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  // Written before the host accepts the stream; the bytes wait in the stream until they are read.
  ASSERT_EQ(::write(conn->get(), "hello", 5), 5);
  auto accepted = host_->AcceptStream();
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(ReadStream(**accepted, 5), "hello");
  ASSERT_TRUE((*accepted)->Write("back").status.ok());
  EXPECT_EQ(ReadFd(conn->get(), 4), "back");
}

TEST_F(MuxerTest, CloseEndsAcceptTheBrokeredListenersAndTheSession) {
  StartMuxer();
  ConnectHost();
  auto seven = muxer_->Listener(7, std::make_shared<base::Notification>());
  ASSERT_TRUE(seven.ok());
  auto main_accept = std::async(std::launch::async, [&] { return muxer_->Accept(); });
  auto brokered = std::async(std::launch::async, [&] { return (*seven)->Accept(); });
  // Close may run before or after the two threads reach their Accept; both must fail either way,
  // so no sleep is needed.
  ASSERT_TRUE(muxer_->Close().ok());
  auto m = main_accept.get();
  ASSERT_FALSE(m.ok());
  EXPECT_TRUE(m.error().SameAs(net::ErrListenerClosed()));
  EXPECT_FALSE(brokered.get().ok());
  EXPECT_TRUE(muxer_->Close().error().SameAs(net::ErrListenerClosed()));
  // The bounded wait makes a host session that never notices the close fail the test instead of
  // hanging it.
  EXPECT_TRUE(host_->CloseChan().WaitForNotificationWithTimeout(kBound));
}

TEST_F(MuxerTest, SessionLinesBecomeStructuredLinesOfTheYamuxLogger) {
  StartMuxer();
  // A bare connection stands in for the host session, because the test has to send bytes that a
  // proper client would not.
  int fd = ConnectUnix(listener_->Address());
  ASSERT_GE(fd, 0);
  // A frame header with version 1 ends the session with an error line.
  const unsigned char bad[12] = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  ASSERT_EQ(::write(fd, bad, sizeof bad), 12);
  // Fails once the session has ended, so the log is searched only after the bad header has been
  // handled.
  auto conn = muxer_->Accept();
  EXPECT_FALSE(conn.ok());
  bool found = false;
  for (const auto& j : lines()) {
    if (j.value("@module", "") == "yamux" && j.value("@level", "") == "error") found = true;
  }
  EXPECT_TRUE(found) << capture_->all();
  ::close(fd);
}

}  // namespace
}  // namespace mux
