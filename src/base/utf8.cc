/*
 * Converts between UTF-8 bytes and code points and classifies code points as printable. DecodeRune
 * alone judges byte sequences; ValidUTF8 walks a string with it, advancing by the size it reports.
 * AppendRune goes the other way. IsPrint settles ASCII by range, then consults a table of
 * exclusions and finally the C library.
 */
#include "base/utf8.h"

#include <clocale>
#include <cwctype>
#include <mutex>

namespace base {

char32_t DecodeRune(std::string_view s, size_t* size) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  *size = 1;
  if (b0 < 0x80) return b0;
  int n;
  char32_t r;
  // Smallest value that needs n bytes. A lower result is an overlong form: C0 80 decodes to 0,
  // below 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    r = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    r = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    r = b0 & 0x07;
    min = 0x10000;
  } else
    return kRuneError;
  // A failure leaves *size at 1, set above, so the caller moves on by one byte and decodes the
  // bytes after the bad lead afresh.
  if (s.size() < static_cast<size_t>(n)) return kRuneError;
  for (int i = 1; i < n; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return kRuneError;
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return kRuneError;
  *size = n;
  return r;
}

void AppendRune(std::string* out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out->push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    // U+00E9 becomes C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    out->push_back(static_cast<char>(0xC0 | (r >> 6)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (r >> 12)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (r >> 18)));
    out->push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n;
    if (DecodeRune(s.substr(i), &n) == kRuneError && n == 1) {
      // U+FFFD itself is three bytes long, so a one-byte result is always an invalid sequence.
      return false;
    }
    i += n;
  }
  return true;
}

namespace {
// The C library's wide-character classes follow the locale; C.UTF-8 carries the Unicode tables.
locale_t UnicodeLocale() {
  // Created on the first call, which the language makes thread-safe, and kept for the life of the
  // process.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}
}  // namespace

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
  // The C library counts non-ASCII spaces, format characters and private-use characters as
  // graphic; none of them shows as itself, so they are not printable here.
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kNotPrintable[] = {
      {0xA0, 0xA0},       {0xAD, 0xAD},        {0x600, 0x605},     {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},      {0x890, 0x891},     {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},    {0x3000, 0x3000},   {0xE000, 0xF8FF},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  for (const Range& range : kNotPrintable) {
    // The ranges ascend, so an r below one is below all the rest. A new range must go in at its
    // sorted position.
    if (r < range.lo) break;
    if (r <= range.hi) return false;
  }
  locale_t loc = UnicodeLocale();
  // Without the locale, non-ASCII characters that get this far count as unprintable.
  if (loc == static_cast<locale_t>(0)) return false;
  return iswgraph_l(static_cast<wint_t>(r), loc) != 0;
}

}  // namespace base
