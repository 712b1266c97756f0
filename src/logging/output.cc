/*
 * Sends log lines to a file descriptor that is borrowed, owned, or privately duplicated, with one
 * shared output on standard error as the fallback.
 */
#include "logging/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace logging {

FdOutput::~FdOutput() {
  if (owned_) close(fd_);
}

base::Result<std::shared_ptr<FdOutput>> FdOutput::Duplicate(int fd) {
  // The floor of 3 keeps the copy off descriptors 0 to 2 even when one of them happens to be
  // closed.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return base::Errorf("duplicate descriptor %d: %s", fd, std::strerror(errno));
  return std::make_shared<FdOutput>(copy, true);
}

base::Status FdOutput::Write(std::string_view block) {
  while (!block.empty()) {
    ssize_t n = write(fd_, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Errorf("write: %s", std::strerror(errno));
    }
    block.remove_prefix(static_cast<size_t>(n));
  }
  return base::OkStatus();
}

std::shared_ptr<Output> DefaultOutput() {
  // Allocated once and never freed, so a line can still be written while static objects are
  // destroyed at exit.
  static const auto* out = new std::shared_ptr<Output>(std::make_shared<FdOutput>(2));
  return *out;
}

}  // namespace logging
