// Reading booleans written the way configuration and environment values write them. Pure;
// thread-safe.
#ifndef BASE_STRCONV_H_
#define BASE_STRCONV_H_

#include <optional>
#include <string_view>

namespace base {

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false", "False"
// are false; any other text is no boolean.
std::optional<bool> ParseBoolText(std::string_view text);

}  // namespace base

#endif  // BASE_STRCONV_H_
