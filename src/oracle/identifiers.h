// Checks on the names and passwords that the engine splices into SQL text. Statements are
// filled in by plain text replacement, so a name holding a space, quote or dash would change
// the statement; these checks refuse such input before any SQL runs. Pure; thread-safe.
#ifndef ORACLE_IDENTIFIERS_H_
#define ORACLE_IDENTIFIERS_H_

#include <string_view>

#include "base/result.h"

namespace oracle {

// Longest identifier Oracle accepts, in bytes.
inline constexpr size_t kMaxIdentifierBytes = 128;

// OK when `username` is an unquoted Oracle identifier: an ASCII letter followed by ASCII
// letters, digits, "_", "$" and "#", at most 128 bytes. The error quotes the name, a longer one
// only its first 128 bytes, and then gives its length.
base::Status ValidateUsername(std::string_view username);

// OK unless `password` holds a double quote, a NUL or another control character (C0, DEL, or
// C1); the error never repeats the password.
base::Status ValidatePassword(std::string_view password);

}  // namespace oracle

#endif  // ORACLE_IDENTIFIERS_H_
