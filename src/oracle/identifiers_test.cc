/*
 * Pins down which names and passwords are accepted and the exact wording of the refusals. Names
 * are tried at the 128-byte limit and one byte past it, and the error for longer ones must stay
 * short. Password errors must be the same fixed text whatever the input was.
 */
#include "oracle/identifiers.h"

#include <gtest/gtest.h>

namespace oracle {
namespace {

TEST(ValidateUsernameTest, OracleIdentifiersOnly) {
  for (const std::string& good :
       std::vector<std::string>{"Q_JOHN_DOE_READONLY_ABCDEFGHIJ", "a", "user$1#x", "Mixed_Case9",
                                std::string(128, 'A')}) {
    EXPECT_TRUE(ValidateUsername(good).ok()) << good;
  }
  // The NUL case passes its length, since a plain literal would end at the NUL and become the
  // valid name "a".
  for (const std::string& bad : std::vector<std::string>{
           "", "1abc", "_abc", "$a", "X CASCADE", "a-b", "a.b", "a'b", "a\"b", "a;b", "a--",
           "Q_JOHN@X", std::string("a\0b", 3), "\xC3\xA9t\xC3\xA9", std::string(129, 'A')}) {
    base::Status st = ValidateUsername(bad);
    ASSERT_FALSE(st.ok()) << bad;
    EXPECT_NE(st.error().text().find("invalid username"), std::string::npos);
  }
  EXPECT_EQ(ValidateUsername("X CASCADE").error().text(),
            "invalid username \"X CASCADE\": it must be an Oracle identifier of letters, digits, "
            "\"_\", \"$\" and \"#\" that starts with a letter and has at most 128 bytes");
}

TEST(ValidateUsernameTest, LongNamesAreQuotedInPartWithTheirLength) {
  const std::string rule =
      ": it must be an Oracle identifier of letters, digits, \"_\", \"$\" and \"#\" that "
      "starts with a letter and has at most 128 bytes";
  struct Case {
    std::string name;
    std::string want;
  };
  // In the last case 127 letters and a two-byte character make 129 bytes, so the cut at 128 keeps
  // only 0xC3.
  const Case cases[] = {
      {std::string(129, 'A'),
       "invalid username \"" + std::string(128, 'A') + "\" (first 128 of 129 bytes)" + rule},
      {std::string(1 << 20, 'B'),
       "invalid username \"" + std::string(128, 'B') + "\" (first 128 of 1048576 bytes)" + rule},
      // The cut may fall inside a character: the quote escapes the stray byte.
      {std::string(127, 'C') + "\xC3\xA9",
       "invalid username \"" + std::string(127, 'C') + "\\xc3\" (first 128 of 129 bytes)" + rule},
  };
  for (const Case& c : cases) {
    // A failure prints the size, as one of the names is 1048576 bytes long.
    EXPECT_EQ(ValidateUsername(c.name).error().text(), c.want) << c.name.size();
  }
}

TEST(ValidatePasswordTest, RefusesQuotesAndControlCharactersWithoutEchoingThem) {
  for (const std::string& good :
       std::vector<std::string>{"", "p@ss w0rd!'", "\xC3\xA9t\xC3\xA9", "a\\b{{x}}"}) {
    EXPECT_TRUE(ValidatePassword(good).ok()) << good;
  }
  // The literals are split after \x7f and \x85 because a hex escape would also swallow the "c"
  // that follows. The bytes C2 85 encode U+0085, a C1 control.
  for (const std::string& bad :
       std::vector<std::string>{"se\"cret", std::string("se\0cret", 7), "se\ncret", "se\tcret",
                                "se\x7f"
                                "cret",
                                "se\xC2\x85"
                                "cret"}) {
    base::Status st = ValidatePassword(bad);
    ASSERT_FALSE(st.ok()) << bad;
    // Each refused password ends in "cret", so finding it would mean that the input was echoed.
    EXPECT_EQ(st.error().text().find("cret"), std::string::npos);
    EXPECT_EQ(st.error().text(),
              "invalid password: it must not contain a double quote, a NUL or another control "
              "character");
  }
}

}  // namespace
}  // namespace oracle
