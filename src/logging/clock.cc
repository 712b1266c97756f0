#include "logging/clock.h"

#include <ctime>

namespace logging {

namespace {

// localtime_r takes a process-wide lock and walks the zone rules; the offset only changes at
// whole seconds, so each thread keeps the answer for the last second it asked about.
int32_t OffsetAt(int64_t unix_seconds) {
  thread_local int64_t cached_second = INT64_MIN;
  thread_local int32_t cached_offset = 0;
  if (unix_seconds != cached_second) {
    time_t t = static_cast<time_t>(unix_seconds);
    struct tm tm;
    cached_offset = localtime_r(&t, &tm) ? static_cast<int32_t>(tm.tm_gmtoff) : 0;
    cached_second = unix_seconds;
  }
  return cached_offset;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  LocalTime out;
  out.unix_nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  out.utc_offset_seconds = OffsetAt(FloorDiv(out.unix_nanos, 1000000000));
  return out;
}

LocalTime Now() { return ToLocal(std::chrono::system_clock::now()); }

}  // namespace logging
