// The functions a template can call: the engine's built-ins (and, or, not, len, index, slice,
// print, printf, println, eq, ne, lt, le, gt, ge, html, js, urlquery, call) and the
// username functions (random, truncate, truncate_sha256, uppercase, lowercase, replace,
// sha256, base64, unix_time, unix_time_millis, timestamp, uuid). The table is immutable;
// every function is safe to call from many threads.
#ifndef TMPL_FUNCTIONS_H_
#define TMPL_FUNCTIONS_H_

#include <span>
#include <string_view>

#include "base/result.h"
#include "tmpl/limits.h"
#include "tmpl/value.h"

namespace tmpl {

// The type a parameter asks for. kAny takes whatever the argument evaluates to but not a
// literal nil; kIface takes nil too (print and friends); kString and kInt want exactly that.
enum class Param : uint8_t { kAny, kIface, kString, kInt };

using FunctionImpl = base::Result<Value> (*)(std::span<Value> args, Budget* budget);

struct Function {
  std::string_view name;
  std::span<const Param> params;  // with variadic, the last one repeats
  bool variadic;
  bool builtin;
  FunctionImpl impl;  // null for "and" and "or", which the executor evaluates lazily
};

// The function of that name, or null.
const Function* FindFunction(std::string_view name);

// The entries of the two groups, for FindFunction.
std::span<const Function> BuiltinFunctions();
std::span<const Function> UsernameFunctions();

}  // namespace tmpl

#endif  // TMPL_FUNCTIONS_H_
