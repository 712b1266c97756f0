// Duration texts ("1h30m", "2.5s", "-300ms") and the lenient duration reading of configuration
// values (numbers of seconds, "30", "2d", duration texts). Pure functions; safe from any thread.
#ifndef BASE_DURATION_H_
#define BASE_DURATION_H_

#include <chrono>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

// The duration written as an optional sign and a sequence of decimal numbers, each with an
// optional fraction and a unit among "ns", "us" (or "µs", "μs"), "ms", "s", "m", "h"; "0" alone
// is accepted without a unit. Other texts, and values beyond the nanosecond range, fail with an
// error that quotes the text.
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The duration a configuration value stands for: null gives 0; an integer that many seconds; a
// float its whole seconds; text "" gives 0, a base-10 integer text seconds, an integer followed
// by "d" days, anything else a ParseDuration text. Other values fail with "could not parse
// duration from input".
Result<std::chrono::nanoseconds> ParseDurationSecond(const nlohmann::json& value);

}  // namespace base

#endif  // BASE_DURATION_H_
