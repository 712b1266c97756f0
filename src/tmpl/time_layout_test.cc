/*
 * Compares formatted text with tables of layouts and expected results, first at the reference
 * instant, where most layouts reproduce themselves, then at another time with different fields.
 * LocalNow has no fixed answer, so it is checked against the C library's clock and against the
 * valid range of its fields.
 */
#include "tmpl/time_layout.h"

#include <ctime>

#include <gtest/gtest.h>

namespace tmpl {
namespace {

// The reference instant itself: Monday 2 January 2006, 15:04:05.123456789, MST (-0700).
CivilTime Reference() {
  CivilTime t;
  t.year = 2006;
  t.month = 1;
  t.day = 2;
  t.year_day = 2;
  t.weekday = 1;
  t.hour = 15;
  t.minute = 4;
  t.second = 5;
  t.nanosecond = 123456789;
  t.offset = -7 * 3600;
  t.zone = "MST";
  return t;
}

struct Case {
  const char* layout;
  const char* want;
};

// Rows differ from their layout where an element is not the instant's own spelling: fractions show
// the real digits, the Z forms show -0700 because the offset is not zero, and "1.0x" is a month
// and a one-digit fraction.
TEST(FormatLayoutTest, EveryElementAtTheReferenceInstant) {
  const Case cases[] = {
      {"2006-01-02T15:04:05Z07:00", "2006-01-02T15:04:05-07:00"},
      {"Mon Jan _2 15:04:05 MST 2006", "Mon Jan  2 15:04:05 MST 2006"},
      {"Monday, 02-Jan-06 15:04:05 MST", "Monday, 02-Jan-06 15:04:05 MST"},
      {"January 1 2 06 3 03 4 04 5 05 PM pm", "January 1 2 06 3 03 4 04 5 05 PM pm"},
      {".000 .999 ,000000 .999999999 .9 .000000000000",
       ".123 .123 ,123456 .123456789 .1 .123456789"},
      {"-0700|-07:00|-07|-070000|-07:00:00", "-0700|-07:00|-07|-070000|-07:00:00"},
      {"Z0700|Z07:00|Z07|Z070000|Z07:00:00", "-0700|-07:00|-07|-070000|-07:00:00"},
      {"002 __2 _2006", "002   2 _2006"},
      {"Janet Month Mondays 1.0x", "Janet Month Mondays 1.1x"},
      {"20060102150405", "20060102150405"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLayout(c.layout, Reference()), c.want) << c.layout;
}

// Midnight checks that hour 0 becomes 12 AM, and the empty zone makes "MST" fall back to the
// offset.
TEST(FormatLayoutTest, OtherInstants) {
  CivilTime t = Reference();
  t.year = 987;
  t.month = 11;
  t.day = 9;
  // The formatter prints year day and weekday as given and does not derive them from the date.
  t.year_day = 313;
  t.weekday = 6;
  t.hour = 0;
  t.minute = 7;
  t.second = 9;
  t.nanosecond = 120000000;
  t.offset = 5 * 3600 + 1800;
  t.zone = "";
  const Case cases[] = {
      {"2006 06 Jan January 1 01 2 _2 02 002 __2", "0987 87 Nov November 11 11 9  9 09 313 313"},
      {"Mon Monday 15 3 03 4 04 5 05 PM pm", "Sat Saturday 00 12 12 7 07 9 09 AM am"},
      {".000 .999 ,9", ".120 .12 ,1"},
      {"MST|Z07:00|-07|Z070000|-07:00:00", "+0530|+05:30|+05|+053000|+05:30:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLayout(c.layout, t), c.want) << c.layout;

  t.offset = 0;
  t.zone = "UTC";
  t.nanosecond = 0;
  // With zero nanoseconds ".999" vanishes along with its dot, while ".000" keeps its digits.
  EXPECT_EQ(FormatLayout("Z07:00 Z0700 Z07 -07:00 MST .999|.000", t), "Z Z Z +00:00 UTC |.000");
}

TEST(FormatLayoutTest, LocalNowIsTheSystemClock) {
  time_t before = time(nullptr);
  CivilTime t = LocalNow();
  time_t after = time(nullptr);
  struct tm tm {};
  localtime_r(&before, &tm);
  // The year may turn between the readings, so a mismatch is tolerated when the second has
  // changed.
  EXPECT_TRUE(t.year == tm.tm_year + 1900 || after != before);
  EXPECT_GE(t.nanosecond, 0);
  EXPECT_LT(t.nanosecond, 1000000000);
  EXPECT_EQ(t.offset, tm.tm_gmtoff);
}

}  // namespace
}  // namespace tmpl
