/*
 * Checks the text form through tables of inputs and exact expected strings. The three tests cover
 * escaping, durations, and values rendered as a pair's value. The last goes through
 * RenderPairValue, which hands most kinds on to the default text, so it exercises both.
 */
#include "logging/text_form.h"

#include <chrono>

#include <gtest/gtest.h>

namespace logging {
namespace {

// The quotes member is passed as escape_quotes, so the same input can appear with both settings.
struct EscapeCase {
  std::string in;
  bool quotes;
  std::string want;
};

TEST(TextFormTest, EscapedForOutput) {
  const EscapeCase cases[] = {
      {"plain text, é ok", true, "plain text, é ok"},
      {"tab\there", true, "tab\\there"},
      {"say \"hi\"", true, "say \\\"hi\\\""},
      {"say \"hi\"", false, "say \"hi\""},
      {"\a\b\v\f\r\n", true, "\\a\\b\\v\\f\\r\\n"},
      {"\x01\x1f", true, "\\x01\\x1f"},
      {"del\x7f", true, "del\\u007f"},
      {"nbsp\xc2\xa0", true, "nbsp\\u00a0"},
      {"zwsp\xe2\x80\x8b", true, "zwsp\\u200b"},
      {"tag\xf3\xa0\x80\x81", true, "tag\\U000e0001"},
      // An invalid byte stays as it is when nothing else needs escaping ...
      {"bad\xff", true, "bad\xff"},
      // ... and becomes U+FFFD when the value is escaped anyway.
      {"bad\xff\t", true, "bad\xef\xbf\xbd\\t"},
  };
  for (const EscapeCase& c : cases) {
    std::string out;
    AppendEscapedForOutput(&out, c.in, c.quotes);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(TextFormTest, Durations) {
  using namespace std::chrono_literals;
  // Covers each unit and the places where zeros matter: two hours keeps its zero minutes and
  // seconds, and 3723 s plus 5 ms keeps the zeros inside .005. The negative case checks that the
  // sign goes before the whole text.
  const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
      {0ns, "0s"},        {10ns, "10ns"}, {1500ns, "1.5\xc2\xb5s"}, {1200us, "1.2ms"},
      {1500ms, "1.5s"},   {90s, "1m30s"}, {2h, "2h0m0s"},           {3723s + 5ms, "1h2m3.005s"},
      {-1500ms, "-1.5s"},
  };
  for (const auto& [d, want] : cases) {
    std::string out;
    AppendDuration(&out, d.count());
    EXPECT_EQ(out, want);
  }
}

TEST(TextFormTest, DefaultTextAndPairValues) {
  struct Case {
    Value v;
    std::string text;
    bool raw;
  };
  // 18446744073709551615 is the largest uint64_t and would read -1 if it passed through a signed
  // type. The pair Hex(255) and Format with Hex(16) shows that the base prefix belongs to a pair's
  // own value, not to an operand.
  const Case cases[] = {
      {Value(""), "\"\"", true},
      {Value("abc"), "abc", false},
      {Value(-42), "-42", false},
      {Value(18446744073709551615ull), "18446744073709551615", false},
      {Hex(255), "0xff", false},
      {Hex(-1), "0xffffffffffffffff", false},
      {Octal(8), "010", false},
      {Binary(5), "0b101", false},
      {Quote("a \"b\"\n"), "\"a \\\"b\\\"\\n\"", true},
      {Format("%s=%d", "x", 5), "x=5", false},
      {Format("%v|%v", Hex(16), std::vector<int>{1, 2}), "16|[1, 2]", false},
      {List({"a b", "c", 7, 1.5, true}), "[\"a b\", \"c\", 7, 1.5, true]", true},
      {List({Object({{"k", "a b"}})}), "[\"{k:a b}\"]", true},
      {Value(1.5), "1.5", false},
      {Value(1e6), "1e+06", false},
      {Value(0.1f), "0.1", false},
      {Value(true), "true", false},
      {Value(nullptr), "<nil>", false},
      {Value(base::Error::New("it broke")), "it broke", false},
      {Value(std::complex<double>(1, -2)), "(1-2i)", false},
      {Value(std::complex<double>(1, 2)), "(1+2i)", false},
      {Object({{"Name", "/tmp/p"}, {"Net", "unix"}}), "{Name:/tmp/p Net:unix}", false},
  };
  for (const Case& c : cases) {
    // Declared before tv because tv.text may point into it, and must stay unchanged until the
    // checks are done.
    std::string scratch;
    TextValue tv = RenderPairValue(c.v, &scratch);
    EXPECT_EQ(tv.text, c.text);
    EXPECT_EQ(tv.raw, c.raw) << c.text;
  }
}

}  // namespace
}  // namespace logging
