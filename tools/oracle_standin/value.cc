/*
 * Converts values to text and to numbers. ToNumber hands texts to ParseNumber, which prefers an
 * exact integer and falls back to a real, and then flattens either result to a double. NULL gives
 * an empty text and no number.
 */
#include "tools/oracle_standin/value.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace oracle_standin {

std::string Value::ToText() const {
  switch (kind) {
    case Kind::kNull:
      return "";
    case Kind::kInt:
      return std::to_string(i);
    case Kind::kReal: {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%.15g", r);
      return buf;
    }
    case Kind::kText:
      return s;
  }
  return "";
}

std::optional<double> Value::ToNumber() const {
  switch (kind) {
    case Kind::kInt:
      return static_cast<double>(i);
    case Kind::kReal:
      return r;
    case Kind::kText: {
      auto v = ParseNumber(s);
      if (!v) return std::nullopt;
      return v->kind == Kind::kInt ? static_cast<double>(v->i) : v->r;
    }
    case Kind::kNull:
      break;
  }
  return std::nullopt;
}

std::optional<Value> ParseNumber(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  std::string t = text.substr(b, e - b + 1);
  bool integral = t.find_first_of(".eE") == std::string::npos;
  errno = 0;
  char* end = nullptr;
  // An integer too large for 64 bits sets errno and falls through: "9223372036854775808" becomes a
  // real of about 9.22e18.
  if (integral) {
    long long v = std::strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() + t.size() && errno == 0) return Value::Int(v);
  }
  errno = 0;
  double d = std::strtod(t.c_str(), &end);
  // strtod also accepts hexadecimal, "inf" and "nan", none of which is an Oracle number. The
  // letters x and n rule them out, so "0x1F" gives nothing and not 31.
  if (end != t.c_str() + t.size() || errno != 0 || !std::isfinite(d) ||
      t.find_first_of("xXnN") != std::string::npos) {
    return std::nullopt;
  }
  return Value::Real(d);
}

}  // namespace oracle_standin
