// UTF-8 decoding and encoding helpers shared by the quoting, logging and template code.
// Pure functions; safe from any thread.
#ifndef BASE_UTF8_H_
#define BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes the rune at the start of `s` (which must be non-empty). Sets *size to the number of
// bytes consumed; an invalid or truncated sequence yields kRuneError with *size 1.
char32_t DecodeRune(std::string_view s, size_t* size);

// Appends the UTF-8 form of `r` (kRuneError for surrogates and values past U+10FFFF).
void AppendRune(std::string* out, char32_t r);

// True when every byte sequence of `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);

// True when `r` is a printable character: a letter, mark, number, punctuation, symbol or the
// ASCII space.
bool IsPrint(char32_t r);

}  // namespace base

#endif  // BASE_UTF8_H_
