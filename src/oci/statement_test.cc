/*
 * Checks the conversion between a point in time and Oracle's 7-byte DATE in both directions, in a
 * zone with summer time and in UTC.
 */
#include "oci/statement.h"

#include <array>
#include <chrono>

#include <gtest/gtest.h>

#include "oci/zone.h"

namespace oci {
namespace {

sql::Time At(int y, unsigned m, unsigned d, int h, int min, int s) {
  using namespace std::chrono;
  return sql::Time(sys_days{year_month_day{year(y), month(m), day(d)}} + hours(h) + minutes(min) +
                   seconds(s));
}

// Century and year are stored plus 100, and hour, minute and second plus 1, so 14:00 on 15 July
// 2024 gives 120, 124, 7, 15, 15, 1, 1.
TEST(OracleDateTest, WallTimeInTheConnectionsZoneBothWays) {
  auto paris = Zone::Load("Europe/Paris").value();
  struct Case {
    sql::Time utc;
    std::shared_ptr<const Zone> zone;
    std::array<unsigned char, 7> want;
  } cases[] = {
      // Summer time: 12:00 UTC is 14:00 in Paris.
      {At(2024, 7, 15, 12, 0, 0), paris, {120, 124, 7, 15, 15, 1, 1}},
      // Winter time, across a day boundary: 23:30 UTC is 00:30 the next day.
      {At(2023, 12, 31, 23, 30, 59), paris, {120, 124, 1, 1, 1, 31, 60}},
      {At(1999, 2, 28, 0, 0, 0), Zone::UTC(), {119, 199, 2, 28, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::array<unsigned char, 7> got{};
    TimeToOracleDate(c.utc, *c.zone, got.data());
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(OracleDateToTime(got.data(), *c.zone), c.utc);
  }
}

}  // namespace
}  // namespace oci
