#include "mux/stream_bridges.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "yamux/session.h"
#include "yamux/stream.h"

namespace mux {
namespace {

// A session pair over a socketpair, and one stream opened by the client and accepted by the
// server.
struct StreamPair {
  StreamPair() {
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    yamux::Config c;
    c.logger = [](std::string_view) {};
    c.enable_keep_alive = false;
    server = *yamux::Session::Server(fds[0], &c);
    client = *yamux::Session::Client(fds[1], &c);
    peer = *client->OpenStream();
    // The stream is acknowledged, and so accepted, once its first bytes arrive.
    EXPECT_TRUE(peer->Write("x").status.ok());
    local = *server->AcceptStream();
  }
  std::shared_ptr<yamux::Session> server, client;
  std::shared_ptr<yamux::Stream> peer, local;
};

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7 + seed) % 251);
  return s;
}

// Reads from the non-blocking `fd` until end of input.
std::string ReadFdToEnd(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, -1);
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool WriteFd(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, -1);
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadStreamToEnd(yamux::Stream& s) {
  std::string out;
  char buf[8192];
  for (;;) {
    yamux::IoResult r = s.Read(buf);
    out.append(buf, r.n);
    if (!r.status.ok()) return out;
  }
}

TEST(StreamBridgesTest, CarriesBytesBothWaysInOrderAndPassesOnHalfCloses) {
  StreamPair pair;
  StreamBridges bridges;
  auto fd = bridges.Bridge(pair.local);
  ASSERT_TRUE(fd.ok()) << fd.error().text();
  EXPECT_NE(0, ::fcntl(fd->get(), F_GETFL) & O_NONBLOCK);

  // More than the stream window and the socket buffers together, so the receive thread's
  // direct writes fill the socketpair and the pump has to take over, and the writer waits
  // for window updates.
  const std::string in = Pattern(3 << 20, 1);
  const std::string out = Pattern(2 << 20, 2);
  std::thread peer_writer([&] {
    EXPECT_TRUE(pair.peer->Write(in).status.ok());
    EXPECT_TRUE(pair.peer->CloseWrite().ok());
  });
  std::string from_peer, to_peer;
  std::thread fd_reader([&] { from_peer = ReadFdToEnd(fd->get()); });
  std::thread peer_reader([&] { to_peer = ReadStreamToEnd(*pair.peer); });
  EXPECT_TRUE(WriteFd(fd->get(), out));
  ::shutdown(fd->get(), SHUT_WR);
  peer_writer.join();
  fd_reader.join();
  peer_reader.join();

  EXPECT_EQ(from_peer.size(), in.size() + 1);
  EXPECT_TRUE(from_peer == "x" + in);
  EXPECT_EQ(to_peer.size(), out.size());
  EXPECT_TRUE(to_peer == out);
}

TEST(StreamBridgesTest, EndOfEitherSideEndsTheOther) {
  struct Case {
    const char* name;
    bool close_descriptor;  // else the peer resets the session
  };
  for (const Case& c : {Case{"descriptor closed", true}, Case{"session gone", false}}) {
    SCOPED_TRACE(c.name);
    StreamPair pair;
    StreamBridges bridges;
    auto fd = bridges.Bridge(pair.local);
    ASSERT_TRUE(fd.ok());
    if (c.close_descriptor) {
      fd->Reset();
      // The peer sees the stream's end once its first byte went through and the close.
      std::string rest = ReadStreamToEnd(*pair.peer);
      EXPECT_EQ(rest, "");
    } else {
      (void)pair.client->Close();
      EXPECT_EQ(ReadFdToEnd(fd->get()), "x");
    }
    // Both threads of the bridge end on their own.
    for (int i = 0; i < 2000 && bridges.ActiveForTesting() > 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(bridges.ActiveForTesting(), 0u);
  }
}

TEST(StreamBridgesTest, DestroyingTheBridgesEndsTheirDescriptors) {
  StreamPair pair;
  base::UniqueFd fd;
  {
    StreamBridges bridges;
    auto made = bridges.Bridge(pair.local);
    ASSERT_TRUE(made.ok());
    fd = std::move(made).value();
    char c = 0;
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    ASSERT_EQ(::read(fd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
  }
  EXPECT_EQ(ReadFdToEnd(fd.get()), "");
  EXPECT_EQ(ReadStreamToEnd(*pair.peer), "");
}

}  // namespace
}  // namespace mux
