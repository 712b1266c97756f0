// The two facts every pump of a non-blocking descriptor needs: how to make a descriptor
// non-blocking, and whether a failed read or write only found it not ready. Stateless;
// thread-safe.
#ifndef IO_NONBLOCKING_H_
#define IO_NONBLOCKING_H_

#include <fcntl.h>

#include <cerrno>

namespace io {

// Puts `fd` in non-blocking mode; false when its flags cannot be read or set.
inline bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// True when the call that just failed would have had to wait (errno EAGAIN or EWOULDBLOCK).
inline bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

}  // namespace io

#endif  // IO_NONBLOCKING_H_
