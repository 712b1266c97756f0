/*
 * Runs the two parsers over tables of inputs, comparing values for accepted ones and exact error
 * texts for the rest, so a reworded message fails here just as a wrong value does.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(ParseDurationTest, AcceptedTexts) {
  struct Case {
    const char* text;
    nanoseconds want;
  };
  // Covers both signs, digits on only one side of the point, three spellings of microseconds, all
  // the units in one text, and both ends of the int64_t range. The most negative value has a
  // magnitude one above the positive limit, so it passes only with its minus.
  const Case cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"30s", seconds(30)},
      {"1h30m", minutes(90)},
      {"2.5s", milliseconds(2500)},
      {".5m", seconds(30)},
      {"1.s", seconds(1)},
      {"-300ms", milliseconds(-300)},
      {"+4us", microseconds(4)},
      {"4\xC2\xB5s", microseconds(4)},
      {"4\xCE\xBCs", microseconds(4)},
      {"1h1m1s1ms1us1ns",
       hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"9223372036854775807ns", nanoseconds(INT64_MAX)},
      {"-9223372036854775808ns", nanoseconds(INT64_MIN)},
      {"0.000000001s", nanoseconds(1)},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseDurationTest, RejectedTextsAreQuotedInTheError) {
  struct Case {
    const char* text;
    const char* want;
  };
  // "1d" fails because only ParseDurationSecond knows days. 9223372036854775808 is within the
  // digit reader's limit and is refused only at the end, for want of a minus; "3000000h" is
  // refused before its number is multiplied by the unit.
  const Case cases[] = {
      {"", "invalid duration \"\""},
      {"abc", "invalid duration \"abc\""},
      {"1", "missing unit in duration \"1\""},
      {"1x", "unknown unit \"x\" in duration \"1x\""},
      {"1d", "unknown unit \"d\" in duration \"1d\""},
      {".s", "invalid duration \".s\""},
      {"-", "invalid duration \"-\""},
      {"9223372036854775808ns", "invalid duration \"9223372036854775808ns\""},
      {"3000000h", "invalid duration \"3000000h\""},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

TEST(ParseDurationSecondTest, ValueForms) {
  using nlohmann::json;
  struct Case {
    json value;
    nanoseconds want;
  };
  // The numbers 30 and 30u are held as different JSON types and reach different branches. "30" is
  // read as an integer, while "30s" falls through to ParseDuration.
  const Case cases[] = {
      {json(nullptr), nanoseconds(0)}, {json(30), seconds(30)},      {json(30u), seconds(30)},
      {json(-5), seconds(-5)},         {json(30.9), seconds(30)},    {json(-1.5), seconds(-1)},
      {json(""), nanoseconds(0)},      {json("30"), seconds(30)},    {json("+30"), seconds(30)},
      {json("-30"), seconds(-30)},     {json("30s"), seconds(30)},   {json("2d"), seconds(172800)},
      {json("1h30m"), minutes(90)},    {json("0s"), nanoseconds(0)},
  };
  for (const Case& c : cases) {
    auto got = ParseDurationSecond(c.value);
    ASSERT_TRUE(got.ok()) << c.value.dump() << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.value.dump();
  }
}

TEST(ParseDurationSecondTest, Failures) {
  using nlohmann::json;
  struct Case {
    json value;
    const char* want;
  };
  // 1e300 is finite, so it gets past the isfinite test and fails on the range. The last row is a
  // valid int64_t as a number of seconds, but its nanoseconds do not fit.
  const Case cases[] = {
      {json("abc"), "invalid duration \"abc\""},
      {json("xd"), "ParseInt: parsing \"x\": invalid syntax"},
      {json("+-5"), "invalid duration \"+-5\""},
      {json::array({1}), "could not parse duration from input"},
      {json::object(), "could not parse duration from input"},
      {json(true), "could not parse duration from input"},
      {json(1e300), "duration out of range: 1e+300"},
      {json("9223372036854775807"), "duration out of range: 9223372036854775807"},
  };
  for (const Case& c : cases) {
    auto got = ParseDurationSecond(c.value);
    ASSERT_FALSE(got.ok()) << c.value.dump();
    EXPECT_EQ(got.error().text(), c.want);
  }
}

}  // namespace
}  // namespace base
