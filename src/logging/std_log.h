// The process's plain line log: "YYYY/MM/DD HH:MM:SS text\n" in local time, written in one
// call to the standard error descriptor the process started with. Used for the few lines that
// the protocol writes outside the structured logger. Thread-safe.
#ifndef LOGGING_STD_LOG_H_
#define LOGGING_STD_LOG_H_

#include <string_view>

namespace logging {

// Writes one line; a missing final line feed is added.
void StdLogLine(std::string_view text);

}  // namespace logging

#endif  // LOGGING_STD_LOG_H_
