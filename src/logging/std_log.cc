/*
 * Puts the local time before a text and sends stamp, text and line feed as a single string,
 * ignoring a failed write.
 */
#include "logging/std_log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fd_write.h"

namespace logging {

void StdLogLine(std::string_view text) {
  time_t now = ::time(nullptr);
  struct tm local;
  ::localtime_r(&now, &local);
  char stamp[32];
  size_t n = ::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(text);
  // Text that already ends in a line feed gets no second one.
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  (void)base::WriteAll(STDERR_FILENO, line);
}

}  // namespace logging
