/*
 * Turns texts and JSON values into signed 64-bit nanosecond counts. ParseDuration strips the sign,
 * then loops over pairs of number and unit, adding each to an unsigned total that gets its sign at
 * the end. ParseDurationSecond branches on the JSON type: numbers go to FromSeconds, while strings
 * go to DurationFromText, which tries a whole integer, then days, and leaves the rest to
 * ParseDuration.
 */
#include "base/duration.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "base/format.h"
#include "base/quote.h"

namespace base {
namespace {

using std::chrono::nanoseconds;

constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative duration

Error InvalidDuration(std::string_view text) {
  return Error::New("invalid duration " + Quote(text));
}

// Nanoseconds in one unit, or 0 when it is unknown. The two escaped spellings are UTF-8 for the
// micro sign and the Greek mu; "s" can follow them directly because it is not a hex digit.
uint64_t UnitOf(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return 1000000000;
  if (unit == "m") return 60ull * 1000000000;
  if (unit == "h") return 3600ull * 1000000000;
  return 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits of *s into *value; false on overflow past 2^63.
bool LeadingInt(std::string_view* s, uint64_t* value) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); i++) {
    // Testing before the multiplication keeps x * 10 within 64 bits. 2^63 itself passes, since it
    // is valid with a minus sign; 9223372036854775809 fails the second test.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (x > kLimit) return false;
  }
  s->remove_prefix(i);
  *value = x;
  return true;
}

// Consumes leading fraction digits; digits beyond the precision are skipped.
void LeadingFraction(std::string_view* s, uint64_t* value, double* scale) {
  uint64_t x = 0;
  double sc = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s->size() && IsDigit((*s)[i]); i++) {
    // Later digits are still consumed, or the unit would not be found after them, but x and the
    // scale both stay as they are, so their ratio remains right.
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + static_cast<uint64_t>((*s)[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    sc *= 10;
  }
  s->remove_prefix(i);
  *value = x;
  *scale = sc;
}

Result<nanoseconds> FromSeconds(long double seconds, std::string_view what) {
  long double ns = seconds * 1e9L;
  if (!(ns >= -9223372036854775808.0L && ns < 9223372036854775808.0L)) {
    return Errorf("duration out of range: %s", what);
  }
  return nanoseconds(static_cast<int64_t>(ns));
}

// A base-10 64-bit integer with an optional sign, as a whole text.
bool ParseInt64(std::string_view text, int64_t* out) {
  std::string_view digits = text;
  // from_chars takes a minus but no plus, so the plus is removed here; the digit test then keeps
  // "+-5" from passing as -5.
  if (!digits.empty() && digits[0] == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || !IsDigit(digits[0])) return false;
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

Result<nanoseconds> DurationFromText(std::string_view text) {
  if (text.empty()) return nanoseconds(0);
  int64_t n;
  if (ParseInt64(text, &n)) return FromSeconds(n, text);
  // No unit ends in "d", so this takes no text that ParseDuration would accept. "2d" becomes
  // 172800 seconds; "1.5d" fails because the count must be whole.
  if (text.back() == 'd') {
    std::string_view days = text.substr(0, text.size() - 1);
    if (!ParseInt64(days, &n)) {
      return Errorf("ParseInt: parsing %s: invalid syntax", Quote(days));
    }
    return FromSeconds(static_cast<long double>(n) * 86400, text);
  }
  return ParseDuration(text);
}

}  // namespace

Result<nanoseconds> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return InvalidDuration(text);
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return InvalidDuration(text);
    size_t before = s.size();
    uint64_t whole = 0;
    if (!LeadingInt(&s, &whole)) return InvalidDuration(text);
    bool pre = before != s.size();
    uint64_t frac = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      LeadingFraction(&s, &frac, &scale);
      post = at != s.size();
    }
    if (!pre && !post) return InvalidDuration(text);
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !IsDigit(s[i])) i++;
    if (i == 0) return Error::New("missing unit in duration " + Quote(text));
    std::string_view unit_text = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit = UnitOf(unit_text);
    if (unit == 0) {
      return Error::New("unknown unit " + Quote(unit_text) + " in duration " + Quote(text));
    }
    // Dividing first avoids overflow in the product: for "h" the largest whole number is 2562047,
    // so "3000000h" stops here.
    if (whole > kLimit / unit) return InvalidDuration(text);
    uint64_t v = whole * unit;
    if (frac > 0) {
      // For "2.5s", frac is 5 and scale is 10, so 500000000 is added to 2000000000.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return InvalidDuration(text);
    }
    total += v;
    if (total > kLimit) return InvalidDuration(text);
  }
  // Negating in unsigned arithmetic lets 2^63 become the smallest int64_t; the same magnitude
  // without a minus is refused next.
  if (negative) return nanoseconds(static_cast<int64_t>(0 - total));
  if (total > kLimit - 1) return InvalidDuration(text);
  return nanoseconds(static_cast<int64_t>(total));
}

Result<nanoseconds> ParseDurationSecond(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return nanoseconds(0);
    case nlohmann::json::value_t::number_integer:
      return FromSeconds(value.get<int64_t>(), value.dump());
    case nlohmann::json::value_t::number_unsigned:
      return FromSeconds(value.get<uint64_t>(), value.dump());
    case nlohmann::json::value_t::number_float: {
      double f = value.get<double>();
      if (!std::isfinite(f)) return Errorf("duration out of range: %s", value.dump());
      // trunc cuts towards zero, so 30.9 gives 30 s and -1.5 gives -1 s.
      return FromSeconds(std::trunc(static_cast<long double>(f)), value.dump());
    }
    case nlohmann::json::value_t::string:
      return DurationFromText(value.get_ref<const std::string&>());
    default:
      return Error::New("could not parse duration from input");
  }
}

}  // namespace base
