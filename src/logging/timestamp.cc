/*
 * Turns a Unix time in nanoseconds plus a UTC offset into text. A full formatting first splits the
 * time into calendar fields, then either passes them to strftime or writes fixed-width digits into
 * a stack buffer. The cache takes that path only when the second, offset or form changes;
 * otherwise it puts new fraction digits between saved pieces, so both must truncate the fraction
 * alike.
 */
#include "logging/timestamp.h"

#include <cstdint>
#include <ctime>

namespace logging {

namespace {

// Rounds towards negative infinity, where C++ division rounds towards zero, so times before 1970
// keep a non-negative remainder: -1000000 ns gives second -1 with 999000000 ns left over.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
  int64_t year;
  int month, day, hour, minute, second;
  int64_t nanos;
  int weekday, yearday;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
Civil ToCivil(const LocalTime& t) {
  const int64_t local = t.unix_nanos + int64_t{t.utc_offset_seconds} * 1000000000;
  const int64_t secs = FloorDiv(local, 1000000000);
  Civil c;
  c.nanos = local - secs * 1000000000;
  const int64_t days = FloorDiv(secs, 86400);
  const int64_t sod = secs - days * 86400;
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  // days % 7 lies in -6..6, so adding 11 keeps the sum positive; day 0 gives 4, counting from
  // Sunday as 0.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Counts from 0000-03-01, so a leap day falls at the end of its year. For 2024-02-29 days is
  // 19782: era 5, doe 8765, yoe 23, doy 365 and mp 11 give day 29, month 2 and year 23 + 2000 + 1.
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2);
  const bool leap = (c.year % 4 == 0 && c.year % 100 != 0) || c.year % 400 == 0;
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  c.yearday = kBefore[c.month - 1] + c.day - 1 + (leap && c.month > 2);
  return c;
}

// Fills exactly `width` characters from the right, zero-padded, and returns the position after
// them. `v` must not be negative; digits beyond `width` are dropped.
char* Digits(char* p, int64_t v, int width) {
  for (int i = width - 1; i >= 0; i--) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + width;
}

void AppendCustom(std::string* out, const Civil& c, const LocalTime& t, std::string_view format) {
  struct tm tm = {};
  tm.tm_year = static_cast<int>(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  tm.tm_wday = c.weekday;
  tm.tm_yday = c.yearday;
  tm.tm_isdst = 0;
  tm.tm_gmtoff = t.utc_offset_seconds;
  tm.tm_zone = "";
  const std::string fmt(format);
  char buf[256];
  // A result that does not fit in buf gives 0, so nothing is appended.
  size_t n = strftime(buf, sizeof buf, fmt.c_str(), &tm);
  out->append(buf, n);
}

}  // namespace

void AppendTimestamp(std::string* out, const LocalTime& t, TimestampForm form,
                     std::string_view custom) {
  const Civil c = ToCivil(t);
  if (!custom.empty()) {
    AppendCustom(out, c, t, custom);
    return;
  }
  char buf[48];
  char* p = buf;
  if (c.year < 0) *p++ = '-';
  const int64_t year = c.year < 0 ? -c.year : c.year;
  p = Digits(p, year, year > 9999 ? (year > 99999 ? 6 : 5) : 4);
  *p++ = '-';
  p = Digits(p, c.month, 2);
  *p++ = '-';
  p = Digits(p, c.day, 2);
  *p++ = 'T';
  p = Digits(p, c.hour, 2);
  *p++ = ':';
  p = Digits(p, c.minute, 2);
  *p++ = ':';
  p = Digits(p, c.second, 2);
  *p++ = '.';
  const bool json = form == TimestampForm::kJSON;
  p = json ? Digits(p, c.nanos / 1000, 6) : Digits(p, c.nanos / 1000000, 3);
  const int32_t offset = t.utc_offset_seconds;
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset < 0 ? '-' : '+';
    // Odd seconds of the offset are dropped: -19800 gives 330 minutes, written as 0530 after the
    // sign.
    const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
    p = Digits(p, minutes / 60, 2);
    if (json) *p++ = ':';
    p = Digits(p, minutes % 60, 2);
  }
  out->append(buf, p);
}

void TimestampCache::Append(std::string* out, const LocalTime& t, TimestampForm form) {
  // The offset is in whole seconds, so the UTC fraction equals the local one and the second can be
  // compared without applying the offset.
  const int64_t second = FloorDiv(t.unix_nanos, 1000000000);
  if (second != second_ || t.utc_offset_seconds != offset_ || form != form_) {
    std::string full;
    AppendTimestamp(&full, t, form, "");
    const size_t dot = full.rfind('.');
    const size_t digits = form == TimestampForm::kJSON ? 6 : 3;
    prefix_ = full.substr(0, dot + 1);
    zone_ = full.substr(dot + 1 + digits);
    second_ = second;
    offset_ = t.utc_offset_seconds;
    form_ = form;
  }
  const int64_t nanos = t.unix_nanos - second * 1000000000;
  char frac[8];
  const bool json = form == TimestampForm::kJSON;
  char* end = json ? Digits(frac, nanos / 1000, 6) : Digits(frac, nanos / 1000000, 3);
  out->append(prefix_);
  out->append(frac, end);
  out->append(zone_);
}

}  // namespace logging
