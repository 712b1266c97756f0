#include "base/placeholders.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace base {
namespace {

struct FillCase {
  std::string text;
  PlaceholderValues values;
  std::string want;
};

void ExpectFilled(const std::vector<FillCase>& cases) {
  for (const FillCase& c : cases) {
    EXPECT_EQ(FillPlaceholders(c.text, c.values), c.want) << c.text;
  }
}

TEST(FillPlaceholdersTest, FillsEveryOccurrenceVerbatim) {
  ExpectFilled({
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
  });
}

TEST(FillPlaceholdersTest, InsertedValuesAreNeverScannedAgain) {
  // One pass over the text: a value that holds a placeholder of its own name or of another
  // name goes in as it is, whichever name comes first in the map.
  ExpectFilled({
      {"a{{x}}b", {{"x", "{{x}}"}}, "a{{x}}b"},
      {"ALTER USER {{username}} IDENTIFIED BY \"{{password}}\"",
       {{"username", "U1"}, {"password", "pw{{username}}"}},
       "ALTER USER U1 IDENTIFIED BY \"pw{{username}}\""},
      {"{{name}} {{password}}",
       {{"name", "{{password}}"}, {"password", "{{name}}"}},
       "{{password}} {{name}}"},
      // Braces around and between placeholders are text.
      {"{{{username}}}", {{"username", "u"}}, "{u}"},
      {"{{x{{username}}}}", {{"username", "u"}}, "{{xu}}"},
      {"{{username}", {{"username", "u"}}, "{{username}"},
  });
}

TEST(FillPlaceholdersTest, LongRunsOfBracesAreText) {
  // Every "{{" is looked at once, within the length of the longest name.
  const std::string braces(1 << 20, '{');
  EXPECT_EQ(FillPlaceholders(braces + "{{username}}", {{"username", "u"}}), braces + "u");
}

TEST(ReplaceAllTest, NonOverlappingLeftToRight) {
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("a-b-c", "-", "_"), "a_b_c");
}

}  // namespace
}  // namespace base
