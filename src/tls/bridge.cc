#include "tls/bridge.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <openssl/err.h>

#include "base/format.h"
#include "base/notification.h"
#include "base/unique_fd.h"
#include "io/loop_objects.h"
#include "io/nonblocking.h"
#include "tls/openssl_error.h"

namespace tls {
namespace {

// Bytes moved per read; also the most a direction holds while its reader is slow.
constexpr size_t kChunk = 16 * 1024;

}  // namespace

class Conn;

// What the connections share with their bridge: the settings, and which connections still
// run, so that the bridge can end them and wait for them.
struct Bridge::Shared {
  Shared(std::shared_ptr<const Config> c, std::chrono::milliseconds t)
      : config(std::move(c)), timeout(t) {}

  const std::shared_ptr<const Config> config;
  const std::chrono::milliseconds timeout;
  io::LoopObjects<Conn> live;
};

// One TLS connection and its plaintext socketpair. Every method runs on the connection's loop
// thread, which owns all of its fields; the loop's watches and timer hold it alive until End.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(std::shared_ptr<Bridge::Shared> shared, io::EventLoop* loop, int fd, Bridge::Side side,
       std::function<void(int)> ready, std::function<void(const base::Error&)> failed)
      : shared_(std::move(shared)),
        loop_(loop),
        raw_(fd),
        side_(side),
        ready_(std::move(ready)),
        failed_(std::move(failed)) {}

  ~Conn() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }

  // Sets the connection up and starts the handshake.
  void Begin() {
    self_ = shared_from_this();
    SSL_CTX* ctx = side_ == Bridge::Side::kServer ? shared_->config->server_ctx()
                                                  : shared_->config->client_ctx();
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr || !io::SetNonBlocking(raw_.get()) || SSL_set_fd(ssl_, raw_.get()) != 1) {
      return Fail(OpenSSLError("tls connection"));
    }
    if (side_ == Bridge::Side::kClient) {
      SSL_set_connect_state(ssl_);
      SSL_set_tlsext_host_name(ssl_, Config::kServerName);
      SSL_set1_host(ssl_, Config::kServerName);
    } else {
      SSL_set_accept_state(ssl_);
    }
    std::weak_ptr<Conn> weak = weak_from_this();
    raw_watch_ = loop_->Watch(raw_.get(), 0, [this](uint32_t events) { OnReady(events, true); });
    if (raw_watch_ == 0) {
      return Fail(base::Errorf("tls connection: epoll: %s", std::strerror(errno)));
    }
    timer_ = loop_->RunAt(io::EventLoop::Clock::now() + shared_->timeout, [weak] {
      if (auto self = weak.lock()) {
        self->timer_ = 0;
        self->Fail(base::Error::New("tls handshake: no handshake within the time limit"));
      }
    });
    Handshake();
  }

  // Ends the connection at once (the bridge is going away).
  void Stop() {
    if (handshaking_) return Fail(base::Error::New("tls connection: the bridge was stopped"));
    End();
  }

 private:
  void OnReady(uint32_t events, bool raw) {
    if (done_) return;
    // Held for the call: ending the connection drops its own reference.
    std::shared_ptr<void> hold = shared_from_this();
    if (events & (EPOLLHUP | EPOLLERR)) {
      // A hung-up descriptor is reported ready again and again whatever it is watched for; it
      // is read (what is left, then end of input) and written (an error) without waiting.
      Unwatch(raw);
      (raw ? raw_hup_ : plain_hup_) = true;
    }
    if (handshaking_) {
      Handshake();
    } else {
      Pump();
    }
  }

  void Unwatch(bool raw) {
    uint64_t& watch = raw ? raw_watch_ : plain_watch_;
    if (watch != 0) loop_->Unwatch(watch);
    watch = 0;
  }

  void Handshake() {
    ERR_clear_error();
    int r = SSL_do_handshake(ssl_);
    if (r != 1) {
      int e = SSL_get_error(ssl_, r);
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && !raw_hup_) {
        loop_->Change(raw_watch_, e == SSL_ERROR_WANT_READ ? EPOLLIN : EPOLLOUT);
        return;
      }
      return Fail(OpenSSLError("tls handshake"));
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      return Fail(base::Errorf("socketpair: %s", std::strerror(errno)));
    }
    plain_.Reset(pair[0]);
    base::UniqueFd far(pair[1]);
    plain_watch_ =
        loop_->Watch(plain_.get(), 0, [this](uint32_t events) { OnReady(events, false); });
    if (plain_watch_ == 0)
      return Fail(base::Errorf("tls connection: epoll: %s", std::strerror(errno)));
    handshaking_ = false;
    loop_->CancelTimer(timer_);
    timer_ = 0;
    ready_(far.Release());
    ready_ = nullptr;
    failed_ = nullptr;
    Pump();
  }

  // Moves what can move without waiting, both ways, then waits for what would let it go on.
  void Pump() {
    bool progress = true;
    while (progress && !done_) {
      progress = false;
      // Only what this round's OpenSSL calls wait for is waited for.
      want_read_ = false;
      want_write_ = false;
      progress |= FlushToPlain();
      progress |= ReadTLS();
      progress |= FlushToTLS();
      progress |= ReadPlain();
    }
    if (done_) return;
    if (tls_eof_ && to_plain_.empty()) return End();
    if (plain_eof_ && to_tls_.empty()) {
      (void)SSL_shutdown(ssl_);  // close_notify, as far as the socket takes it
      return End();
    }
    if (raw_watch_ != 0) {
      loop_->Change(raw_watch_, (want_read_ ? EPOLLIN : 0) | (want_write_ ? EPOLLOUT : 0));
    }
    if (plain_watch_ != 0) {
      uint32_t events = 0;
      if (!plain_eof_ && to_tls_.empty()) events |= EPOLLIN;
      if (!to_plain_.empty()) events |= EPOLLOUT;
      loop_->Change(plain_watch_, events);
    }
  }

  // Notes what OpenSSL waits for after `r`; false when the connection cannot go on.
  bool WaitFor(int r) {
    int e = SSL_get_error(ssl_, r);
    if (e == SSL_ERROR_WANT_READ && !raw_hup_) {
      want_read_ = true;
      return true;
    }
    if (e == SSL_ERROR_WANT_WRITE && !raw_hup_) {
      want_write_ = true;
      return true;
    }
    return false;
  }

  bool ReadTLS() {
    if (tls_eof_ || !to_plain_.empty()) return false;  // the plaintext side holds us back
    char buf[kChunk];
    ERR_clear_error();
    int n = SSL_read(ssl_, buf, sizeof buf);
    if (n <= 0) {
      if (!WaitFor(n)) tls_eof_ = true;  // close_notify, end of input or a broken connection
      return false;
    }
    ssize_t w = ::send(plain_.get(), buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    if (w < 0 && !io::WouldBlock()) {
      End();  // nobody reads the plaintext any more
      return false;
    }
    size_t sent = w > 0 ? static_cast<size_t>(w) : 0;
    to_plain_.assign(buf + sent, buf + n);
    return true;
  }

  bool FlushToPlain() {
    if (to_plain_.empty()) return false;
    ssize_t w = ::send(plain_.get(), to_plain_.data(), to_plain_.size(), MSG_NOSIGNAL);
    if (w < 0) {
      if (!io::WouldBlock()) End();
      return false;
    }
    to_plain_.erase(0, static_cast<size_t>(w));
    if (to_plain_.empty()) std::string().swap(to_plain_);  // an idle connection keeps no buffer
    return w > 0;
  }

  bool ReadPlain() {
    if (plain_eof_ || !to_tls_.empty()) return false;  // the TLS side holds us back
    char buf[kChunk];
    ssize_t n = ::read(plain_.get(), buf, sizeof buf);
    if (n < 0) {
      if (!io::WouldBlock() && errno != EINTR) plain_eof_ = true;
      return false;
    }
    if (n == 0) {
      plain_eof_ = true;
      return true;
    }
    to_tls_.assign(buf, buf + n);
    return true;
  }

  bool FlushToTLS() {
    if (to_tls_.empty()) return false;
    ERR_clear_error();
    int w = SSL_write(ssl_, to_tls_.data(), static_cast<int>(to_tls_.size()));
    if (w <= 0) {
      if (!WaitFor(w)) End();  // the TLS side is broken
      return false;
    }
    to_tls_.erase(0, static_cast<size_t>(w));
    if (to_tls_.empty()) std::string().swap(to_tls_);
    return true;
  }

  void Fail(const base::Error& err) {
    if (done_) return;
    std::function<void(const base::Error&)> failed = std::move(failed_);
    End();
    if (failed) failed(err);
  }

  // Releases everything; the loop drops its last references once the callback returns.
  void End() {
    if (done_) return;
    done_ = true;
    if (timer_ != 0) loop_->CancelTimer(timer_);
    timer_ = 0;
    Unwatch(true);
    Unwatch(false);
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
    plain_.Reset();
    raw_.Reset();
    ready_ = nullptr;
    failed_ = nullptr;
    shared_->live.Remove(this);
    // The last reference may be this one: nothing of the connection is touched after it goes.
    std::shared_ptr<Conn> keep = std::move(self_);
  }

  const std::shared_ptr<Bridge::Shared> shared_;
  io::EventLoop* const loop_;
  base::UniqueFd raw_;
  base::UniqueFd plain_;  // our end of the socketpair
  // Keeps the connection alive from Begin until End, however its watches come and go.
  std::shared_ptr<Conn> self_;
  const Bridge::Side side_;
  std::function<void(int)> ready_;
  std::function<void(const base::Error&)> failed_;
  SSL* ssl_ = nullptr;
  uint64_t raw_watch_ = 0;
  uint64_t plain_watch_ = 0;
  uint64_t timer_ = 0;
  bool handshaking_ = true;
  bool done_ = false;
  // What the last OpenSSL call waits for on the raw socket.
  bool want_read_ = false;
  bool want_write_ = false;
  bool raw_hup_ = false;
  bool plain_hup_ = false;
  bool tls_eof_ = false;
  bool plain_eof_ = false;
  // Bytes that one side has produced and the other could not take yet: at most one chunk.
  std::string to_plain_;
  std::string to_tls_;
};

