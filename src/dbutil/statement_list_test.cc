#include "dbutil/statement_list.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "dbutil/trim.h"

namespace dbutil {
namespace {

using List = std::vector<std::string>;

TEST(SplitTrimmedTest, CutsAndTrimsKeepingEmptyPieces) {
  struct Case {
    std::string input;
    std::string sep;
    List want;
  };
  const Case cases[] = {
      {"", ";", {}},
      {" \n\t ", ";", {}},
      {"a", ";", {"a"}},
      {" a ; b ;", ";", {"a", "b", ""}},
      {";;", ";", {"", "", ""}},
      {"a::b", "::", {"a", "b"}},
      {"ab", "", {"a", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitTrimmed(c.input, c.sep), c.want) << c.input;
  }
}

TEST(ParseStatementListTest, Forms) {
  struct Case {
    std::string input;
    List want;
  };
  const std::string grant = "GRANT CONNECT TO {{name}}";
  const Case cases[] = {
      {"   ", {}},
      {"CREATE USER u; GRANT CONNECT TO u;", {"CREATE USER u", "GRANT CONNECT TO u", ""}},
      // JSON elements come back as they are, semicolons and spaces included.
      {R"( ["CREATE USER u; x", " GRANT CONNECT TO u "] )",
       {"CREATE USER u; x", " GRANT CONNECT TO u "}},
      // "null" itself is base64 text; JSON null arrives encoded.
      {base::Base64Encode("null"), {}},
      {R"(["a", null])", {"a", ""}},
      // A JSON value that is not a list of strings is plain text.
      {R"([1, 2])", {"[1, 2]"}},
      {R"({"a": "b"})", {R"({"a": "b"})"}},
      {base::Base64Encode(grant), {grant}},
      // Wrapped base64 as operators paste it.
      {base::Base64Encode(grant).insert(8, "\r\n"), {grant}},
      {base::Base64Encode(R"(["x;y"])"), {"x;y"}},
      // Decoded text may start with JSON's own white space.
      {base::Base64Encode("\n\t [\"a;b\"]"), {"a;b"}},
      {base::Base64Encode(" null"), {}},
      // A word of base64 letters whose length is a multiple of four decodes, whatever it was
      // (here to "\r\x13\x8f", whose leading carriage return the plain-text cut trims).
      {"DROP", {std::string("\x13\x8f", 2)}},
      {"DROP USER", {"DROP USER"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseStatementList(c.input, ";"), c.want) << c.input;
  }
}

TEST(TrimSpaceTest, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace("\xC2\xA0\xE3\x80\x80 x y\xE2\x80\xA8\t"), "x y");
  EXPECT_EQ(TrimSpace("\xE2\x80\x8B"
                      "x"),
            "\xE2\x80\x8B"
            "x");  // zero width space is no space
  EXPECT_EQ(TrimSpace("\xFF x \xFF"), "\xFF x \xFF");
  EXPECT_EQ(TrimSpace("x\xC2\x85"), "x");
  EXPECT_EQ(TrimSpace(" \x85"), "\x85");  // a lone continuation byte is not NEL
  EXPECT_EQ(TrimSpace("   "), "");
}

}  // namespace
}  // namespace dbutil
