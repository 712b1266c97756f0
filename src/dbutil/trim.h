// White-space trimming by the Unicode White_Space property (ASCII blanks, NEL, NBSP, the
// U+2000 range, ideographic space, ...). Pure functions; safe from any thread.
#ifndef DBUTIL_TRIM_H_
#define DBUTIL_TRIM_H_

#include <string_view>

namespace dbutil {

// True when `r` is a Unicode white-space character.
bool IsSpace(char32_t r);

// `s` without leading and trailing white space; bytes of invalid UTF-8 are never trimmed.
std::string_view TrimSpace(std::string_view s);

}  // namespace dbutil

#endif  // DBUTIL_TRIM_H_
