/*
 * Turns values and their kinds into readable text for messages. DebugString picks a format by kind
 * and leaves points in time to TimeText.
 */
#include "sql/value.h"

#include <cinttypes>
#include <cstdio>

#include "base/format.h"
#include "base/quote.h"

namespace sql {

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "NULL";
    case Value::Kind::kInt64:
      return "int64";
    case Value::Kind::kDouble:
      return "float64";
    case Value::Kind::kBool:
      return "bool";
    case Value::Kind::kText:
      return "text";
    case Value::Kind::kBytes:
      return "bytes";
    case Value::Kind::kTime:
      return "time";
  }
  // Reached only by a number outside the enumerators, for instance after a cast.
  return "unknown";
}

namespace {

std::string TimeText(Time t) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the time of day is not negative before 1970: one nanosecond
  // before the epoch gives day 1969-12-31 and 23:59:59.999999999.
  const auto day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss<nanoseconds> hms(t - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%09" PRId64 "Z",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                static_cast<int64_t>(hms.subseconds().count()));
  return buf;
}

}  // namespace

std::string Value::DebugString() const {
  switch (kind()) {
    case Kind::kNull:
      return "NULL";
    case Kind::kInt64:
      return std::to_string(int64());
    case Kind::kDouble:
      return base::FormatFloatShortest(float64());
    case Kind::kBool:
      return boolean() ? "true" : "false";
    case Kind::kText:
      // Quoted, so the text "42" can be told from the integer 42.
      return base::Quote(text());
    case Kind::kBytes:
      return "x'" + base::Format("%x", base::FmtArg::Bytes(bytes().data)) + "'";
    case Kind::kTime:
      return TimeText(time());
  }
  return "?";
}

}  // namespace sql
