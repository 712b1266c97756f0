// The process's plain line log: "YYYY/MM/DD HH:MM:SS text\n" in local time, written in one
// call to the standard error descriptor the process started with. Used for the few lines that
// the protocol writes outside the structured logger. Thread-safe.
#ifndef PLUGINHOST_STD_LOG_H_
#define PLUGINHOST_STD_LOG_H_

#include <string_view>

namespace pluginhost {

// Writes one line; a missing final line feed is added.
void StdLogLine(std::string_view text);

}  // namespace pluginhost

#endif  // PLUGINHOST_STD_LOG_H_
