// Configuration of a session: backlog, keep-alive, time-outs, window limit and where its log
// lines go. A Config is a plain value; copy it freely, share it read-only between threads.
#ifndef YAMUX_CONFIG_H_
#define YAMUX_CONFIG_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace yamux {

// Receives one whole log line without its line end, e.g. "[ERR] yamux: keepalive failed: EOF".
// Called from the session's own threads, possibly from several at once; must not call back
// into the session.
using LineLogger = std::function<void(std::string_view line)>;
// Receives bytes to write (a log destination such as standard error).
using ByteWriter = std::function<void(std::string_view bytes)>;

struct Config {
  // Room in the queue of accepted streams not yet taken, and the number of streams this side
  // may have opened without having seen them acknowledged.
  int accept_backlog = 256;
  // Run the keep-alive task.
  bool enable_keep_alive = true;
  // Time between keep-alive pings.
  std::chrono::nanoseconds keep_alive_interval = std::chrono::seconds(30);
  // Limit for handing a frame to the send task and having it written; also the ping limit.
  std::chrono::nanoseconds connection_write_timeout = std::chrono::seconds(10);
  // Largest receive window per stream.
  uint32_t max_stream_window_size = 262144;
  // How long an opened stream may wait for its ACK; 0 means no limit.
  std::chrono::nanoseconds stream_open_timeout = std::chrono::seconds(75);
  // How long a locally closed stream waits for the peer's FIN before it is reset; 0: no limit.
  std::chrono::nanoseconds stream_close_timeout = std::chrono::seconds(300);
  // Destination of a line logger made by the session, with date and time on each line.
  ByteWriter log_output;
  // Line logger used as it is.
  LineLogger logger;
};

// The configuration used when none is given: the values above with LogOutput on standard error.
Config DefaultConfig();

// OK when `config` can run a session, otherwise the first problem found.
base::Status VerifyConfig(const Config& config);

// A writer of bytes to a file descriptor that it does not own (e.g. 2 for standard error).
ByteWriter FdWriter(int fd);

// The line logger a session uses: `config.Logger`, or one that writes
// "YYYY/MM/DD HH:MM:SS <line>\n" in local time to `config.LogOutput`, or one that drops lines.
LineLogger MakeLineLogger(const Config& config);

}  // namespace yamux

#endif  // YAMUX_CONFIG_H_
