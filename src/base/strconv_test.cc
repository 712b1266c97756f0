/*
 * Table-driven checks of the boolean, integer and float texts. ParseDecimal and ParseInt are
 * tested separately because they differ on purpose: the same prefix or leading zero reads
 * differently in each. The failure tables also tell syntax errors from range errors, and the
 * limits of both 64-bit types are tried on either side.
 */
#include "base/strconv.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Leading zeros do not select octal here: "007" would be 7 either way, but "0x10" is refused
// outright. The two limits fit, and one above the maximum gives null rather than a wrapped value.
TEST(ParseDecimalTest, WholeIntegersOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"5", 5},
      {"+6", 6},
      {"-7", -7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"x", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.want) << c.text;
}

TEST(ParseBoolTest, KnownTextsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBool(f), false) << f;
  }
  // Matching is by exact spelling, so mixed case and surrounding space are refused.
  for (const char* other : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_EQ(ParseBool(other), std::nullopt) << other;
  }
}

TEST(ParseBoolTest, OrErrorNamesTheText) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    EXPECT_TRUE(*ParseBoolOrError(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    EXPECT_FALSE(*ParseBoolOrError(f)) << f;
  for (const char* bad : {"", "yes", "tRUE", " true", "2"}) {
    auto got = ParseBoolOrError(bad);
    // The assertion must come first, since error() may only be called on a failed result.
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().text(),
              std::string("ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

// "010" is 8 because a leading zero selects octal, and "0_7" follows the same route with an
// underscore after that zero.
TEST(ParseIntTest, Bases) {
  struct Case {
    const char* text;
    int64_t want;
  };
  const Case cases[] = {
      {"3", 3},
      {"-42", -42},
      {"+7", 7},
      {"0", 0},
      {"010", 8},
      {"0o17", 15},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1F", 31},
      {"0_7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) {
    auto got = ParseIntOrError(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// "08" fails because 8 is no octal digit. The two range cases fail at different places: 2^63 still
// fits ParseUint and is refused by the signed check, while the 23-digit number already overflows
// in ParseUint.
TEST(ParseIntTest, Failures) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"", "invalid syntax"},
      {"abc", "invalid syntax"},
      {"08", "invalid syntax"},
      {"0x", "invalid syntax"},
      {"1__0", "invalid syntax"},
      {"_1", "invalid syntax"},
      {"1_", "invalid syntax"},
      {"1.5", "invalid syntax"},
      {"-", "invalid syntax"},
      {"9223372036854775808", "value out of range"},
      {"99999999999999999999999", "value out of range"},
  };
  for (const Case& c : cases) {
    auto got = ParseIntOrError(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), std::string("ParseInt: parsing \"") + c.text + "\": " + c.reason);
  }
}

// 1e21 and 1e-7 are values that a shortest format would usually write with an exponent.
TEST(FormatFloatPlainTest, ShortestWithoutExponent) {
  EXPECT_EQ(FormatFloatPlain(30), "30");
  EXPECT_EQ(FormatFloatPlain(0.1), "0.1");
  EXPECT_EQ(FormatFloatPlain(-2.5), "-2.5");
  EXPECT_EQ(FormatFloatPlain(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatFloatPlain(1e-7), "0.0000001");
}

TEST(ParseUintTest, WholeUnsignedRangeAndNoSign) {
  uint64_t n = 0;
  EXPECT_EQ(ParseUint("18446744073709551615", &n), NumError::kNone);
  EXPECT_EQ(n, UINT64_MAX);
  EXPECT_EQ(ParseUint("0xFFFF_FFFF_FFFF_FFFF", &n), NumError::kNone);
  EXPECT_EQ(n, UINT64_MAX);
  // One above the maximum: the last digit, 6, no longer fits after 1844674407370955161.
  EXPECT_EQ(ParseUint("18446744073709551616", &n), NumError::kRange);
  EXPECT_EQ(ParseUint("-1", &n), NumError::kSyntax);
  EXPECT_EQ(ParseUint("1__0", &n), NumError::kSyntax);
}

// Only the placing of underscores is judged. "0_x1" fails because the underscore breaks up the
// prefix, leaving it followed by a character that is no digit; "1_.5" fails for the same reason at
// the point.
TEST(UnderscoresOKTest, OnlyBetweenDigits) {
  for (const char* ok : {"1_000", "0x_1F", "0b1_0", "-1_0", "0_7", "123"}) {
    EXPECT_TRUE(UnderscoresOK(ok)) << ok;
  }
  for (const char* bad : {"_1", "1_", "1__0", "0_x1", "1_.5"})
    EXPECT_FALSE(UnderscoresOK(bad)) << bad;
}

}  // namespace
}  // namespace base
