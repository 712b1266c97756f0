#include "yamux/fd_sink.h"

#include <sys/socket.h>

#include <cerrno>

namespace yamux {

Stream::DataSink NonBlockingFdSink(int fd) {
  return [fd](std::string_view data) -> size_t {
    size_t taken = 0;
    while (taken < data.size()) {
      ssize_t n = ::send(fd, data.data() + taken, data.size() - taken, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        taken += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;  // full, or failed: the rest waits in the stream for Read
    }
    return taken;
  };
}

}  // namespace yamux
