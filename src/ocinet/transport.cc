/*
 * Carries a connection's bytes over a non-blocking socket, either directly or through OpenSSL.
 * Dial() produces a connected Transport, StartTls() may then put a TLS session on its socket, and
 * from that point Write() and Read() take the TLS branch because ssl_ is set. Each operation is
 * tried first and waits only when it would block; those waits end up in WaitUntilReady(), which
 * applies the caller's deadline and wake-up descriptor.
 */
#include "ocinet/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "base/format.h"
#include "ocinet/resolver.h"
#include "tls/openssl_error.h"

namespace ocinet {
namespace {

// Rounds up, so 0.4 ms left becomes a wait of 1 ms and not a busy loop of zero waits. No deadline
// gives -1, which poll takes as no limit, and a past one gives 0. The cap keeps the count within
// an int.
int PollTimeout(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
}

base::Error Errno(const std::string& what, int err) {
  return base::Error::New(what + ": " + std::strerror(err));
}

bool IsIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// Allocated once and not destroyed, so the reference stays valid even while the process exits.
const base::Error& ErrTimedOut() {
  static const base::Error* e = new base::Error(base::Error::New("timed out"));
  return *e;
}

const base::Error& ErrWoken() {
  static const base::Error* e = new base::Error(base::Error::New("interrupted"));
  return *e;
}

Transport::~Transport() {
  // SSL_set_fd() leaves the socket's ownership with fd_, which closes it after this body has run.
  if (ssl_ != nullptr) SSL_free(ssl_);
}

base::Status WaitUntilReady(int fd, short events, const WaitBound& bound) {
  while (true) {
    pollfd fds[2] = {{fd, events, 0}, {bound.wake_fd, POLLIN, 0}};
    const int n = poll(fds, bound.wake_fd >= 0 ? 2 : 1, PollTimeout(bound.deadline));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Errno("poll", errno);
    }
    // Checked before the timeout and before `fd` itself, so a wake-up wins when several hold at
    // once.
    if (bound.wake_fd >= 0 && (fds[1].revents & POLLIN)) return ErrWoken();
    if (n == 0) {
      // A capped timeout can run out ahead of the deadline; then the wait starts again.
      if (Clock::now() < bound.deadline) continue;
      return ErrTimedOut();
    }
    return base::OkStatus();  // ready, or an error the next call reports
  }
}

base::Result<std::unique_ptr<Transport>> Transport::Dial(const std::string& host, int port,
                                                         const WaitBound& bound) {
  ASSIGN_OR_RETURN(const std::vector<ResolvedAddress> addresses, Resolve(host, port, bound));
  base::Error last = base::Error::New("no address");
  for (const ResolvedAddress& a : addresses) {
    base::UniqueFd fd(socket(a.family, a.socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.protocol));
    if (!fd.valid()) {
      last = Errno("socket", errno);
      continue;
    }
    const int one = 1;
    (void)setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The descriptor now belongs to `t`, so going on to the next address closes it.
    std::unique_ptr<Transport> t(new Transport(std::move(fd)));
    if (connect(t->fd_.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.addr_len) != 0) {
      if (errno != EINPROGRESS) {
        last = Errno(base::Format("connect to %s:%d", host, port), errno);
        continue;
      }
      // The bound covers the whole dial, so a timeout or wake-up ends it here without trying the
      // remaining addresses.
      if (auto st = t->WaitFor(POLLOUT, bound); !st.ok()) return st.error();
      // Writable means only that the attempt has finished; SO_ERROR tells whether it succeeded.
      int err = 0;
      socklen_t len = sizeof err;
      (void)getsockopt(t->fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len);
      if (err != 0) {
        last = Errno(base::Format("connect to %s:%d", host, port), err);
        continue;
      }
    }
    return t;
  }
  return last;
}

base::Status Transport::StartTls(const TlsClient& tls, const std::string& host,
                                 const WaitBound& bound) {
  ssl_ = SSL_new(tls.ctx());
  if (ssl_ == nullptr) return tls::OpenSSLError("tls");
  SSL_set_fd(ssl_, fd_.get());
  SSL_set_connect_state(ssl_);
  // An address is compared with the certificate's IP entries, a name with its host names. Only a
  // name is sent as SNI, which does not admit literal addresses.
  if (IsIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set1_host(ssl_, host.c_str());
  }
  while (true) {
    // SSL_get_error() also looks at the thread's error queue, where a leftover entry could make a
    // plain need to wait look like a failure.
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return base::OkStatus();
    const int err = SSL_get_error(ssl_, rc);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      RETURN_IF_ERROR(WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, bound));
      continue;
    }
    // A failed verification has its own reason code, which says more than the general handshake
    // error.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return base::Error::New(base::Format("tls: the server certificate of %s is not trusted: %s",
                                           host, X509_verify_cert_error_string(verify)));
    }
    return tls::OpenSSLError("tls handshake");
  }
}

base::Status Transport::Write(std::string_view bytes, const WaitBound& bound) {
  while (!bytes.empty()) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // SSL_write() takes an int length, hence the cap of 1 MiB a call. After a wait `bytes` is
      // unchanged, as OpenSSL expects a retry to repeat the same write.
      const int n =
          SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
      if (n > 0) {
        bytes.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        RETURN_IF_ERROR(WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, bound));
        continue;
      }
      return tls::OpenSSLError("tls write");
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
    // that could end the process.
    const ssize_t n = send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Errno("send", errno);
    RETURN_IF_ERROR(WaitFor(POLLOUT, bound));
  }
  return base::OkStatus();
}

// `size` must not be 0: an empty read returns 0 from recv(), which is taken below for the end of
// the stream.
base::Result<size_t> Transport::Read(char* buf, size_t size, const WaitBound& bound) {
  while (true) {
    if (ssl_ != nullptr) {
      ERR_clear_error();
      // Tried before any poll, because OpenSSL may already hold decrypted bytes that the socket no
      // longer shows as readable.
      const int n = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(size, 1 << 20)));
      if (n > 0) return static_cast<size_t>(n);
      const int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        RETURN_IF_ERROR(WaitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, bound));
        continue;
      }
      if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL) {
        ERR_clear_error();
        return base::Error::New("the server closed the connection");
      }
      return tls::OpenSSLError("tls read");
    }
    const ssize_t n = recv(fd_.get(), buf, size, 0);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return base::Error::New("the server closed the connection");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Errno("recv", errno);
    RETURN_IF_ERROR(WaitFor(POLLIN, bound));
  }
}

void Transport::Shutdown() {
  // The descriptor stays open until destruction, so its number cannot be reused while this object
  // still refers to it.
  if (fd_.valid()) (void)shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace ocinet
