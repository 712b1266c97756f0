/*
 * Parses text into bool and int64_t and prints doubles in fixed notation. The parsers share
 * SyntaxError, so a failure names the operation and quotes the whole input. ParseIntAnyBase strips
 * sign and base prefix, builds an unsigned magnitude, and judges underscores and range only after
 * the last digit, so malformed input is a syntax error even when it is also too large.
 */
#include "connutil/strconv.h"

#include <charconv>
#include <cmath>

#include "base/format.h"
#include "base/strconv.h"

namespace connutil {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

base::Error SyntaxError(std::string_view op, std::string_view text) {
  return base::Errorf("%s: parsing %q: invalid syntax", op, text);
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOK(std::string_view s) {
  // Class of the previous character: ^ at the start, 0 for a digit or prefix, _ for an underscore,
  // ! for the rest. 1_000 and 0x_1f pass; _1, 1__0 and 1_ fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    char c = Lower(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

base::Result<bool> ParseBool(std::string_view text) {
  if (std::optional<bool> b = base::ParseBoolText(text)) return *b;
  return SyntaxError("ParseBool", text);
}

base::Result<int64_t> ParseIntAnyBase(std::string_view text) {
  constexpr std::string_view kOp = "ParseInt";
  std::string_view s = text;
  if (s.empty()) return SyntaxError(kOp, text);
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty()) return SyntaxError(kOp, text);
  }
  unsigned base = 10;
  // A bare 0x is too short for its branch and falls to octal, where x is no digit. A lone 0 leaves
  // nothing to loop over and gives 0; 010 gives 8.
  if (s[0] == '0') {
    if (s.size() >= 3 && Lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    unsigned digit;
    char l = Lower(c);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'z') {
      digit = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return SyntaxError(kOp, text);
    }
    if (digit >= base) return SyntaxError(kOp, text);
    if (overflow) continue;
    // Tests n * base + digit > UINT64_MAX, rearranged so that the test itself cannot wrap.
    if (n > (UINT64_MAX - digit) / base) {
      overflow = true;
      continue;
    }
    n = n * base + digit;
  }
  if (underscores && !UnderscoresOK(text)) return SyntaxError(kOp, text);
  // A magnitude of exactly 2^63 fits only with a minus sign, as INT64_MIN.
  if (overflow || n > kMaxMagnitude || (!negative && n == kMaxMagnitude)) {
    return base::Errorf("%s: parsing %q: value out of range", kOp, text);
  }
  // Negated while unsigned, so INT64_MIN needs no overflowing signed negation.
  return negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
}

std::string FormatFloatPlain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Fixed notation needs fewer than 330 characters even for the largest and smallest doubles.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return base::FormatFloatShortest(value);
  return std::string(buf, end);
}

}  // namespace connutil
