/*
 * Checks four helpers through tables of inputs and expected outputs: splitting and cleaning
 * statement lists, choosing between host and built-in revocation statements, reading a boolean
 * option from JSON, and printing an expiry time. The tests share no state and need no database.
 * Failure output carries the input concerned where a table is looped over, since the loop's line
 * number alone would not tell which row failed.
 */
#include "oracle/statements.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "oracle/builtin_statements.h"

namespace oracle {
namespace {

using List = std::vector<std::string>;
using nlohmann::json;

TEST(ParseStatementsTest, SplitOnAndOff) {
  const std::string create = "CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"";
  const std::string grant = "GRANT CONNECT TO {{name}}";
  const std::string block = "BEGIN\n  x := 1;\n  y := 2;\nEND;";
  struct Case {
    List in;
    bool split;
    List want;
  };
  // With split on, a row may also hold a JSON array or base64 text. The array's elements are
  // trimmed but not split again, so "CREATE USER a; x" stays whole, and base64 is decoded only in
  // this mode. With split off, a statement is trimmed at its ends, including the UTF-8 ideographic
  // and no-break spaces, and its semicolons stay.
  const Case cases[] = {
      {{create + ";\n " + grant + ";"}, true, {create, grant}},
      {{create + ";\n " + grant + ";"}, false, {create + ";\n " + grant + ";"}},
      {{R"([" CREATE USER a; x ", "GRANT CONNECT TO a"])"},
       true,
       {"CREATE USER a; x", "GRANT CONNECT TO a"}},
      {{base::Base64Encode(grant)}, true, {grant}},
      {{base::Base64Encode(grant)}, false, {base::Base64Encode(grant)}},
      {{"  \n" + block + " \n\t"}, false, {block}},
      {{"", "   ", ";;"}, true, {}},
      {{"", "   ", ";;"}, false, {";;"}},
      {{"\xE3\x80\x80" + grant + "\xC2\xA0"}, false, {grant}},
      {{grant, create}, true, {grant, create}},
      {{}, true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStatements(c.in, c.split), c.want)
        << (c.in.empty() ? "" : c.in[0]) << " split=" << c.split;
  }
}

TEST(GetRevocationStatementsTest, HostStatementsOrBuiltInByTheSwitches) {
  using R = RevocationStatements;
  // The full default list needs both switches on; a single false is enough to get the session
  // list. The flag in the result is true when the list is built in.
  EXPECT_EQ(GetRevocationStatements({}, true, true), (R{DefaultRevocationStatements(), true}));
  EXPECT_EQ(GetRevocationStatements({}, false, true),
            (R{DefaultSessionRevocationStatements(), true}));
  EXPECT_EQ(GetRevocationStatements({}, true, false),
            (R{DefaultSessionRevocationStatements(), true}));
  EXPECT_EQ(GetRevocationStatements({}, false, false),
            (R{DefaultSessionRevocationStatements(), true}));
  // Host statements go through the same splitting: one string with a semicolon comes back as two
  // statements, and the flag turns false.
  EXPECT_EQ(GetRevocationStatements({"DROP USER {{name}}; X"}, true, true),
            (R{List{"DROP USER {{name}}", "X"}, false}));
  // Blank host statements give none; the built-in lists are not used then.
  EXPECT_EQ(GetRevocationStatements({"  ", ";"}, true, true), (R{List{}, false}));
}

TEST(CoerceToBoolTest, Values) {
  struct Case {
    json value;
    bool want;
  };
  const Case cases[] = {
      {true, true},   {false, false},   {"1", true},      {"t", true},      {"T", true},
      {"TRUE", true}, {"true", true},   {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false},
  };
  for (const Case& c : cases) {
    // The fallback is the opposite of the wanted value, so a call that ignored the key and
    // returned the fallback would fail here.
    auto got = CoerceToBool({{"k", c.value}}, "k", !c.want);
    ASSERT_TRUE(got.ok()) << c.value.dump();
    EXPECT_EQ(*got, c.want) << c.value.dump();
  }
  EXPECT_TRUE(*CoerceToBool(json::object(), "k", true));
  EXPECT_FALSE(*CoerceToBool(json::object(), "k", false));
}

TEST(CoerceToBoolTest, Failures) {
  struct Case {
    json value;
    std::string want;
  };
  // A present key with a wrong value is an error and does not fall back to the default. That holds
  // for null too, and numbers are refused even when they equal 1.
  const Case cases[] = {
      {"yes", "ParseBool: parsing \"yes\": invalid syntax"},
      {"", "ParseBool: parsing \"\": invalid syntax"},
      {1, "invalid type for key [split_statements]"},
      {1.0, "invalid type for key [split_statements]"},
      {nullptr, "invalid type for key [split_statements]"},
      {json::array(), "invalid type for key [split_statements]"},
      {json::object(), "invalid type for key [split_statements]"},
  };
  for (const Case& c : cases) {
    auto got = CoerceToBool({{"split_statements", c.value}}, "split_statements", true);
    ASSERT_FALSE(got.ok()) << c.value.dump();
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(FormatExpirationTest, UtcWithoutFraction) {
  EXPECT_EQ(FormatExpiration(dbplugin::Instant{}), "0001-01-01 00:00:00+0000");
  // 2025-03-04T05:06:07.999Z
  EXPECT_EQ(FormatExpiration(dbplugin::Instant::FromUnix(1741064767, 999999999)),
            "2025-03-04 05:06:07+0000");
  EXPECT_EQ(FormatExpiration(dbplugin::Instant::FromUnix(0, 0)), "1970-01-01 00:00:00+0000");
  // One second before the epoch must borrow from the day, month and year.
  EXPECT_EQ(FormatExpiration(dbplugin::Instant::FromUnix(-1, 0)), "1969-12-31 23:59:59+0000");
  EXPECT_EQ(FormatExpiration(dbplugin::Instant::FromUnix(253402300799, 0)),
            "9999-12-31 23:59:59+0000");
}

}  // namespace
}  // namespace oracle
