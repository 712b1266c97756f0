// Small readers of the launch environment and of the number and boolean texts it holds.
// Pure functions apart from reading the environment; safe from any thread.
#ifndef BASE_ENV_H_
#define BASE_ENV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The value of environment variable `name`, or "" when it is unset.
std::string GetEnv(const char* name);

// A whole decimal integer: an optional sign, then digits, nothing else; null when `text` is
// not one or does not fit in 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view text);

// The boolean texts "1", "t", "T", "TRUE", "true", "True" (true) and "0", "f", "F", "FALSE",
// "false", "False" (false); null for any other text.
std::optional<bool> ParseBool(std::string_view text);

}  // namespace base

#endif  // BASE_ENV_H_
