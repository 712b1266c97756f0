// Log levels and their names. Pure values and functions; safe from any thread.
#ifndef LOGGING_LEVEL_H_
#define LOGGING_LEVEL_H_

#include <cstdint>
#include <string_view>

namespace logging {

// The level of a line, and the minimum level a logger writes. Values outside 1..5 still log
// (when the filter lets them through) with the tag "[?????]" and the JSON level "all".
enum Level : int32_t {
  kLevelNone = 0,
  kLevelTrace = 1,
  kLevelDebug = 2,
  kLevelInfo = 3,
  kLevelWarn = 4,
  kLevelError = 5,
  kLevelOff = 6,
};

// The level a logger gets when its options ask for none.
inline constexpr Level kDefaultLevel = kLevelInfo;

// "none", "trace", "debug", "info", "warn", "error", "off"; "unknown" for other values.
std::string_view LevelString(Level level);

// The "@level" member of the JSON form: the name of levels 1..5, "all" for any other.
std::string_view LevelJSONName(Level level);

// The 7-character tag of the text form ("[TRACE]", "[INFO] ", ...); "[?????]" for others.
std::string_view LevelTag(Level level);

}  // namespace logging

#endif  // LOGGING_LEVEL_H_
