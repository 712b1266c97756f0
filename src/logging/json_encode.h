// The JSON encoding of log values, as a standard JSON encoder writes it: strings with invalid
// UTF-8 as \ufffd, U+2028/U+2029 escaped, <, > and & escaped unless asked not to; floats in
// their shortest round-trip form. Pure functions; safe from any thread.
#ifndef LOGGING_JSON_ENCODE_H_
#define LOGGING_JSON_ENCODE_H_

#include <string>
#include <string_view>

#include "logging/value.h"

namespace logging {

enum class JSONStatus {
  kOk,
  kUnsupportedType,   // a value of a kind with no JSON form (a complex number)
  kUnsupportedValue,  // a value the encoder rejects (NaN, an infinity)
};

// Appends `s` as a JSON string literal.
void AppendJSONString(std::string* out, std::string_view s, bool escape_html);

// Appends `f` as a JSON number; false (and nothing appended) for NaN and infinities.
bool AppendJSONFloat(std::string* out, double f, bool float32);

// Appends the JSON form of `v`. On failure `out` may hold a partial encoding: callers cut it.
JSONStatus AppendJSONValue(std::string* out, const Value& v, bool escape_html);

}  // namespace logging

#endif  // LOGGING_JSON_ENCODE_H_
