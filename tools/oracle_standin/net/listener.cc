/*
 * Accepts connections on one or two loopback ports and gives each its own session thread. Start
 * binds the sockets before it launches a thread, so a failed start has only descriptors to
 * release. An accept loop hands a plain socket straight to Serve, while a TLS socket goes through
 * the bridge first, whose callback passes Serve the decrypted end. Serve and Stop meet at the
 * stopping flag and the session list: the flag goes up before Stop takes the lock, so a session is
 * either in the list that Stop ends or never created.
 */
#include "tools/oracle_standin/net/listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tls/config.h"

namespace oracle_standin::net {
namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(10);

base::Result<base::UniqueFd> Bind(int port, int* bound) {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return base::Error::New(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 64) != 0) {
    return base::Error::New("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                            std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  // With port 0 the system chooses the number during bind, so the socket is asked for its real
  // port; `addr` is overwritten here and read back below.
  getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

base::Result<std::unique_ptr<Listener>> Listener::Start(std::shared_ptr<Database> db,
                                                        const Options& options) {
  std::unique_ptr<Listener> l(new Listener(std::move(db)));
  l->trace_ = options.trace;
  if (pipe2(l->stop_fds_, O_CLOEXEC) != 0) {
    return base::Error::New(std::string("pipe: ") + std::strerror(errno));
  }
  auto plain = Bind(options.port, &l->port_);
  if (!plain.ok()) return plain.error();
  l->listen_ = std::move(*plain);
  if (options.tls_port >= 0) {
    auto config = tls::Config::NewOpenServer(options.cert_pem, options.key_pem);
    if (!config.ok()) return base::Error::Wrap("TLS listener", config.error());
    auto tls_fd = Bind(options.tls_port, &l->tls_port_);
    if (!tls_fd.ok()) return tls_fd.error();
    l->tls_listen_ = std::move(*tls_fd);
    // The bridge must exist before the TLS accept thread starts, because that thread uses it
    // without a lock or a null check.
    l->bridge_ = std::make_unique<tls::Bridge>(*config, kHandshakeTimeout);
    l->tls_accept_ =
        std::thread([raw = l.get()] { raw->AcceptLoop(raw->tls_listen_.get(), true); });
  }
  l->accept_ = std::thread([raw = l.get()] { raw->AcceptLoop(raw->listen_.get(), false); });
  return l;
}

Listener::~Listener() {
  Stop();
  if (stop_fds_[0] >= 0) close(stop_fds_[0]);
  if (stop_fds_[1] >= 0) close(stop_fds_[1]);
}

void Listener::AcceptLoop(int listen_fd, bool tls) {
  while (!stopping_) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS) {
        // The waiting connection can keep the socket readable when descriptors run out, so poll
        // would return at once; the short pause keeps this loop from spinning until some are
        // freed.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Finished sessions are collected only when a new connection arrives, so an idle listener
    // keeps their entries until the next accept or Stop.
    ReapFinished();
    if (tls) {
      bridge_->Start(
          fd, tls::Bridge::Side::kServer, [this](int plain) { Serve(base::UniqueFd(plain), true); },
          [](const base::Error& e) {
            std::fprintf(stderr, "oracle-standin: net: TLS handshake failed: %s\n",
                         e.text().c_str());
          });
    } else {
      Serve(base::UniqueFd(fd), false);
    }
  }
}

void Listener::Serve(base::UniqueFd fd, bool tls) {
  base::MutexLock lock(&mu_);
  if (stopping_) return;
  ListenAddress self;
  self.port = tls ? tls_port_ : port_;
  self.tls = tls;
  // The thread below holds a reference to this entry. List nodes stay at their address, also when
  // spliced into another list, so the reference holds until the thread is joined.
  Served& s = served_.emplace_back();
  RequestTrace trace;
  if (trace_) {
    trace = [trace = trace_, connection = ++connections_](TracedRequest t) {
      t.connection = connection;
      trace(t);
    };
  }
  s.session = std::make_unique<Session>(std::move(fd), db_, self, std::move(trace));
  s.thread = std::thread([&s] {
    s.session->Run();
    s.done.store(true);
  });
}

void Listener::ReapFinished() {
  std::list<Served> finished;
  {
    base::MutexLock lock(&mu_);
    for (auto it = served_.begin(); it != served_.end();) {
      auto next = std::next(it);
      // The entry leaves the list under the lock, but its join comes after the lock is released,
      // so Serve is not held up by a thread that is just ending.
      if (it->done.load()) finished.splice(finished.end(), served_, it);
      it = next;
    }
  }
  for (auto& s : finished) s.thread.join();
}

void Listener::Stop() {
  // Only the first call does the work; a later one, such as the destructor's after an explicit
  // Stop, returns at once.
  if (stopping_.exchange(true)) {
    return;
  }
  if (stop_fds_[1] >= 0) {
    const char byte = 1;
    (void)!write(stop_fds_[1], &byte, 1);
  }
  // The accept threads go first, so no new socket enters while the sessions end. The bridge is
  // destroyed last, after the sessions that use its sockets have been joined.
  if (accept_.joinable()) accept_.join();
  if (tls_accept_.joinable()) tls_accept_.join();
  std::list<Served> all;
  {
    base::MutexLock lock(&mu_);
    for (auto& s : served_) s.session->Stop();
    all.splice(all.end(), served_);
  }
  for (auto& s : all) s.thread.join();
  bridge_.reset();
}

}  // namespace oracle_standin::net
