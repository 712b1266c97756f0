// The username functions, exercised through templates the way operators call them.
#include <chrono>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tmpl/string_template.h"

namespace tmpl {
namespace {

// Returns failures as text too, so a broken template shows its error message in the failed
// comparison.
std::string Render(const std::string& text, const UsernameMetadata& md = {}) {
  base::Result<StringTemplate> t = NewTemplate(Template(text));
  if (!t.ok()) return "parse error: " + t.error().text();
  base::Result<std::string> r = t->Generate(md);
  return r.ok() ? *r : "error: " + r.error().text();
}

// The message of the function's own error inside a rendering failure.
std::string FunctionError(const std::string& text) {
  base::Result<StringTemplate> t = NewTemplate(Template(text));
  if (!t.ok()) return "parse error: " + t.error().text();
  base::Result<std::string> r = t->Generate({});
  if (r.ok()) return "no error, got: " + *r;
  // The rendering error wraps an execution error, whose first cause is the function's own. With no
  // cause at all, at(0) throws and the test fails.
  const base::Error& exec = r.error().causes().at(0);
  return exec.causes().empty() ? "no cause: " + exec.text() : exec.causes()[0].text();
}

struct Case {
  std::string text;
  std::string want;
};

// Covers both ways to pass the string, directly or through a pipe, and a whole number written as
// 1e1. In the third row U+00E9 takes two bytes, so a limit of 2 keeps "h" and only its first byte.
TEST(UsernameFunctionsTest, Truncate) {
  const Case cases[] = {
      {R"({{ truncate 8 "john.doe-admin" }})", "john.doe"},
      {R"({{ "short" | truncate 50 }})", "short"},
      {R"({{ "h\u00e9llo" | truncate 2 }})", "h\xc3"},  // cut by bytes
      {R"({{ truncate 1e1 "abcdefghijkl" }})", "abcdefghij"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
  EXPECT_EQ(FunctionError(R"({{ truncate 0 "x" }})"), "max length must be > 0 but was 0");
  EXPECT_EQ(FunctionError(R"({{ truncate -3 "x" }})"), "max length must be > 0 but was -3");
}

// The second row is exactly 20 bytes long and must come back without a digest. With the smallest
// limit, 9, one original byte is left in front of the eight digits.
TEST(UsernameFunctionsTest, TruncateSha256) {
  const Case cases[] = {
      // 30 bytes to 20: the first 12, then 8 digits of the SHA-256 of the last 18.
      {R"({{ truncate_sha256 20 "abcdefghijklmnopqrstuvwxyz0123" }})", "abcdefghijkld9a11d29"},
      {R"({{ truncate_sha256 20 "abcdefghijklmnopqrst" }})", "abcdefghijklmnopqrst"},
      {R"({{ truncate_sha256 9 "abcdefghijklmnopqrstuvwxyz0123" }})", "a04f44e7a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
  EXPECT_EQ(FunctionError(R"({{ truncate_sha256 8 "abcdefghijk" }})"),
            "max length must be > 8 but was 8");
}

TEST(UsernameFunctionsTest, Random) {
  std::string a = Render("{{ random 20 }}");
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9]{20}"))) << a;
  // Two equal draws of 20 characters from an alphabet of 62 are too unlikely to matter.
  EXPECT_NE(a, Render("{{ random 20 }}"));
  EXPECT_EQ(Render("{{ random 0 }}"), "");
  // Over many draws every character of the alphabet turns up.
  std::string many = Render("{{ random 20000 }}");
  // 26 upper-case letters, 26 lower-case letters and 10 digits make 62. At 20000 draws each is
  // expected over 300 times, so a missing one points to a fault in the drawing and not to chance.
  EXPECT_EQ(std::set<char>(many.begin(), many.end()).size(), 62u);
  EXPECT_EQ(FunctionError("{{ random -1 }}"), "count must not be negative but was -1");
}

// Needs the "C.UTF-8" locale on the machine; without it letters outside ASCII would stay unmapped
// and the first two rows would fail. U+00DF has no single upper-case letter in this mapping and
// stays as it is, and U+0130 becomes a plain "i".
TEST(UsernameFunctionsTest, CaseMappingPerCharacter) {
  const Case cases[] = {
      {R"({{ uppercase "john.doe-\u00e9\u00df\u03c3\u01c6" }})",
       "JOHN.DOE-\u00c9\u00df\u03a3\u01c4"},
      {R"({{ lowercase "ADMIN-\u00c9\u03a3\u0130x" }})", "admin-\u00e9\u03c3ix"},
      // A byte left invalid by a cut becomes U+FFFD.
      {R"({{ "h\u00e9llo" | truncate 2 | uppercase }})", "H\xef\xbf\xbd"},
      {R"({{ "\xff" | lowercase }})", "\xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
}

// An empty search string in an empty subject still matches once, at the end position, which gives
// the single ".". The last two rows cover deletion by an empty replacement and a subject with no
// match.
TEST(UsernameFunctionsTest, Replace) {
  const Case cases[] = {
      {R"({{ "a-b-c" | replace "-" "_" }})", "a_b_c"},
      {R"({{ replace "aa" "X" "aaaaa" }})", "XXa"},
      {R"({{ replace "" "." "a\u00e9" }})", ".a.\u00e9."},
      {R"({{ replace "" "." "" }})", "."},
      {R"({{ replace "x" "" "xaxbx" }})", "ab"},
      {R"({{ replace "z" "y" "abc" }})", "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
}

// The Base64 inputs reach every padding case that occurs for non-empty text here: one byte ends in
// "==", while two and eight bytes end in "=".
TEST(UsernameFunctionsTest, DigestsAndEncodings) {
  const Case cases[] = {
      {R"({{ sha256 "" }})", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {R"({{ sha256 "readonly" }})",
       "8171bacf32668a8f44b90087ad107ed63170f57154763ba7e44047bf9e5a7be3"},
      {R"({{ base64 "" }}|{{ base64 "a" }}|{{ base64 "ab" }}|{{ base64 "readonly" }})",
       "|YQ==|YWI=|cmVhZG9ubHk="},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.text), c.want) << c.text;
}

// Seconds of the system clock, the clock the functions read. (time() reads a coarser clock,
// which near a second's turn can still show the second before.)
long long NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Readings before and after enclose the rendered values, so the test holds even if the second
// turns while it runs.
TEST(UsernameFunctionsTest, Clock) {
  long long before = NowSeconds();
  long long secs = std::stoll(Render("{{ unix_time }}"));
  long long millis = std::stoll(Render("{{ unix_time_millis }}"));
  long long after = NowSeconds();
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  // Whole-number division brings the milliseconds back to the same scale as the bounds.
  EXPECT_GE(millis / 1000, before);
  EXPECT_LE(millis / 1000, after);
  std::string year = Render(R"({{ timestamp "2006" }})");
  EXPECT_TRUE(std::regex_match(year, std::regex("[0-9]{4}"))) << year;
  // The layout holds no element, so it is copied as it stands and the result does not depend on
  // the time.
  EXPECT_EQ(Render(R"({{ timestamp "no elements here" }})"), "no elements here");
}

TEST(UsernameFunctionsTest, Uuid) {
  std::string id = Render("{{ uuid }}");
  // 32 hex digits and 4 dashes. A wrong length has to stop the test here, before the loop below
  // indexes into the string.
  ASSERT_EQ(id.size(), 36u);
  for (size_t i : {8, 13, 18, 23}) EXPECT_EQ(id[i], '-');
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f-]{36}"))) << id;
  EXPECT_NE(id, Render("{{ uuid }}"));
}

}  // namespace
}  // namespace tmpl
