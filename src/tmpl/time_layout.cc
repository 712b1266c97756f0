/*
 * Writes a civil time as text by scanning a layout for pieces of the reference instant.
 * FormatLayout loops: NextChunk finds the leftmost element, the literal text before it is copied,
 * the element is replaced by the matching field, and both are cut off the front of the layout
 * before the next scan. A Chunk carries what the scan learned, including the digit count and
 * separator that AppendNano needs, while numeric offsets go to AppendZone. LocalNow fills a
 * CivilTime from the system clock and takes no part in formatting.
 */
#include "tmpl/time_layout.h"

#include <time.h>

#include <chrono>

namespace tmpl {
namespace {

// The kISO8601 kinds write "Z" at offset zero, while the kNum zone kinds still write digits there.
// kNone means that no element is left. FormatLayout sends a kind without its own case to
// AppendZone, so a new kind that is not an offset needs a case there.
enum class Std {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kPm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFracSecond0,
  kFracSecond9,
};

// One step of the scan: prefix_len + len is the number of layout bytes it uses up. Only fraction
// chunks set digits and separator.
struct Chunk {
  size_t prefix_len;  // literal text before the element
  Std std;
  size_t len;      // bytes of the element
  int digits = 0;  // fractional seconds: number of digits
  char separator = '.';
};

// Tells a short name from the start of a longer word. An empty rest counts as not lower case, so
// "Jan" at the end of a layout is still an element.
bool StartsWithLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
bool IsDigitAt(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// The first layout element of `l` and the literal text before it.
Chunk NextChunk(std::string_view l) {
  // The leftmost position with an element wins. Within one position a longer form is tested before
  // any form that is its prefix.
  for (size_t i = 0; i < l.size(); i++) {
    std::string_view r = l.substr(i);
    auto at = [&](std::string_view w) { return r.starts_with(w); };
    switch (l[i]) {
      case 'J':
        if (at("Jan")) {
          if (at("January")) return {i, Std::kLongMonth, 7};
          // "Janet" stays literal because a lower-case letter follows "Jan". The full name has no
          // such check, so "Mondays" is the weekday and a literal "s".
          if (!StartsWithLower(r.substr(3))) return {i, Std::kMonth, 3};
        }
        break;
      case 'M':
        if (at("Mon")) {
          if (at("Monday")) return {i, Std::kLongWeekDay, 6};
          if (!StartsWithLower(r.substr(3))) return {i, Std::kWeekDay, 3};
        }
        if (at("MST")) return {i, Std::kTZ, 3};
        break;
      case '0':
        // The second digit picks the entry: "05" gives index 4, kZeroSecond. "002" has '0' in
        // second place, so it passes by this test and reaches the one below.
        if (r.size() >= 2 && r[1] >= '1' && r[1] <= '6') {
          static constexpr Std k0x[] = {Std::kZeroMonth,  Std::kZeroDay,    Std::kZeroHour12,
                                        Std::kZeroMinute, Std::kZeroSecond, Std::kYear};
          return {i, k0x[r[1] - '1'], 2};
        }
        if (at("002")) return {i, Std::kZeroYearDay, 3};
        break;
      case '1':
        // "15" has to be tried before the bare "1", as "2006" before "2" below. That is how
        // "20060102" splits into year, month and day without separators.
        if (at("15")) return {i, Std::kHour, 2};
        return {i, Std::kNumMonth, 1};
      case '2':
        if (at("2006")) return {i, Std::kLongYear, 4};
        return {i, Std::kDay, 1};
      case '_':
        if (at("_2")) {
          // "_2006" is a literal "_" and the year.
          if (at("_2006")) return {i + 1, Std::kLongYear, 4};
          return {i, Std::kUnderDay, 2};
        }
        if (at("__2")) return {i, Std::kUnderYearDay, 3};
        break;
      case '3':
        return {i, Std::kHour12, 1};
      case '4':
        return {i, Std::kMinute, 1};
      case '5':
        return {i, Std::kSecond, 1};
      case 'P':
        if (at("PM")) return {i, Std::kPM, 2};
        break;
      case 'p':
        if (at("pm")) return {i, Std::kPm, 2};
        break;
      case '-':
        // Longest first: "-0700" is a prefix of "-070000", so testing it earlier would leave a
        // literal "00" in the output. The Z forms below follow the same order.
        if (at("-070000")) return {i, Std::kNumSecondsTz, 7};
        if (at("-07:00:00")) return {i, Std::kNumColonSecondsTZ, 9};
        if (at("-0700")) return {i, Std::kNumTZ, 5};
        if (at("-07:00")) return {i, Std::kNumColonTZ, 6};
        if (at("-07")) return {i, Std::kNumShortTZ, 3};
        break;
      case 'Z':
        if (at("Z070000")) return {i, Std::kISO8601SecondsTZ, 7};
        if (at("Z07:00:00")) return {i, Std::kISO8601ColonSecondsTZ, 9};
        if (at("Z0700")) return {i, Std::kISO8601TZ, 5};
        if (at("Z07:00")) return {i, Std::kISO8601ColonTZ, 6};
        if (at("Z07")) return {i, Std::kISO8601ShortTZ, 3};
        break;
      case '.':
      case ',':
        if (r.size() >= 2 && (r[1] == '0' || r[1] == '9')) {
          size_t j = 1;
          while (j < r.size() && r[j] == r[1]) j++;
          // Only a run of equal digits that ends here is a fraction of a second.
          if (!IsDigitAt(r, j)) {
            // The length j counts the separator and the digits do not: ".000" gives j = 4 and
            // digits = 3.
            Chunk c{i, r[1] == '0' ? Std::kFracSecond0 : Std::kFracSecond9, j};
            c.digits = static_cast<int>(j - 1);
            c.separator = l[i];
            return c;
          }
        }
        break;
    }
  }
  // With no element left, the whole rest is the prefix, which FormatLayout copies before it stops.
  return {l.size(), Std::kNone, 0};
}

// Pads with zeros up to `width`, not counting the sign: -5 at width 2 gives "-05". A longer number
// is not cut, so the two-digit year has to be reduced by the caller.
void AppendInt(std::string* b, int64_t x, int width) {
  if (x < 0) {
    b->push_back('-');
    x = -x;
  }
  std::string d = std::to_string(x);
  if (d.size() < static_cast<size_t>(width)) b->append(static_cast<size_t>(width) - d.size(), '0');
  b->append(d);
}

void AppendZone(std::string* b, Std std, int offset) {
  bool iso = std == Std::kISO8601TZ || std == Std::kISO8601ColonTZ ||
             std == Std::kISO8601SecondsTZ || std == Std::kISO8601ShortTZ ||
             std == Std::kISO8601ColonSecondsTZ;
  // Only the ISO kinds shorten a zero offset to "Z"; the others go on and write "+00:00" or the
  // like.
  if (offset == 0 && iso) {
    b->push_back('Z');
    return;
  }
  // Works in whole minutes: 19800 seconds is 330 minutes, written as "+", 330 / 60 = 05 and 330 %
  // 60 = 30.
  int zone = offset / 60;
  int abs_offset = offset;
  if (zone < 0) {
    b->push_back('-');
    zone = -zone;
    abs_offset = -abs_offset;
  } else {
    b->push_back('+');
  }
  AppendInt(b, zone / 60, 2);
  bool colon = std == Std::kISO8601ColonTZ || std == Std::kNumColonTZ ||
               std == Std::kISO8601ColonSecondsTZ || std == Std::kNumColonSecondsTZ;
  if (colon) b->push_back(':');
  // The short kinds end at the hour, so an offset of five and a half hours prints as "+05".
  if (std != Std::kNumShortTZ && std != Std::kISO8601ShortTZ) AppendInt(b, zone % 60, 2);
  if (std == Std::kISO8601SecondsTZ || std == Std::kNumSecondsTz ||
      std == Std::kNumColonSecondsTZ || std == Std::kISO8601ColonSecondsTZ) {
    if (std == Std::kNumColonSecondsTZ || std == Std::kISO8601ColonSecondsTZ) b->push_back(':');
    AppendInt(b, abs_offset % 60, 2);
  }
}

// Writes all nine digits, then cuts to the number asked for, so the fraction is truncated and not
// rounded: 123456789 under ".000" gives ".123". A layout with more than nine digits still gets
// nine.
void AppendNano(std::string* b, int nanos, const Chunk& c) {
  bool trim = c.std == Std::kFracSecond9;
  if (trim && nanos == 0) return;
  size_t start = b->size();
  b->push_back(c.separator);
  AppendInt(b, nanos, 9);
  if (c.digits < 9) b->resize(b->size() - 9 + static_cast<size_t>(c.digits));
  if (trim) {
    while (b->size() > start && b->back() == '0') b->pop_back();
    // The loop stops at the separator, which is not '0'. If nothing follows it, as with 5 ns under
    // ".999", the separator goes too.
    if (b->size() == start + 1) b->pop_back();
  }
}

// Short names are the first three letters of these, so the entries must stay distinct and correct
// in that prefix.
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
// Starts with Sunday because weekday 0 is Sunday.
constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

}  // namespace

std::string FormatLayout(std::string_view layout, const CivilTime& t) {
  std::string b;
  while (!layout.empty()) {
    Chunk c = NextChunk(layout);
    // Copied before the kNone test, or the literal tail of the layout would be lost.
    b.append(layout.substr(0, c.prefix_len));
    if (c.std == Std::kNone) break;
    // Only the layout is scanned again, never the output, so digits already written cannot be
    // taken for elements.
    layout.remove_prefix(c.prefix_len + c.len);
    // Shifts 1..12 to an index of 0..11: month 1 gives 12 % 12 = 0. The weekday below is wrapped
    // twice so that a negative value still lands in 0..6.
    std::string_view month = kMonths[(t.month + 11) % 12];
    std::string_view day = kDays[((t.weekday % 7) + 7) % 7];
    // Hours 0 and 12 both show as 12, and 15 shows as 3.
    int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    switch (c.std) {
      case Std::kNone:
        break;
      case Std::kYear:
        // The extra + 100 keeps the remainder positive for negative years: -1 gives 99.
        AppendInt(&b, ((t.year % 100) + 100) % 100, 2);
        break;
      case Std::kLongYear:
        AppendInt(&b, t.year, 4);
        break;
      case Std::kMonth:
        b.append(month.substr(0, 3));
        break;
      case Std::kLongMonth:
        b.append(month);
        break;
      case Std::kNumMonth:
        AppendInt(&b, t.month, 0);
        break;
      case Std::kZeroMonth:
        AppendInt(&b, t.month, 2);
        break;
      case Std::kWeekDay:
        b.append(day.substr(0, 3));
        break;
      case Std::kLongWeekDay:
        b.append(day);
        break;
      case Std::kDay:
        AppendInt(&b, t.day, 0);
        break;
      case Std::kUnderDay:
        if (t.day < 10) b.push_back(' ');
        AppendInt(&b, t.day, 0);
        break;
      case Std::kZeroDay:
        AppendInt(&b, t.day, 2);
        break;
      case Std::kUnderYearDay:
        // Pads to three columns with spaces: day 7 gets two and day 45 gets one.
        if (t.year_day < 100) {
          b.push_back(' ');
          if (t.year_day < 10) b.push_back(' ');
        }
        AppendInt(&b, t.year_day, 0);
        break;
      case Std::kZeroYearDay:
        AppendInt(&b, t.year_day, 3);
        break;
      case Std::kHour:
        AppendInt(&b, t.hour, 2);
        break;
      case Std::kHour12:
        AppendInt(&b, hour12, 0);
        break;
      case Std::kZeroHour12:
        AppendInt(&b, hour12, 2);
        break;
      case Std::kMinute:
        AppendInt(&b, t.minute, 0);
        break;
      case Std::kZeroMinute:
        AppendInt(&b, t.minute, 2);
        break;
      case Std::kSecond:
        AppendInt(&b, t.second, 0);
        break;
      case Std::kZeroSecond:
        AppendInt(&b, t.second, 2);
        break;
      case Std::kPM:
        b.append(t.hour >= 12 ? "PM" : "AM");
        break;
      case Std::kPm:
        b.append(t.hour >= 12 ? "pm" : "am");
        break;
      case Std::kTZ:
        // Without an abbreviation the offset stands in, in the "-0700" form: 19800 gives "+0530".
        if (!t.zone.empty()) {
          b.append(t.zone);
        } else {
          int zone = t.offset / 60;
          b.push_back(zone < 0 ? '-' : '+');
          if (zone < 0) zone = -zone;
          AppendInt(&b, zone / 60, 2);
          AppendInt(&b, zone % 60, 2);
        }
        break;
      case Std::kFracSecond0:
      case Std::kFracSecond9:
        AppendNano(&b, t.nanosecond, c);
        break;
      default:
        AppendZone(&b, c.std, t.offset);
        break;
    }
  }
  return b;
}

CivilTime LocalNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  // Seconds and nanoseconds both come from the single reading above, so they belong to the same
  // instant.
  time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm tm {};
  localtime_r(&secs, &tm);
  CivilTime t;
  // struct tm counts years from 1900 and months and year days from 0; CivilTime counts the last
  // two from 1.
  t.year = tm.tm_year + 1900LL;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.year_day = tm.tm_yday + 1;
  t.weekday = tm.tm_wday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.nanosecond = static_cast<int>(ns % 1000000000);
  t.offset = static_cast<int>(tm.tm_gmtoff);
  // A std::string must not be built from a null pointer. The empty string makes "MST" print the
  // offset instead.
  t.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return t;
}

}  // namespace tmpl
