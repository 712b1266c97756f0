/*
 * Builds the escaped text one decoded character at a time. AppendQuoted does the work and appends
 * to what the caller already has; Quote and QuoteASCII run it on a fresh string. A character takes
 * the first form that fits: a byte escape for invalid UTF-8, a backslash pair, itself when
 * printable, or else a named or numeric escape.
 */
#include "base/quote.h"

#include "base/utf8.h"

namespace base {
namespace {

const char kHex[] = "0123456789abcdef";

void AppendHex(std::string* out, char32_t v, int digits) {
  // The highest nibble goes first: 0x1b with two digits is shifted by 4, then 0, giving "1b".
  for (int i = digits - 1; i >= 0; i--) out->push_back(kHex[(v >> (4 * i)) & 0xF]);
}

}  // namespace

void AppendQuoted(std::string* out, std::string_view s, bool ascii_only) {
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    size_t n;
    char32_t r = DecodeRune(s.substr(i), &n);
    // U+FFFD spelled out in the text is three bytes long, so the length test keeps it apart from
    // an undecodable byte.
    if (r == kRuneError && n == 1) {
      out->append("\\x");
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
      i += n;
      continue;
    }
    i += n;
    if (r == '"' || r == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(r));
      continue;
    }
    if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a':
        out->append("\\a");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\v':
        out->append("\\v");
        break;
      default:
        if (r < ' ' || r == 0x7F) {
          out->append("\\x");
          AppendHex(out, r, 2);
        } else if (r < 0x10000) {
          out->append("\\u");
          AppendHex(out, r, 4);
        } else {
          out->append("\\U");
          AppendHex(out, r, 8);
        }
    }
  }
  out->push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(&out, s);
  return out;
}

std::string QuoteASCII(std::string_view s) {
  std::string out;
  AppendQuoted(&out, s, true);
  return out;
}

}  // namespace base
