#include "yamux/fd_conn.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "io/spin.h"

namespace yamux {
namespace {

// "read: connection reset by peer": the operation and the system's text in lower case, as
// callers match on parts of it ("reset by peer", "closed").
base::Error SysError(const char* op, int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return base::Error::New(std::string(op) + ": " + text);
}

Addr SocketAddr(int fd, bool peer, const char* fallback) {
  sockaddr_un sa;
  socklen_t len = sizeof sa;
  std::memset(&sa, 0, sizeof sa);
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (rc == 0 && sa.sun_family == AF_UNIX && len > offsetof(sockaddr_un, sun_path) &&
      sa.sun_path[0] != '\0') {
    return Addr{"unix", std::string(sa.sun_path, strnlen(sa.sun_path, sizeof sa.sun_path))};
  }
  return Addr{"yamux", std::string("yamux:") + fallback};
}

}  // namespace

FdConn::FdConn(int fd)
    : fd_(fd), local_(SocketAddr(fd, false, "local")), remote_(SocketAddr(fd, true, "remote")) {}

FdConn::~FdConn() { ::close(fd_); }

base::Result<size_t> FdConn::ReadSome(void* dst, size_t n) {
  // Frames of a busy stream follow each other closely: a few tries without blocking spare the
  // receive thread most sleeps and wake-ups.
  if (io::SpinningPays()) {
    ssize_t got = -1;
    int err = 0;
    bool done = io::SpinUntil([&] {
      got = ::recv(fd_, dst, n, MSG_DONTWAIT);
      err = got < 0 ? errno : 0;
      return got >= 0 || (err != EAGAIN && err != EWOULDBLOCK && err != EINTR);
    });
    if (done && got >= 0) return static_cast<size_t>(got);
    if (done) return SysError("read", err);
  }
  for (;;) {
    ssize_t got = ::recv(fd_, dst, n, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor handed over in non-blocking mode: wait for input instead of spinning.
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    return SysError("read", errno);
  }
}

base::Result<bool> FdConn::Fill() {
  begin_ = end_ = 0;
  ASSIGN_OR_RETURN(size_t got, ReadSome(buf_, kReadBufferSize));
  end_ = got;
  return got > 0;
}

base::Status FdConn::ReadFull(void* dst, size_t n) {
  char* out = static_cast<char*>(dst);
  size_t done = 0;
  while (done < n) {
    if (begin_ < end_) {
      size_t take = std::min(n - done, end_ - begin_);
      std::memcpy(out + done, buf_ + begin_, take);
      begin_ += take;
      done += take;
      continue;
    }
    if (n - done >= kReadBufferSize) {
      // Large payloads go straight into their destination instead of through the buffer.
      ASSIGN_OR_RETURN(size_t got, ReadSome(out + done, n - done));
      if (got == 0) return done == 0 ? base::ErrEOF() : base::Error::New("unexpected EOF");
      done += got;
      continue;
    }
    ASSIGN_OR_RETURN(bool more, Fill());
    if (!more) return done == 0 ? base::ErrEOF() : base::Error::New("unexpected EOF");
  }
  return base::OkStatus();
}

base::Status FdConn::Discard(size_t n) {
  char sink[kReadBufferSize];
  while (n > 0) {
    size_t step = std::min(n, sizeof sink);
    RETURN_IF_ERROR(ReadFull(sink, step));
    n -= step;
  }
  return base::OkStatus();
}

base::Result<size_t> FdConn::WriteSome(const iovec* iov, int count) {
  msghdr msg;
  std::memset(&msg, 0, sizeof msg);
  msg.msg_iov = const_cast<iovec*>(iov);
  msg.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return size_t{0};
    return SysError("write", errno);
  }
}

bool FdConn::WaitWritable(std::chrono::steady_clock::time_point deadline) {
  using std::chrono::steady_clock;
  for (;;) {
    int timeout_ms = -1;
    if (deadline != steady_clock::time_point::max()) {
      auto left = deadline - steady_clock::now();
      if (left <= steady_clock::duration::zero()) return false;
      // Rounded up, so the wait never ends just before the deadline and spins.
      timeout_ms = static_cast<int>(
          std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
    }
    pollfd p{fd_, POLLOUT, 0};
    int rc = ::poll(&p, 1, timeout_ms);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return true;  // the next write reports the failure
  }
}

void FdConn::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

}  // namespace yamux
