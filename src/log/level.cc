/*
 * Maps levels to the names and tags used in log output; the returned views point to string
 * literals, so they stay valid.
 */
#include "log/level.h"

namespace logging {

std::string_view LevelString(Level level) {
  switch (level) {
    case LevelNone:
      return "none";
    case LevelTrace:
      return "trace";
    case LevelDebug:
      return "debug";
    case LevelInfo:
      return "info";
    case LevelWarn:
      return "warn";
    case LevelError:
      return "error";
    case LevelOff:
      return "off";
  }
  return "unknown";
}

std::string_view LevelJSONName(Level level) {
  // Relies on the levels from trace to error being in ascending order; none and off give "all".
  if (level >= LevelTrace && level <= LevelError) return LevelString(level);
  return "all";
}

// Each tag is seven characters wide, so what follows it lines up.
std::string_view LevelTag(Level level) {
  switch (level) {
    case LevelTrace:
      return "[TRACE]";
    case LevelDebug:
      return "[DEBUG]";
    case LevelInfo:
      return "[INFO] ";
    case LevelWarn:
      return "[WARN] ";
    case LevelError:
      return "[ERROR]";
    default:
      return "[?????]";
  }
}

}  // namespace logging
