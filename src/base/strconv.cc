/*
 * Two integer readers live here. ParseDecimal takes plain digits only, while ParseInt strips a
 * sign and leaves prefix, digits and underscores to ParseUint, which calls UnderscoresOK once it
 * has met an underscore. The OrError forms wrap the plain parsers and turn their outcome into a
 * message that quotes the whole input.
 */
#include "base/strconv.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/format.h"

namespace base {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of `c` as a digit of any base up to 36, or 36 when it is none.
unsigned DigitValue(char c) {
  // The result 36 is not below any base, so the caller's single "digit >= base" test rejects
  // foreign characters as well as digits too large for the base.
  const char l = Lower(c);
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (l >= 'a' && l <= 'z') return static_cast<unsigned>(l - 'a' + 10);
  return 36;
}

Error SyntaxError(std::string_view op, std::string_view text) {
  return Errorf("%s: parsing %q: invalid syntax", op, text);
}

}  // namespace

std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::nullopt;
}

Result<bool> ParseBoolOrError(std::string_view text) {
  if (std::optional<bool> b = ParseBool(text)) return *b;
  return SyntaxError("ParseBool", text);
}

std::optional<int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Division truncates toward zero, which gives the exact lower bound for a negative value. At
    // value -922337203685477580 the digit 8 has that very bound and yields the minimum, while 9
    // has the bound -922337203685477579 and is refused before the multiplication can overflow.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

bool UnderscoresOK(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // The prefix counts as a digit, which is what lets "0x_1F" pass.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); i++) {
    const char c = Lower(s[i]);
    if ((c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // Refuses a leading underscore and the second of two in a row.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

NumError ParseUint(std::string_view text, uint64_t* out) {
  std::string_view s = text;
  if (s.empty()) return NumError::kSyntax;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" is therefore read as octal,
    // where 'x' is no digit and gives a syntax error; a bare "0" leaves nothing to read and yields
    // 0.
    const char b = s.size() >= 3 ? Lower(s[1]) : 0;
    if (b == 'b' || b == 'o' || b == 'x') {
      base = b == 'b' ? 2 : b == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  bool overflow = false;
  for (char c : s) {
    if (c == '_') {
      underscores = true;
      continue;
    }
    const unsigned digit = DigitValue(c);
    if (digit >= base) return NumError::kSyntax;
    // Scanning goes on after an overflow so that a bad character further on is still reported as a
    // syntax error, not as a range error.
    if (overflow) continue;
    if (n > (UINT64_MAX - digit) / base) {
      overflow = true;
      continue;
    }
    n = n * base + digit;
  }
  // The check needs the text with its prefix, which `s` has lost. On any failure *out keeps its
  // former value.
  if (underscores && !UnderscoresOK(text)) return NumError::kSyntax;
  if (overflow) return NumError::kRange;
  *out = n;
  return NumError::kNone;
}

NumError ParseInt(std::string_view text, int64_t* out) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t n = 0;
  // A lone sign leaves an empty text and a second sign is no digit, so ParseUint refuses both as
  // syntax errors.
  if (NumError e = ParseUint(s, &n); e != NumError::kNone) return e;
  constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;
  // A magnitude of 2^63 is allowed only with a minus sign. The negation below is done unsigned,
  // where it wraps instead of overflowing.
  if (n > kMaxMagnitude || (!negative && n == kMaxMagnitude)) return NumError::kRange;
  *out = negative ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return NumError::kNone;
}

Result<int64_t> ParseIntOrError(std::string_view text) {
  int64_t n = 0;
  switch (ParseInt(text, &n)) {
    case NumError::kNone:
      return n;
    case NumError::kRange:
      return Errorf("ParseInt: parsing %q: value out of range", text);
    case NumError::kSyntax:
      break;
  }
  return SyntaxError("ParseInt", text);
}

std::string FormatFloatPlain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The longest fixed forms, those of tiny negative values, stay below 330 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return FormatFloatShortest(value);
  return std::string(buf, end);
}

}  // namespace base
