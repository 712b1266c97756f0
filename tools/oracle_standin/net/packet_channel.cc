/*
 * Turns a byte stream into whole packets and sends bytes back out in full. Read asks the framer
 * first and touches the socket only when no complete packet is buffered, so one recv can serve
 * several Reads. Shutdown sets a flag that both loops consult and wakes a thread blocked in poll.
 */
#include "tools/oracle_standin/net/packet_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace oracle_standin::net {

base::Result<std::string> PacketChannel::Read(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout waits without limit; the deadline computed for it is not used.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  while (true) {
    auto packet = framer_.Next();
    if (!packet.ok()) return packet.error();
    if (*packet) return std::move(**packet);
    if (shut_) return base::Error::New("connection closed");
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast drops fractions, so less than 1 ms left counts as expired. A timeout of 0 returns
      // an already buffered packet or fails without polling.
      if (left.count() <= 0) return base::Error::New("timed out waiting for the client");
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = poll(&p, 1, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return base::Error::New(std::string("poll: ") + std::strerror(errno));
    }
    if (ready == 0) continue;
    char chunk[65536];
    ssize_t n = recv(fd_.get(), chunk, sizeof(chunk), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return base::Error::New(std::string("recv: ") + std::strerror(errno));
    }
    if (n == 0) return base::Error::New("connection closed");
    framer_.Append(std::string_view(chunk, static_cast<size_t>(n)));
  }
}

base::Status PacketChannel::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a process-wide SIGPIPE.
    ssize_t n = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && !shut_) {
        // A non-blocking socket (the TLS bridge's end): wait until it takes more.
        pollfd p{fd_.get(), POLLOUT, 0};
        poll(&p, 1, -1);
        continue;
      }
      return base::Error::New(std::string("send: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return base::OkStatus();
}

void PacketChannel::Shutdown() {
  shut_ = true;
  shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace oracle_standin::net
