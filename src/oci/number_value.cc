/*
 * Converts by trying the narrowest reading first, so an integer that fits 64 bits doesn't lose
 * digits by passing through a double.
 */
#include "oci/number_value.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace oci {

sql::Value NumberFromText(std::string s) {
  int64_t n = 0;
  const char* last = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), last, n);
  if (ec == std::errc() && p == last) return sql::Value(n);
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  // For an empty string strtod stops at the end as well, and without the first test it would
  // become 0.0.
  if (!s.empty() && end == s.c_str() + s.size()) return sql::Value(d);
  return sql::Value(std::move(s));
}

}  // namespace oci
