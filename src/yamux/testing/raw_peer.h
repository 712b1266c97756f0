// Helpers for the multiplexer's tests: a socketpair, a captured line logger, and a raw peer
// that writes and reads frames by hand. Test-only; each helper is safe from any thread.
#ifndef YAMUX_TESTING_RAW_PEER_H_
#define YAMUX_TESTING_RAW_PEER_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "yamux/config.h"
#include "yamux/header.h"

namespace yamux::testing {

// Generous bound for waiting on an event that must happen; never reached when things work.
inline constexpr std::chrono::seconds kEventBound{10};

// `n` bytes that differ by position and by `seed`, so a misplaced or mixed-up byte shows.
inline std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 131 + seed * 7) % 251);
  return s;
}

inline std::pair<int, int> SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return {-1, -1};
  return {fds[0], fds[1]};
}

// Collects log lines and lets a test wait for one. mu_ guards lines_.
class LogCapture {
 public:
  LineLogger Logger() {
    return [this](std::string_view line) {
      base::MutexLock l(&mu_);
      lines_.emplace_back(line);
      cv_.SignalAll();
    };
  }
  // True once a line equal to `line` was logged (waits up to kEventBound).
  bool WaitFor(const std::string& line) EXCLUDES(mu_) {
    const auto deadline = std::chrono::steady_clock::now() + kEventBound;
    base::MutexLock l(&mu_);
    while (!Contains(line)) {
      if (!cv_.WaitUntil(&mu_, deadline)) return Contains(line);
    }
    return true;
  }
  bool Has(const std::string& line) EXCLUDES(mu_) {
    base::MutexLock l(&mu_);
    return Contains(line);
  }
  std::vector<std::string> Lines() EXCLUDES(mu_) {
    base::MutexLock l(&mu_);
    return lines_;
  }

 private:
  bool Contains(const std::string& line) const REQUIRES(mu_) {
    for (const auto& got : lines_) {
      if (got == line) return true;
    }
    return false;
  }
  base::Mutex mu_;
  base::CondVar cv_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

// A configuration with the given logger and nothing that fires on its own during a test.
inline Config TestConfig(LogCapture& log) {
  Config c;
  c.logger = log.Logger();
  c.enable_keep_alive = false;
  c.stream_open_timeout = std::chrono::nanoseconds(0);
  c.stream_close_timeout = std::chrono::nanoseconds(0);
  return c;
}

struct Frame {
  Header hdr;
  std::string payload;
};

// The other end of a session, driven frame by frame.
class RawPeer {
 public:
  explicit RawPeer(int fd) : fd_(fd) {}
  ~RawPeer() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Ends the peer's output; it can still read what the session sends.
  void CloseWrite() { ::shutdown(fd_, SHUT_WR); }
  int fd() const { return fd_; }
  // True once the session has written bytes that the peer has not read (waits up to
  // kEventBound).
  bool WaitInput() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kEventBound).count())) == 1;
  }

  bool SendRaw(const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  bool Send(uint8_t type, uint16_t flags, uint32_t id, uint32_t length,
            const std::string& payload = "") {
    Header h = Header::Encode(type, flags, id, length);
    return SendRaw(std::string(reinterpret_cast<const char*>(h.data()), kHeaderSize) + payload);
  }
  // The next frame, or none at end of input or after kEventBound.
  std::optional<Frame> Read() {
    uint8_t raw[kHeaderSize];
    if (!ReadExact(raw, kHeaderSize)) return std::nullopt;
    Frame f{Header::FromBytes(raw), ""};
    if (f.hdr.MsgType() == kTypeData && f.hdr.Length() > 0) {
      f.payload.resize(f.hdr.Length());
      if (!ReadExact(f.payload.data(), f.payload.size())) return std::nullopt;
    }
    return f;
  }
  // The next frame of `type`, skipping others.
  std::optional<Frame> ReadType(uint8_t type) {
    for (;;) {
      std::optional<Frame> f = Read();
      if (!f || f->hdr.MsgType() == type) return f;
    }
  }
  // True when the session closed its end (end of input) within kEventBound.
  bool WaitEOF() {
    for (;;) {
      std::optional<Frame> f = Read();
      if (!f) return eof_;
    }
  }

 private:
  bool ReadExact(void* dst, size_t n) {
    char* out = static_cast<char*>(dst);
    size_t got = 0;
    auto until = std::chrono::steady_clock::now() + kEventBound;
    while (got < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      ssize_t r = ::recv(fd_, out + got, n - got, 0);
      if (r <= 0) {
        eof_ = r == 0 || errno == ECONNRESET;
        return false;
      }
      got += static_cast<size_t>(r);
    }
    return true;
  }
  int fd_;
  bool eof_ = false;
};

}  // namespace yamux::testing

#endif  // YAMUX_TESTING_RAW_PEER_H_
