// Cryptographically secure random bytes and texts from the operating system. Thread-safe.
#ifndef BASE_RANDOM_H_
#define BASE_RANDOM_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// Fills `buf` with `n` bytes from the system's secure source.
Status SecureRandomBytes(void* buf, size_t n);

// `n` bytes from the system's secure source, as a string.
Result<std::string> RandomBytes(size_t n);

// `n` characters drawn uniformly from `alphabet` (at most 248 characters): bytes are read in
// batches of n + n/4, a byte of 248 or more is discarded and any other byte b picks
// alphabet[b % alphabet.size()]. A failed read gives "failed to read random bytes: %v".
Result<std::string> RandomString(size_t n, std::string_view alphabet);

// The 62 letters and digits used for random identifiers.
inline constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace base

#endif  // BASE_RANDOM_H_
