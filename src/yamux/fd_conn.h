// The byte connection under a session: a connected stream socket (unix socket or socketpair)
// owned by descriptor. One thread reads (through a 4096-byte buffer), one thread at a time
// writes, any thread may call Shutdown (which wakes a waiting writer); the descriptor is closed
// when the FdConn is destroyed.
#ifndef YAMUX_FD_CONN_H_
#define YAMUX_FD_CONN_H_

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"

namespace yamux {

// A network address: the socket's own when it has one, otherwise network "yamux" with the
// text "yamux:local" or "yamux:remote".
struct Addr {
  std::string network;
  std::string address;
  // The address text ("yamux:local", or a socket path).
  const std::string& String() const { return address; }
  const std::string& Network() const { return network; }
};

class FdConn {
 public:
  static constexpr size_t kReadBufferSize = 4096;

  // Takes ownership of `fd`.
  explicit FdConn(int fd);
  ~FdConn();
  FdConn(const FdConn&) = delete;
  FdConn& operator=(const FdConn&) = delete;

  // Reads exactly `n` bytes. base::ErrEOF() when the input ended before the first byte,
  // "unexpected EOF" when it ended inside, or the system's read error.
  base::Status ReadFull(void* dst, size_t n);
  // Reads and drops exactly `n` bytes, with ReadFull's errors.
  base::Status Discard(size_t n);

  // Writes what it can of `iov` without blocking; returns the byte count, 0 when the socket is
  // full, or the system's write error.
  base::Result<size_t> WriteSome(const iovec* iov, int count);
  // Waits until the socket can take more bytes, has failed or was shut down (true), or until
  // `deadline` has passed (false).
  bool WaitWritable(std::chrono::steady_clock::time_point deadline);

  // Ends both directions: blocked reads see end of input, writes fail. Safe from any thread.
  void Shutdown();

  Addr LocalAddr() const { return local_; }
  Addr RemoteAddr() const { return remote_; }

 private:
  // Fills the buffer with at least one byte; false at end of input, error on failure.
  base::Result<bool> Fill();
  base::Result<size_t> ReadSome(void* dst, size_t n);

  int fd_;
  char buf_[kReadBufferSize];
  size_t begin_ = 0;
  size_t end_ = 0;
  Addr local_;
  Addr remote_;
};

}  // namespace yamux

#endif  // YAMUX_FD_CONN_H_