Bridge::Bridge(std::shared_ptr<const Config> config, std::chrono::milliseconds handshake_timeout,
               io::EventLoops* loops)
    : shared_(std::make_shared<Shared>(std::move(config), handshake_timeout)),
      loops_(loops != nullptr ? loops : io::EventLoops::Default()) {}

Bridge::~Bridge() { shared_->live.StopAllAndWait(); }

size_t Bridge::ActiveForTesting() const { return shared_->live.size(); }

void Bridge::Start(int fd, Side side, std::function<void(int)> ready,
                   std::function<void(const base::Error&)> failed) {
  io::EventLoop* loop = loops_ != nullptr ? loops_->Next() : nullptr;
  if (loop == nullptr) {
    ::close(fd);
    if (failed) failed(base::Error::New("tls connection: no event loop to run it"));
    return;
  }
  auto conn = std::make_shared<Conn>(shared_, loop, fd, side, std::move(ready), failed);
  shared_->live.Add(conn, loop);
  if (!loop->Post([conn] { conn->Begin(); })) {
    shared_->live.Remove(conn.get());
    conn.reset();  // it never ran; dropping it closes `fd`
    if (failed) failed(base::Error::New("tls connection: the event loop has stopped"));
  }
}

base::Result<int> Bridge::HandshakeNow(int fd, Side side) {
  struct Outcome {
    base::Notification done;
    std::optional<base::Result<int>> result;
  };
  auto outcome = std::make_shared<Outcome>();
  Start(
      fd, side,
      [outcome](int plain) {
        outcome->result = plain;
        outcome->done.Notify();
      },
      [outcome](const base::Error& e) {
        outcome->result = e;
        outcome->done.Notify();
      });
  // The handshake's own time limit ends the wait; a stopped bridge fails it at once.
  outcome->done.WaitForNotification();
  return std::move(*outcome->result);
}

base::Result<int> Bridge::Dial(int fd) { return HandshakeNow(fd, Side::kClient); }

base::Result<int> Bridge::Accept(int fd) { return HandshakeNow(fd, Side::kServer); }

}  // namespace tls
