// Feeds arbitrary bytes to a server-role session as if a peer had sent them. A user thread
// accepts streams and reads, writes and closes them; another drains what the session sends.
// The session must end by itself once the input ends, within its short time-outs. The first two
// bytes steer the user and the session's settings; an input that starts with a line "hex" is
// read as hexadecimal text first (how the seeds are kept).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fuzz/seed_text.h"
#include "yamux/fd_sink.h"
#include "yamux/session.h"
#include "yamux/stream.h"

namespace {

using namespace std::chrono_literals;

yamux::Config FuzzConfig(uint8_t knobs) {
  yamux::Config c;
  c.logger = [](std::string_view) {};
  c.accept_backlog = 4;
  c.enable_keep_alive = (knobs & 1) != 0;
  c.keep_alive_interval = 2ms;
  c.connection_write_timeout = 20ms;
  c.stream_open_timeout = (knobs & 2) ? 5ms : 0ms;
  c.stream_close_timeout = (knobs & 4) ? 5ms : 0ms;
  c.max_stream_window_size = (knobs & 8) ? 1u << 20 : 262144;
  return c;
}

void Drain(int fd) {
  char buf[65536];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

// Bridges a stream into a socketpair whose other end nobody drains quickly, so the sink takes
// some bytes and the rest waits for FlushToSink.
void Bridge(yamux::Stream& s) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
  int small = 4096;
  ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  s.SetDataSink(yamux::NonBlockingFdSink(pair[0]));
  char buf[1024];
  for (int i = 0; i < 8; i++) {
    yamux::IoResult r = s.FlushToSink();
    if (!r.status.ok()) break;
    if (r.n > 0 && ::read(pair[1], buf, sizeof buf) <= 0) break;
    if (r.n == 0 && !s.WaitReadable(yamux::Clock::now() + 2ms).ok()) break;
  }
  s.SetDataSink(nullptr);
  ::close(pair[0]);
  ::close(pair[1]);
}

// What a user of the session does with each accepted stream, steered by the knobs.
void UseStreams(std::shared_ptr<yamux::Session> session, uint8_t knobs, uint8_t more) {
  std::vector<char> buf(70000);
  for (;;) {
    auto stream = session->AcceptStream();
    if (!stream.ok()) return;
    yamux::Stream& s = **stream;
    (void)s.SetDeadline(yamux::Clock::now() + 5ms);
    if (knobs & 16) (void)s.Write("reply");
    if (knobs & 32) (void)session->OpenStream();
    if (more & 1) Bridge(s);
    for (int i = 0; i < 8; i++) {
      yamux::IoResult r = s.Read(buf);
      if (!r.status.ok()) break;
    }
    s.Shrink();
    if (knobs & 64) {
      (void)s.CloseWrite();
    } else {
      (void)s.Close();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t raw_size) {
  std::string storage;
  const std::string_view in = fuzz::SeedBytes(raw, raw_size, &storage);
  const auto* data = reinterpret_cast<const uint8_t*>(in.data());
  const size_t size = in.size();
  if (size < 2) return 0;
  const uint8_t knobs = data[0];
  const uint8_t more = data[1];
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  yamux::Config config = FuzzConfig(knobs);
  auto made = yamux::Session::Server(fds[0], &config);
  if (!made.ok()) std::abort();
  std::shared_ptr<yamux::Session> session = *made;
  int peer = fds[1];
  std::thread drain(Drain, ::dup(peer));
  std::thread user(UseStreams, session, knobs, more);
  if (knobs & 128) (void)session->GoAway();

  // The peer's bytes, then the end of its output: the session must notice and end.
  size_t off = 2;
  while (off < size) {
    ssize_t n = ::send(peer, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(peer, SHUT_WR);
  if (!session->CloseChan().WaitForNotificationWithTimeout(3s)) {
    std::fprintf(stderr, "session did not end after its input ended\n");
    std::abort();
  }
  (void)session->Close();
  user.join();
  session.reset();
  ::shutdown(peer, SHUT_RDWR);
  drain.join();
  ::close(peer);
  return 0;
}
