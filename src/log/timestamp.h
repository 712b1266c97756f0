// Timestamps of log lines in local time. Pure functions; safe from any thread.
#ifndef LOG_TIMESTAMP_H_
#define LOG_TIMESTAMP_H_

#include <string>
#include <string_view>

#include "log/clock.h"

namespace logging {

enum class TimestampForm {
  kText,  // 2024-03-09T17:05:42.031+0100 (milliseconds, zone Z or +hhmm)
  kJSON,  // 2024-03-09T17:05:42.031337+01:00 (microseconds, zone Z or +hh:mm)
};

// Appends `t` in `form`, or by the strftime(3) format `custom` when that is non-empty.
void AppendTimestamp(std::string* out, const LocalTime& t, TimestampForm form,
                     std::string_view custom);

}  // namespace logging

#endif  // LOG_TIMESTAMP_H_
