#include "yamux/fd_sink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "yamux/session.h"
#include "yamux/testing/raw_peer.h"

namespace yamux {
namespace {

// Reads exactly `n` bytes from `fd`.
std::string ReadN(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  return out;
}

TEST(FdSinkTest, ReceiveThreadWritesIntoTheBridgeSocket) {
  testing::LogCapture log;
  Config c = testing::TestConfig(log);
  auto [a, b] = testing::SocketPair();
  auto server = Session::Server(a, &c);
  auto client = Session::Client(b, &c);
  ASSERT_TRUE(server.ok() && client.ok());
  auto out = (*client)->OpenStream();
  ASSERT_TRUE(out.ok());
  auto in = (*server)->AcceptStream();
  ASSERT_TRUE(in.ok());

  const auto bridge = testing::SocketPair();
  const int bridge_mux_end = bridge.first;
  const int bridge_app_end = bridge.second;
  int small = 4096;  // so part of the data has to wait in the stream
  ASSERT_EQ(0, ::setsockopt(bridge_mux_end, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
  (*in)->SetDataSink(NonBlockingFdSink(bridge_mux_end));

  std::string sent(200000, '\0');
  for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<char>(i % 253);
  ASSERT_TRUE((*out)->Write(sent).status.ok());
  ASSERT_TRUE((*out)->Close().ok());

  // The bridge thread only flushes what the socket could not take at once; the order holds
  // because every byte passes through the sink.
  std::string got;
  std::thread forward([&, s = *in] {
    for (;;) {
      IoResult r = s->FlushToSink();
      if (!r.status.ok()) break;
      if (r.n > 0) {
        pollfd p{bridge_mux_end, POLLOUT, 0};
        ::poll(&p, 1, -1);
      } else {
        ASSERT_TRUE(s->WaitReadable().ok());
      }
    }
    ::shutdown(bridge_mux_end, SHUT_WR);
  });
  got = ReadN(bridge_app_end, sent.size() + 1);
  forward.join();
  EXPECT_TRUE(got == sent);
  ::close(bridge_mux_end);
  ::close(bridge_app_end);
}

}  // namespace
}  // namespace yamux
