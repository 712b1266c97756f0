/*
 * Converts between a UTC instant and the seven bytes of an Oracle DATE, shifting by the zone's
 * offset to get wall time and dropping fractions of a second.
 */
#include "oci/wall_time.h"

#include <chrono>

namespace oci {

void TimeToOracleDate(sql::Time t, const Zone& zone, unsigned char out[7]) {
  using namespace std::chrono;
  // floor rounds towards the past, so half a second before 1970 becomes -1, not 0.
  const int64_t secs = floor<seconds>(t).time_since_epoch().count();
  const sys_seconds local{seconds(secs + zone.OffsetAt(secs))};
  const auto day = floor<days>(local);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(local - day);
  // A Time (nanoseconds since 1970 in 64 bits) spans the years 1677 to 2262, all of which a
  // DATE holds.
  const int year = static_cast<int>(ymd.year());
  // 1999 is stored as 119 and 199.
  out[0] = static_cast<unsigned char>(year / 100 + 100);
  out[1] = static_cast<unsigned char>(year % 100 + 100);
  out[2] = static_cast<unsigned char>(static_cast<unsigned>(ymd.month()));
  out[3] = static_cast<unsigned char>(static_cast<unsigned>(ymd.day()));
  out[4] = static_cast<unsigned char>(hms.hours().count() + 1);
  out[5] = static_cast<unsigned char>(hms.minutes().count() + 1);
  out[6] = static_cast<unsigned char>(hms.seconds().count() + 1);
}

sql::Time OracleDateToTime(const unsigned char in[7], const Zone& zone) {
  using namespace std::chrono;
  const int year = (in[0] - 100) * 100 + (in[1] - 100);
  const sys_days day{
      year_month_day{std::chrono::year(year), month(in[2]), std::chrono::day(in[3])}};
  const int64_t local = duration_cast<seconds>(day.time_since_epoch()).count() +
                        (in[4] - 1) * 3600 + (in[5] - 1) * 60 + (in[6] - 1);
  // The offset is looked up by wall time, as the instant is not known yet: 14:00 in a Paris summer
  // less 7200 seconds is 12:00 UTC.
  return sql::Time(seconds(local - zone.OffsetForLocal(local)));
}

}  // namespace oci
