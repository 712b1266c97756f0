/*
 * Builds and checks session settings and turns their log destination into a callable that takes
 * one line. DefaultConfig supplies a standard-error writer, VerifyConfig requires exactly one of
 * writer and logger, and MakeLineLogger reduces either choice to a LineLogger.
 */
#include "yamux/config.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/format.h"
#include "yamux/header.h"

namespace yamux {

// A bare Config has no log destination and would be refused. Setting logger on this result also
// requires clearing log_output.
Config DefaultConfig() {
  Config config;
  config.log_output = FdWriter(STDERR_FILENO);
  return config;
}

base::Status VerifyConfig(const Config& config) {
  if (config.accept_backlog <= 0) return base::Error::New("backlog must be positive");
  if (config.keep_alive_interval.count() <= 0) {
    return base::Error::New("keep-alive interval must be positive");
  }
  // Equality passes: with an initial window of 262144, 262144 is accepted and 262143 refused.
  if (config.max_stream_window_size < kInitialStreamWindow) {
    return base::Errorf("MaxStreamWindowSize must be larger than %d", kInitialStreamWindow);
  }
  if (config.log_output && config.logger) {
    return base::Error::New("both Logger and LogOutput may not be set, select one");
  }
  if (!config.log_output && !config.logger) {
    return base::Error::New("one of Logger or LogOutput must be set, select one");
  }
  return base::OkStatus();
}

// The closure keeps only the number, so the descriptor must stay open while any copy is in use.
ByteWriter FdWriter(int fd) {
  return [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      // Any other failure silently drops the remaining bytes, as a ByteWriter has no way to report
      // it.
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  };
}

LineLogger MakeLineLogger(const Config& config) {
  if (config.logger) return config.logger;
  if (!config.log_output) return [](std::string_view) {};
  ByteWriter out = config.log_output;
  return [out](std::string_view line) {
    time_t now = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&now, &tm);
    char stamp[64];
    // tm_year counts from 1900 and tm_mon from 0, so 125 and 0 print as "2025/01".
    std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string text(stamp);
    text.append(line);
    text.push_back('\n');
    // Stamp, line and newline go out in a single call, so the writer receives each log line whole.
    out(text);
  };
}

}  // namespace yamux
