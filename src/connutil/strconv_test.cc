/*
 * Table-driven checks of the text conversions: accepted spellings are parsed and compared with
 * their values, and refused texts must fail with the whole message, quoted input included. The
 * last test goes the other way, from double to decimal text.
 */
#include "connutil/strconv.h"

#include <gtest/gtest.h>

namespace connutil {
namespace {

TEST(ParseBoolTest, AcceptsExactSpellingsOnly) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_TRUE(*ParseBool(t)) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_FALSE(*ParseBool(f)) << f;
  for (const char* bad : {"", "yes", "tRUE", " true", "2"}) {
    auto got = ParseBool(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().text(),
              std::string("ParseBool: parsing \"") + bad + "\": invalid syntax");
  }
}

TEST(ParseIntAnyBaseTest, Bases) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // A leading 0 selects octal, so 010 is 1*8 + 0 = 8 and 0o17 is 1*8 + 7 = 15. An underscore may
  // also follow a prefix, as in 0x_1F. The last two rows are the ends of int64_t.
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
    auto got = ParseIntAnyBase(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseIntAnyBaseTest, Failures) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // 08 is a syntax error because its leading 0 selects base 8, which has no digit 8.
  // 9223372036854775808 is INT64_MAX + 1: well formed, so it gets the range message instead.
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
    auto got = ParseIntAnyBase(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), std::string("ParseInt: parsing \"") + c.text + "\": " + c.reason);
  }
}

TEST(FormatFloatPlainTest, ShortestWithoutExponent) {
  EXPECT_EQ(FormatFloatPlain(30), "30");
  EXPECT_EQ(FormatFloatPlain(0.1), "0.1");
  EXPECT_EQ(FormatFloatPlain(-2.5), "-2.5");
  EXPECT_EQ(FormatFloatPlain(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatFloatPlain(1e-7), "0.0000001");
}

}  // namespace
}  // namespace connutil
