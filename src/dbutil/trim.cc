#include "dbutil/trim.h"

#include "base/utf8.h"

namespace dbutil {

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

namespace {

// Byte length of the white-space character that ends at `end` in `s`, or 0.
size_t SpaceBefore(std::string_view s, size_t end) {
  // A UTF-8 character is at most 4 bytes; find where the last one starts.
  for (size_t len = 1; len <= 4 && len <= end; len++) {
    unsigned char lead = static_cast<unsigned char>(s[end - len]);
    if ((lead & 0xC0) == 0x80) continue;  // continuation byte, keep looking back
    size_t size;
    char32_t r = base::DecodeRune(s.substr(end - len), &size);
    if (size != len) return 0;
    return IsSpace(r) ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t size;
    char32_t r = base::DecodeRune(s.substr(begin), &size);
    if (!IsSpace(r) || (r == base::kRuneError && size == 1)) break;
    begin += size;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t len = SpaceBefore(s, end);
    if (len == 0) break;
    end -= len;
  }
  return s.substr(begin, end - begin);
}

}  // namespace dbutil
