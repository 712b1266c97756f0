/*
 * Maps levels to their fixed names and tags, with a fallback text for values outside the enum, so
 * a level cast from an arbitrary integer still prints.
 */
#include "logging/level.h"

namespace logging {

std::string_view LevelString(Level level) {
  switch (level) {
    case kLevelNone:
      return "none";
    case kLevelTrace:
      return "trace";
    case kLevelDebug:
      return "debug";
    case kLevelInfo:
      return "info";
    case kLevelWarn:
      return "warn";
    case kLevelError:
      return "error";
    case kLevelOff:
      return "off";
  }
  return "unknown";
}

std::string_view LevelJSONName(Level level) {
  // The range check keeps "none", "off" and "unknown" out of the JSON form: 0, 6 and 9 all give
  // "all".
  if (level >= kLevelTrace && level <= kLevelError) return LevelString(level);
  return "all";
}

std::string_view LevelTag(Level level) {
  switch (level) {
    case kLevelTrace:
      return "[TRACE]";
    case kLevelDebug:
      return "[DEBUG]";
    case kLevelInfo:
      // The trailing space pads the tag to seven characters so that messages line up.
      return "[INFO] ";
    case kLevelWarn:
      return "[WARN] ";
    case kLevelError:
      return "[ERROR]";
    default:
      return "[?????]";
  }
}

}  // namespace logging
