/*
 * Checks PathEscape against a table: letters, digits and -_.~$&+:=@ pass through, while the other
 * bytes tried become % and two uppercase hex digits, one escape per UTF-8 byte.
 */
#include "connutil/path_escape.h"

#include <gtest/gtest.h>

namespace connutil {
namespace {

TEST(PathEscapeTest, KeepsThePathSegmentSet) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"AZaz09-_.~$&+:=@", "AZaz09-_.~$&+:=@"},
      {"p@ss/w;rd", "p@ss%2Fw%3Brd"},
      {"a,b?c d", "a%2Cb%3Fc%20d"},
      {"%zz", "%25zz"},
      {"\"'#!", "%22%27%23%21"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PathEscape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace connutil
