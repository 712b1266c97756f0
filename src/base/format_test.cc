#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace base {
namespace {

struct Case {
  std::string got;
  std::string want;
};

TEST(FormatTest, SystemMessageVerbs) {
  Error cause = Error::New("dial failed");
  const Case cases[] = {
      {Format("failed to find gid from %q: %w", "wheel x", cause),
       "failed to find gid from \"wheel x\": dial failed"},
      {Format("unexpected number of IDs in metadata: (%d)", 2),
       "unexpected number of IDs in metadata: (2)"},
      {Format("invalid value at %s: is a %T", "username_template", 5.0),
       "invalid value at username_template: is a float64"},
      {Format("%v|%v|%v|%v", true, -7, 2.5, nullptr), "true|-7|2.5|<nil>"},
      {Format("%d|%v", uint32_t{4000000000u}, int64_t{-9}), "4000000000|-9"},
      {Format("%q", "tab\there \"q\" \x01 \x7f \xff"),
       "\"tab\\there \\\"q\\\" \\x01 \\x7f \\xff\""},
      {Format("%+v", "{Knock:true Ack:false Error:}"), "{Knock:true Ack:false Error:}"},
      {Format("100%%"), "100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, WrongMissingAndExtraOperands) {
  const Case cases[] = {
      {Format("%d", "hi"), "%!d(string=hi)"},
      {Format("%s", 5), "%!s(int=5)"},
      {Format("%s %s", "a"), "a %!s(MISSING)"},
      {Format("%s", "a", 3, "b"), "a%!(EXTRA int=3, string=b)"},
      {Format("%s", nullptr), "%!s(<nil>)"},
      {Format("trailing %"), "trailing %!(NOVERB)"},
      {Format("%[3]d", 1), "%!d(BADINDEX)"},
      {Format("%[2]s %[1]s", "a", "b"), "b a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, WidthsPrecisionsAndFlags) {
  const Case cases[] = {
      {Format("[%5d|%-5d|%05d|%+d|%x|%#x|%X|%o|%b]", 42, 42, -42, 3, 255, 255, 255, 8, 5),
       "[   42|42   |-0042|+3|ff|0xff|FF|10|101]"},
      {Format("[%6.2f|%.3s|%8s|%-4s|%e]", 3.14159, "abcdef", "r", "l", 1234.5),
       "[  3.14|abc|       r|l   |1.234500e+03]"},
      {Format("%*d", 4, 7), "   7"},
      {Format("%*d", "x", 7), "%!(BADWIDTH)7"},
      {Format("%.*d", 10000000, 7), "%!(BADPREC)7"},
      {Format("%c%c|%U", 'G', 0x4E16, 0x41), "G\xe4\xb8\x96|U+0041"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, ShortestFloats) {
  const Case cases[] = {
      {FormatFloatShortest(1e6), "1e+06"},
      {FormatFloatShortest(123456), "123456"},
      {FormatFloatShortest(0.0001), "0.0001"},
      {FormatFloatShortest(0.00001), "1e-05"},
      {FormatFloatShortest(0.1), "0.1"},
      {FormatFloatShortest(-2.5), "-2.5"},
      {FormatFloatShortest(1234567.0), "1.234567e+06"},
      {FormatFloatShortest(std::numeric_limits<double>::infinity()), "+Inf"},
      {FormatFloatShortest(std::nan("")), "NaN"},
      {Format("%v %f", -std::numeric_limits<double>::infinity(), std::nan("")), "-Inf NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, ErrorfKeepsEveryWrappedCause) {
  Error a = Error::New("a");
  Error b = Error::New("b");
  Error e = Errorf("both: %w and %w, not %v", a, b, Error::New("c"));
  EXPECT_EQ(e.text(), "both: a and b, not c");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_TRUE(e.Is(a));
  EXPECT_TRUE(e.Is(b));
  EXPECT_TRUE(Errorf("plain %s", "x").causes().empty());
}

}  // namespace
}  // namespace base
