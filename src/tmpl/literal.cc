/*
 * Decodes the literal tokens of a template into their values. Quoted texts and character constants
 * share one escape decoder, which consumes its input from the front one character at a time, so
 * each caller decides what may remain. Numbers are tried as unsigned, then signed, and as floating
 * point only if both fail; every reading that holds the value is recorded, so one token can serve
 * as several types.
 */
#include "tmpl/literal.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/format.h"
#include "base/strconv.h"
#include "base/utf8.h"

namespace tmpl {
namespace {

base::Error Syntax() { return base::Error::New("invalid syntax"); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one character or escape at the start of *s for a literal quoted by `quote`.
// *multibyte tells whether the result is a character (to be UTF-8 encoded) or a raw byte.
bool UnquoteChar(std::string_view* s, char quote, char32_t* out, bool* multibyte) {
  if (s->empty()) return false;
  auto c = static_cast<unsigned char>((*s)[0]);
  *multibyte = true;
  // An unescaped quote is never content. This is what rejects the empty constant '' and a stray
  // quote inside a double-quoted text.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return false;
  if (c >= 0x80) {
    size_t n;
    *out = base::DecodeRune(*s, &n);
    s->remove_prefix(n);
    return true;
  }
  if (c != '\\') {
    *out = c;
    s->remove_prefix(1);
    return true;
  }
  if (s->size() <= 1) return false;
  char e = (*s)[1];
  s->remove_prefix(2);
  switch (e) {
    case 'a':
      *out = '\a';
      return true;
    case 'b':
      *out = '\b';
      return true;
    case 'f':
      *out = '\f';
      return true;
    case 'n':
      *out = '\n';
      return true;
    case 'r':
      *out = '\r';
      return true;
    case 't':
      *out = '\t';
      return true;
    case 'v':
      *out = '\v';
      return true;
    case '\\':
      *out = '\\';
      return true;
    case '\'':
    case '"':
      // Only the enclosing quote may be escaped: \" is refused in a character constant and \' in a
      // double-quoted text.
      if (e != quote) return false;
      *out = static_cast<char32_t>(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s->size() < n) return false;
      // Eight hex digits, the longest form, just fill these 32 bits, so the shift loses nothing.
      char32_t v = 0;
      for (size_t i = 0; i < n; i++) {
        int h = HexValue((*s)[i]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<char32_t>(h);
      }
      s->remove_prefix(n);
      if (e == 'x') {
        *out = v;
        *multibyte = false;
        return true;
      }
      // Surrogate halves and values past the last code point are not characters and have no valid
      // UTF-8 form.
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
      *out = v;
      return true;
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // Exactly three octal digits are needed. \101 gives 1*64 + 0*8 + 1 = 65; \400 gives 256,
      // which does not fit a byte and is refused.
      char32_t v = static_cast<char32_t>(e - '0');
      if (s->size() < 2) return false;
      for (int i = 0; i < 2; i++) {
        char d = (*s)[static_cast<size_t>(i)];
        if (d < '0' || d > '7') return false;
        v = (v << 3) | static_cast<char32_t>(d - '0');
      }
      s->remove_prefix(2);
      if (v > 255) return false;
      *out = v;
      *multibyte = false;
      return true;
    }
    default:
      return false;
  }
}

bool ParseFloat(std::string_view s, double* out) {
  std::string clean;
  for (char c : s) {
    if (c != '_') clean.push_back(c);
  }
  std::string_view body = clean;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  bool hex = body.size() > 1 && body[0] == '0' && (body[1] | 0x20) == 'x';
  // A hexadecimal mantissa needs a binary exponent.
  if (hex && body.find_first_of("pP") == std::string_view::npos) return false;
  if (clean.empty()) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  // strtod stops at the first character it cannot use, so anything left over means the text is not
  // a number.
  if (end != clean.c_str() + clean.size()) return false;
  // ERANGE is also set on underflow; only overflow to infinity is refused, and a tiny value is
  // kept as strtod returned it.
  if (errno == ERANGE && std::isinf(v)) return false;
  *out = v;
  return true;
}

}  // namespace

base::Result<std::string> UnquoteString(std::string_view q) {
  if (q.size() < 2 || q.front() != q.back()) return Syntax();
  if (q.front() == '`') {
    std::string_view body = q.substr(1, q.size() - 2);
    if (body.find('`') != std::string_view::npos) return Syntax();
    std::string out;
    for (char c : body) {
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (q.front() != '"') return Syntax();
  std::string_view s = q.substr(1, q.size() - 2);
  std::string out;
  while (!s.empty()) {
    if (s[0] == '\n') return Syntax();
    char32_t r;
    bool multibyte;
    if (!UnquoteChar(&s, '"', &r, &multibyte)) return Syntax();
    // A raw byte is appended as it is, so the result need not be valid UTF-8.
    if (multibyte)
      base::AppendRune(&out, r);
    else
      out.push_back(static_cast<char>(r));
  }
  return out;
}

// Only ever sets the is_ flags to true, so *n must arrive with them cleared, as a new NumberNode
// has them.
base::Status ParseNumber(std::string_view text, bool is_char, bool is_complex, NumberNode* n) {
  if (is_char) {
    std::string_view s = text.substr(1);
    char32_t r;
    bool multibyte;
    if (!UnquoteChar(&s, '\'', &r, &multibyte)) return Syntax();
    // After one character just the closing quote may remain: 'ab' leaves "b'" and fails.
    if (s != "'") return base::Errorf("malformed character constant: %s", text);
    n->int_value = r;
    n->uint_value = r;
    n->float_value = r;
    n->is_int = n->is_uint = n->is_float = true;
    return base::OkStatus();
  }
  if (is_complex || (!text.empty() && text.back() == 'i')) {
    return base::Errorf("complex numbers are not supported: %s", text);
  }
  if (!base::UnderscoresOK(text) && text.find('_') != std::string_view::npos) {
    return base::Errorf("illegal number syntax: %q", text);
  }
  uint64_t u = 0;
  if (base::ParseUint(text, &u) == base::NumError::kNone) {
    n->is_uint = true;
    n->uint_value = u;
  }
  int64_t i = 0;
  if (base::ParseInt(text, &i) == base::NumError::kNone) {
    n->is_int = true;
    n->int_value = i;
    // A signed reading of zero gets the unsigned reading too, so "-0" can serve as either.
    if (i == 0) {
      n->is_uint = true;
      n->uint_value = 0;
    }
  }
  if (n->is_int) {
    n->is_float = true;
    // Above 2^53 this may round: 9007199254740993 becomes 9007199254740992. The integer readings
    // stay exact.
    n->float_value = static_cast<double>(n->int_value);
  } else if (n->is_uint) {
    n->is_float = true;
    n->float_value = static_cast<double>(n->uint_value);
  } else {
    double f;
    if (ParseFloat(text, &f)) {
      // A float reading of something that looks like an integer is an integer too large.
      if (text.find_first_of(".eEpP") == std::string_view::npos) {
        // 99999999999999999999 ends up here: it exceeds 64 bits and has neither a point nor an
        // exponent.
        return base::Errorf("integer overflow: %s", text);
      }
      n->is_float = true;
      n->float_value = f;
      // A whole float counts as an integer as well: 1e3 can be used as 1000, 1.5 cannot. The range
      // is tested before the cast, which is undefined for values outside it. The upper bound is
      // exclusive because 2^63 itself does not fit.
      if (f >= -9223372036854775808.0 && f < 9223372036854775808.0 &&
          static_cast<double>(static_cast<int64_t>(f)) == f) {
        n->is_int = true;
        n->int_value = static_cast<int64_t>(f);
      }
      if (f >= 0 && f < 18446744073709551616.0 &&
          static_cast<double>(static_cast<uint64_t>(f)) == f) {
        n->is_uint = true;
        n->uint_value = static_cast<uint64_t>(f);
      }
    }
  }
  if (!n->is_int && !n->is_uint && !n->is_float) {
    return base::Errorf("illegal number syntax: %q", text);
  }
  return base::OkStatus();
}

}  // namespace tmpl
