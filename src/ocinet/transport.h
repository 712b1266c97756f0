// The byte stream under an Oracle Net connection: a TCP socket to one address, optionally
// wrapped in TLS (tcps), read and written by the connection's own thread only. Every wait is
// bounded by a deadline and ends early when the connection's wake-up descriptor becomes
// readable (a cancelled call), so no read or write can block for ever. Not synchronised.
#ifndef OCINET_TRANSPORT_H_
#define OCINET_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "ocinet/tls_client.h"

struct ssl_st;

namespace ocinet {

using Clock = std::chrono::steady_clock;

// How long one wait may last and what may cut it short.
struct WaitBound {
  Clock::time_point deadline = Clock::time_point::max();
  int wake_fd = -1;  // readable: give up waiting (the descriptor is not drained here)
};

// What ended a wait other than the awaited event. Recognised through wrapping with Is().
const base::Error& ErrTimedOut();  // "timed out"
const base::Error& ErrWoken();     // "interrupted"

// Waits until `fd` is ready for `events` (POLLIN/POLLOUT) within `bound`.
base::Status WaitUntilReady(int fd, short events, const WaitBound& bound);

class Transport {
 public:
  // Connects to `host`:`port` (every address the name resolves to, in turn) within `bound`,
  // the name's lookup included.
  static base::Result<std::unique_ptr<Transport>> Dial(const std::string& host, int port,
                                                       const WaitBound& bound);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Runs the TLS handshake as a client: the server's certificate is verified as `tls` says
  // and must name `host`.
  base::Status StartTls(const TlsClient& tls, const std::string& host, const WaitBound& bound);
  bool tls() const { return ssl_ != nullptr; }

  // Writes all of `bytes`.
  base::Status Write(std::string_view bytes, const WaitBound& bound);
  // Reads what has arrived (at least one byte) into `buf`; fails at the end of the stream.
  base::Result<size_t> Read(char* buf, size_t size, const WaitBound& bound);
  // Ends the stream in both directions at once; later reads and writes fail.
  void Shutdown();

 private:
  explicit Transport(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::Status WaitFor(short events, const WaitBound& bound) {
    return WaitUntilReady(fd_.get(), events, bound);
  }

  base::UniqueFd fd_;
  ::ssl_st* ssl_ = nullptr;
};

}  // namespace ocinet

#endif  // OCINET_TRANSPORT_H_
