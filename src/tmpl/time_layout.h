// Time formatting by a reference-instant layout: the layout shows how Monday 2 January 2006,
// 15:04:05.999999999, seven hours west of UTC ("MST", -0700) would be written, and a time is
// written the same way ("2006-01-02T15:04:05Z07:00", "Jan _2 15:04", "20060102"). Pure.
#ifndef TMPL_TIME_LAYOUT_H_
#define TMPL_TIME_LAYOUT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl {

// A broken-down civil time with its zone.
struct CivilTime {
  int64_t year = 1;
  int month = 1;     // 1..12
  int day = 1;       // 1..31
  int year_day = 1;  // 1..366
  int weekday = 1;   // 0 = Sunday
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset = 0;    // seconds east of UTC
  std::string zone;  // abbreviation, e.g. "CET"; empty when unknown
};

// `t` written by `layout`.
std::string FormatLayout(std::string_view layout, const CivilTime& t);

// The current time in the process's local time zone.
CivilTime LocalNow();

}  // namespace tmpl

#endif  // TMPL_TIME_LAYOUT_H_
