#include "tls/bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <string>

#include <openssl/err.h>

#include "tls/openssl_error.h"

namespace tls {
namespace {

constexpr size_t kBufferLimit = 64 * 1024;
constexpr size_t kChunk = 16 * 1024;

void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Waits for `events` on fd or the stop pipe, until `deadline`. False on stop or time-out.
bool WaitFor(int fd, short events, int stop_fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int r = poll(p, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (p[1].revents & POLLIN)) return false;
    if (r > 0) return true;
  }
}

base::Status Handshake(SSL* ssl, Bridge::Side side, int fd, int stop_fd,
                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    ERR_clear_error();
    int r = side == Bridge::Side::kServer ? SSL_accept(ssl) : SSL_connect(ssl);
    if (r == 1) return base::OkStatus();
    int e = SSL_get_error(ssl, r);
    short events;
    if (e == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (e == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    else
      return OpenSSLError("tls handshake");
    if (!WaitFor(fd, events, stop_fd, deadline)) {
      return base::Error::New("tls handshake: no handshake within the time limit");
    }
  }
}

// Moves bytes both ways between the TLS connection and the plaintext socket until either side
// ends or the stop pipe becomes readable.
void PumpBytes(SSL* ssl, int raw, int plain, int stop_fd) {
  std::string to_plain, to_tls;
  bool tls_eof = false, plain_eof = false;
  char buf[kChunk];
  for (;;) {
    bool raw_in = false, raw_out = false, plain_out = false;
    for (bool progress = true; progress;) {
      progress = false;
      if (!tls_eof && to_plain.size() < kBufferLimit) {
        ERR_clear_error();
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n > 0) {
          to_plain.append(buf, static_cast<size_t>(n));
          progress = true;
        } else {
          int e = SSL_get_error(ssl, n);
          if (e == SSL_ERROR_WANT_READ)
            raw_in = true;
          else if (e == SSL_ERROR_WANT_WRITE)
            raw_out = true;
          else
            tls_eof = true;
        }
      }
      if (!to_plain.empty()) {
        ssize_t w = send(plain, to_plain.data(), to_plain.size(), MSG_NOSIGNAL);
        if (w > 0) {
          to_plain.erase(0, static_cast<size_t>(w));
          progress = true;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          plain_out = true;
        } else if (w < 0 && errno != EINTR) {
          return;  // the plaintext side is gone
        }
      }
      if (!plain_eof && to_tls.size() < kBufferLimit) {
        ssize_t n = read(plain, buf, sizeof buf);
        if (n > 0) {
          to_tls.append(buf, static_cast<size_t>(n));
          progress = true;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          plain_eof = true;
        }
      }
      if (!to_tls.empty()) {
        ERR_clear_error();
        int w =
            SSL_write(ssl, to_tls.data(), static_cast<int>(std::min(to_tls.size(), kBufferLimit)));
        if (w > 0) {
          to_tls.erase(0, static_cast<size_t>(w));
          progress = true;
        } else {
          int e = SSL_get_error(ssl, w);
          if (e == SSL_ERROR_WANT_WRITE)
            raw_out = true;
          else if (e == SSL_ERROR_WANT_READ)
            raw_in = true;
          else
            return;  // the TLS side is broken
        }
      }
    }
    if (tls_eof && to_plain.empty()) return;
    if (plain_eof && to_tls.empty()) {
      SSL_shutdown(ssl);
      return;
    }
    pollfd p[3] = {{raw, 0, 0}, {plain, 0, 0}, {stop_fd, POLLIN, 0}};
    if (raw_in) p[0].events |= POLLIN;
    if (raw_out) p[0].events |= POLLOUT;
    if (!plain_eof && to_tls.size() < kBufferLimit) p[1].events |= POLLIN;
    if (plain_out) p[1].events |= POLLOUT;
    int r = poll(p, 3, -1);
    if (r < 0 && errno != EINTR) return;
    if (p[2].revents & POLLIN) return;
  }
}

}  // namespace

Bridge::Bridge(std::shared_ptr<const Config> config, std::chrono::milliseconds handshake_timeout)
    : config_(std::move(config)), timeout_(handshake_timeout) {
  if (pipe2(stop_fds_, O_CLOEXEC) != 0) stop_fds_[0] = stop_fds_[1] = -1;
}

Bridge::~Bridge() {
  if (stop_fds_[1] >= 0) {
    char c = 0;
    (void)!write(stop_fds_[1], &c, 1);
  }
  std::list<Pump> pumps;
  {
    base::MutexLock l(&mu_);
    pumps.swap(pumps_);
  }
  for (Pump& p : pumps) p.thread.join();
  if (stop_fds_[0] >= 0) close(stop_fds_[0]);
  if (stop_fds_[1] >= 0) close(stop_fds_[1]);
}

void Bridge::ReapFinished() {
  std::list<Pump> finished;
  {
    base::MutexLock l(&mu_);
    for (auto it = pumps_.begin(); it != pumps_.end();) {
      auto next = std::next(it);
      if (it->done.load()) finished.splice(finished.end(), pumps_, it);
      it = next;
    }
  }
  for (Pump& p : finished) p.thread.join();
}

void Bridge::Start(int fd, Side side, std::function<void(int)> ready,
                   std::function<void(const base::Error&)> failed) {
  ReapFinished();
  base::MutexLock l(&mu_);
  Pump& pump = pumps_.emplace_back();
  pump.thread =
      std::thread([this, fd, side, ready = std::move(ready), failed = std::move(failed), &pump] {
        Run(fd, side, ready, failed);
        pump.done.store(true);
      });
}

void Bridge::Run(int fd, Side side, const std::function<void(int)>& ready,
                 const std::function<void(const base::Error&)>& failed) {
  SetNonBlocking(fd);
  SSL* ssl = SSL_new(side == Side::kServer ? config_->server_ctx() : config_->client_ctx());
  auto fail = [&](const base::Error& err) {
    if (ssl) SSL_free(ssl);
    close(fd);
    if (failed) failed(err);
  };
  if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) return fail(OpenSSLError("tls connection"));
  if (side == Side::kClient) {
    SSL_set_tlsext_host_name(ssl, Config::kServerName);
    SSL_set1_host(ssl, Config::kServerName);
  }
  base::Status hs = Handshake(ssl, side, fd, stop_fds_[0], timeout_);
  if (!hs.ok()) return fail(hs.error());
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    return fail(base::Error::New(std::string("socketpair: ") + strerror(errno)));
  }
  ready(pair[1]);
  PumpBytes(ssl, fd, pair[0], stop_fds_[0]);
  SSL_free(ssl);
  close(pair[0]);
  close(fd);
}

base::Result<int> Bridge::HandshakeNow(int fd, Side side) {
  auto result = std::make_shared<std::promise<base::Result<int>>>();
  std::future<base::Result<int>> f = result->get_future();
  Start(
      fd, side, [result](int plain) { result->set_value(plain); },
      [result](const base::Error& e) { result->set_value(e); });
  return f.get();
}

base::Result<int> Bridge::Dial(int fd) { return HandshakeNow(fd, Side::kClient); }

base::Result<int> Bridge::Accept(int fd) { return HandshakeNow(fd, Side::kServer); }

}  // namespace tls
