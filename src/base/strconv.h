// Reading the boolean and integer texts that environment variables, flags, connection strings,
// configuration values and template literals hold, by one set of rules, and writing floats
// without exponent. The *OrError forms give the messages operators see
// ("ParseBool: parsing \"yes\": invalid syntax"). Pure; thread-safe.
#ifndef BASE_STRCONV_H_
#define BASE_STRCONV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// "1", "t", "T", "TRUE", "true", "True" are true; "0", "f", "F", "FALSE", "false", "False"
// are false; any other text is no boolean.
std::optional<bool> ParseBool(std::string_view text);
// As ParseBool; any other text fails with "ParseBool: parsing %q: invalid syntax".
Result<bool> ParseBoolOrError(std::string_view text);

// A whole decimal integer: an optional sign, then digits, nothing else; null when `text` is not
// one or does not fit in 64 bits.
std::optional<int64_t> ParseDecimal(std::string_view text);

// Why a number did not read.
enum class NumError { kNone, kSyntax, kRange };

// An unsigned 64-bit integer whose base a prefix selects: 0x (16), 0o (8), 0b (2), a leading 0
// (8), otherwise 10; "_" may separate digits (UnderscoresOK). No sign.
NumError ParseUint(std::string_view text, uint64_t* out);
// As ParseUint after an optional sign, within the signed 64-bit range.
NumError ParseInt(std::string_view text, int64_t* out);
// As ParseInt; fails with "ParseInt: parsing %q: invalid syntax" or
// "ParseInt: parsing %q: value out of range".
Result<int64_t> ParseIntOrError(std::string_view text);

// The rule for "_" in a number: it may only stand between digits, or between a base prefix and
// a digit. `number` may start with a sign.
bool UnderscoresOK(std::string_view number);

// `value` in decimal without exponent, with the fewest digits that read back as `value`
// ("0.1", "1000000", "1e21" as "1000000000000000000000"); "NaN", "+Inf", "-Inf" otherwise.
std::string FormatFloatPlain(double value);

}  // namespace base

#endif  // BASE_STRCONV_H_
