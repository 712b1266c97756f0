/*
 * Percent-encodes a string byte by byte, with Keep deciding which bytes pass unchanged.
 */
#include "connutil/path_escape.h"

namespace connutil {
namespace {

bool Keep(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ':':
    case '=':
    case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string PathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The unsigned value keeps the table index from going negative where char is signed: byte 0xC3
    // gives indexes 12 and 3, written as %C3.
    unsigned char c = static_cast<unsigned char>(ch);
    if (Keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace connutil
