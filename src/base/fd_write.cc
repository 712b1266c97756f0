/*
 * Writes a text in a loop, dropping the bytes each call accepted and repeating calls a signal
 * interrupted.
 */
#include "base/fd_write.h"

#include <unistd.h>

#include <cerrno>

namespace base {

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace base
