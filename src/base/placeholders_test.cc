#include "base/placeholders.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(FillPlaceholdersTest, FillsEveryOccurrenceVerbatim) {
  struct Case {
    std::string text;
    PlaceholderValues values;
    std::string want;
  };
  const Case cases[] = {
      {"CREATE USER {{username}} IDENTIFIED BY \"{{password}}\"; GRANT CONNECT TO {{username}}",
       {{"username", "Q_AB"}, {"password", "p@ss'w"}},
       "CREATE USER Q_AB IDENTIFIED BY \"p@ss'w\"; GRANT CONNECT TO Q_AB"},
      // Spaced or upper-case spellings are not placeholders.
      {"{{ username }} {{USERNAME}} {{username}}",
       {{"username", "u"}},
       "{{ username }} {{USERNAME}} u"},
      // A value without a placeholder changes nothing; unknown placeholders stay.
      {"DROP USER {{name}}", {{"username", "u"}}, "DROP USER {{name}}"},
      {"{{username}}{{username}}", {{"username", ""}}, ""},
      {"", {{"username", "u"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillPlaceholders(c.text, c.values), c.want) << c.text;
  }
}

TEST(FillPlaceholdersTest, ReplacementTextIsNotRescannedForTheSameName) {
  // A value that itself holds its own placeholder is inserted once, not expanded again.
  EXPECT_EQ(FillPlaceholders("a{{x}}b", {{"x", "{{x}}"}}), "a{{x}}b");
}

TEST(ReplaceAllTest, NonOverlappingLeftToRight) {
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("a-b-c", "-", "_"), "a_b_c");
}

}  // namespace
}  // namespace base
