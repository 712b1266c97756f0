/*
 * Pins the exact escapes of Quote and QuoteASCII, and the UTF-8 decoding and encoding that the
 * escaping rests on.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace base {
namespace {

TEST(QuoteTest, EscapesLikeTheQVerb) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("a\\b\"c"), "\"a\\\\b\\\"c\"");
  EXPECT_EQ(Quote("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\"");
  // The lone 0xc3 starts a two-byte sequence that never ends, so it is escaped as a raw byte.
  EXPECT_EQ(Quote("\x1b|\x7f|\xc3"), "\"\\x1b|\\x7f|\\xc3\"");
  // U+2028 is valid UTF-8 but not printable, so it is escaped while the accented letter stays.
  EXPECT_EQ(Quote("caf\xc3\xa9 \xe2\x80\xa8"), "\"caf\xc3\xa9 \\u2028\"");
  EXPECT_EQ(QuoteASCII("caf\xc3\xa9"), "\"caf\\u00e9\"");
  // Spaces other than ASCII's, format and private-use characters do not show as themselves.
  EXPECT_EQ(Quote("a\xc2\xa0"
                  "b\xe2\x80\x8b\xef\xbb\xbf\xee\x80\x80"),
            "\"a\\u00a0b\\u200b\\ufeff\\ue000\"");
}

TEST(Utf8Test, DecodesAndRejects) {
  size_t n;
  EXPECT_EQ(DecodeRune("\xe4\xb8\x96", &n), U'\u4e16');
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(DecodeRune("\xed\xa0\x80", &n), kRuneError);  // surrogate
  // A rejected sequence consumes one byte, so decoding resumes at the very next one.
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(DecodeRune("\xc0\xaf", &n), kRuneError);  // overlong
  EXPECT_TRUE(ValidUTF8("plain \xef\xbf\xbd text"));
  EXPECT_FALSE(ValidUTF8("bad \xff"));
  std::string s;
  AppendRune(&s, 0x1F600);
  EXPECT_EQ(s, "\xf0\x9f\x98\x80");
}

}  // namespace
}  // namespace base
