// Standard base64 (RFC 4648 alphabet with "+" and "/"), padded or not. Pure; thread-safe.
#ifndef BASE_BASE64_H_
#define BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

// The base64 text of `bytes`, with "=" padding when `pad`.
std::string Base64Encode(std::string_view bytes, bool pad = true);

// The bytes of padded standard base64 text; anything else is an error naming the offset.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace base

#endif  // BASE_BASE64_H_
