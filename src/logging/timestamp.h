// Timestamps of log lines in local time. Pure functions; safe from any thread.
#ifndef LOGGING_TIMESTAMP_H_
#define LOGGING_TIMESTAMP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/clock.h"

namespace logging {

enum class TimestampForm {
  kText,  // 2024-03-09T17:05:42.031+0100 (milliseconds, zone Z or +hhmm)
  kJSON,  // 2024-03-09T17:05:42.031337+01:00 (microseconds, zone Z or +hh:mm)
};

// Appends `t` in `form`, or by the strftime(3) format `custom` when that is non-empty.
void AppendTimestamp(std::string* out, const LocalTime& t, TimestampForm form,
                     std::string_view custom);

// Keeps the text of the last second used, so that the lines of one second only write their
// fraction digits afresh. Not thread-safe: one per line writer, used under its lock.
class TimestampCache {
 public:
  // Appends what AppendTimestamp(out, t, form, "") would.
  void Append(std::string* out, const LocalTime& t, TimestampForm form);

 private:
  int64_t second_ = INT64_MIN;
  int32_t offset_ = 0;
  TimestampForm form_ = TimestampForm::kText;
  std::string prefix_;  // up to and including the "."
  std::string zone_;
};

}  // namespace logging

#endif  // LOGGING_TIMESTAMP_H_
