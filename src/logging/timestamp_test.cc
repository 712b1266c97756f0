/*
 * Checks exact output for fixed instants and offsets, and that ToLocal takes its offset from the
 * process's TZ setting, which the last test changes and puts back.
 */
#include "logging/timestamp.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace logging {
namespace {

TEST(TimestampTest, Forms) {
  struct Case {
    LocalTime t;
    std::string text;
    std::string json;
  };
  // The rows include a fraction that must be truncated, not rounded (999999999 ns stays .999), a
  // negative half-hour offset, a leap day, an instant before 1970, and an offset that carries
  // local time into the next year.
  const Case cases[] = {
      {{1710000342031337000, 3600},
       "2024-03-09T17:05:42.031+0100",
       "2024-03-09T17:05:42.031337+01:00"},
      {{1710000342031337000, 0}, "2024-03-09T16:05:42.031Z", "2024-03-09T16:05:42.031337Z"},
      {{1710000342999999999, -19800},
       "2024-03-09T10:35:42.999-0530",
       "2024-03-09T10:35:42.999999-05:30"},
      {{1709164800000000000, 20700},
       "2024-02-29T05:45:00.000+0545",
       "2024-02-29T05:45:00.000000+05:45"},
      {{-1000000, 0}, "1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999000Z"},
      {{1735689599500000000, 3600},
       "2025-01-01T00:59:59.500+0100",
       "2025-01-01T00:59:59.500000+01:00"},
  };
  for (const Case& c : cases) {
    std::string text, json;
    AppendTimestamp(&text, c.t, TimestampForm::kText, "");
    AppendTimestamp(&json, c.t, TimestampForm::kJSON, "");
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(json, c.json);
  }
}

TEST(TimestampTest, CustomFormat) {
  std::string out;
  // A non-empty format wins over kJSON; %j prints 069 because the zero-based yearday is 68.
  AppendTimestamp(&out, {1710000342031337000, 3600}, TimestampForm::kJSON,
                  "%Y/%m/%d %H:%M:%S %z %a %j");
  EXPECT_EQ(out, "2024/03/09 17:05:42 +0100 Sat 069");
}

TEST(TimestampTest, LocalOffsetFollowsTheZone) {
  // A POSIX zone string needs no zone database: three hours east of UTC.
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = old ? old : "";
  // A POSIX offset is what must be added to local time to reach UTC, hence the minus sign for
  // east.
  setenv("TZ", "XST-3", 1);
  tzset();
  LocalTime t = ToLocal(std::chrono::system_clock::time_point(std::chrono::seconds(1710000342)));
  EXPECT_EQ(t.utc_offset_seconds, 3 * 3600);
  EXPECT_EQ(t.unix_nanos, 1710000342000000000);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace logging
