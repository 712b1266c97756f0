// Parsing of the integer and boolean texts that configuration values may hold, with the
// messages operators see ("ParseBool: parsing \"yes\": invalid syntax"). Pure; thread-safe.
#ifndef CONNUTIL_STRCONV_H_
#define CONNUTIL_STRCONV_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace connutil {

// True for "1", "t", "T", "TRUE", "true", "True"; false for "0", "f", "F", "FALSE", "false",
// "False"; any other text fails with "ParseBool: parsing %q: invalid syntax".
base::Result<bool> ParseBool(std::string_view text);

// A signed 64-bit integer with an optional sign, whose base a prefix selects: 0x (16), 0o (8),
// 0b (2), a leading 0 (8), otherwise 10; "_" may separate digits. Fails with
// "ParseInt: parsing %q: invalid syntax" or "ParseInt: parsing %q: value out of range".
base::Result<int64_t> ParseIntAnyBase(std::string_view text);

// `value` in decimal without exponent, with the fewest digits that read back as `value`
// ("0.1", "1000000", "1e21" as "1000000000000000000000"); "NaN", "+Inf", "-Inf" otherwise.
std::string FormatFloatPlain(double value);

}  // namespace connutil

#endif  // CONNUTIL_STRCONV_H_
