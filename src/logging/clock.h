// The time a log line carries: an instant with the local zone offset in effect at it. Pure
// values; Now() is safe from any thread.
#ifndef LOGGING_CLOCK_H_
#define LOGGING_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace logging {

struct LocalTime {
  int64_t unix_nanos = 0;          // since 1970-01-01T00:00:00Z
  int32_t utc_offset_seconds = 0;  // east of UTC
};

// `t` with the offset of the process's local time zone at that instant.
LocalTime ToLocal(std::chrono::system_clock::time_point t);

// The current local time.
LocalTime Now();

}  // namespace logging

#endif  // LOGGING_CLOCK_H_
