/*
 * Table-driven checks of two strict text parsers: a text either gives its value or gives nullopt,
 * with nothing trimmed or guessed.
 */
#include "base/env.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The rows sit on both edges of int64_t: 9223372036854775807 parses, and one more must give
// nullopt, not a clamped or wrapped number.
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
  // These must give nullopt, which differs from a parsed false.
  for (const char* other : {"", "yes", "tRUE", "2", " true"}) {
    EXPECT_EQ(ParseBool(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace base
