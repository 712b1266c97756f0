/*
 * Converts a DateTime to and from the byte form and the text form of a date. Both decoding
 * directions fill a DateTime and pass it through Valid before returning it. The encoder and the
 * formatter do no such check, so their callers must supply fields in range.
 */
#include "oranet/oracle_date.h"

#include <cstdio>

namespace oranet {
namespace {

bool Valid(const DateTime& t) {
  return t.year >= -4712 && t.year <= 9999 && t.year != 0 && t.month >= 1 && t.month <= 12 &&
         t.day >= 1 && t.day <= 31 && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
         t.minute <= 59 && t.second >= 0 && t.second <= 59 && t.nanos < 1000000000;
}

}  // namespace

// For 2020 both year bytes are 120 (0x78). Division truncates toward zero, so -4712 splits into
// -47 and -12, stored as 53 and 88, and DecodeDate adds them back correctly.
std::string EncodeDate(const DateTime& t, bool with_fraction) {
  std::string out;
  out.push_back(static_cast<char>(t.year / 100 + 100));
  out.push_back(static_cast<char>(t.year % 100 + 100));
  out.push_back(static_cast<char>(t.month));
  out.push_back(static_cast<char>(t.day));
  out.push_back(static_cast<char>(t.hour + 1));
  out.push_back(static_cast<char>(t.minute + 1));
  out.push_back(static_cast<char>(t.second + 1));
  if (with_fraction) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      out.push_back(static_cast<char>((t.nanos >> shift) & 0xff));
    }
  }
  return out;
}

base::Result<DateTime> DecodeDate(std::string_view bytes) {
  if (bytes.size() != 7 && bytes.size() != 11 && bytes.size() != 13) {
    return base::Error::New("malformed DATE of " + std::to_string(bytes.size()) + " bytes");
  }
  // Goes through uint8_t because char may be signed: the year byte 199 of 1999 would otherwise
  // read as -57.
  auto b = [&](size_t i) { return static_cast<int>(static_cast<uint8_t>(bytes[i])); };
  DateTime t;
  t.year = (b(0) - 100) * 100 + (b(1) - 100);
  t.month = b(2);
  t.day = b(3);
  t.hour = b(4) - 1;
  t.minute = b(5) - 1;
  t.second = b(6) - 1;
  if (bytes.size() >= 11) {
    t.nanos = static_cast<uint32_t>(b(7)) << 24 | static_cast<uint32_t>(b(8)) << 16 |
              static_cast<uint32_t>(b(9)) << 8 | static_cast<uint32_t>(b(10));
  }
  // Also catches bytes below their offset: an hour byte of 0 has become -1 by now.
  if (!Valid(t)) return base::Error::New("malformed DATE");
  return t;
}

base::Result<DateTime> ParseDateText(std::string_view text) {
  DateTime t;
  std::string s(text);
  int consumed = 0;
  // "%n" does not count toward the result, so six means that the whole date and time matched. A
  // shorter match tries the date-only form, which must consume the entire text; half-read times
  // such as "2024-07-01 12:30" therefore fail.
  if (std::sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute,
                  &t.second, &consumed) == 6) {
    std::string_view rest = std::string_view(s).substr(static_cast<size_t>(consumed));
    if (!rest.empty() && rest[0] == '.') {
      rest.remove_prefix(1);
      while (!rest.empty() && rest[0] >= '0' && rest[0] <= '9') rest.remove_prefix(1);
    }
    if (rest.empty() && Valid(t)) return t;
  } else if (std::sscanf(s.c_str(), "%d-%d-%d%n", &t.year, &t.month, &t.day, &consumed) == 3 &&
             static_cast<size_t>(consumed) == s.size() && Valid(t)) {
    return t;
  }
  return base::Error::New("not a date: \"" + s.substr(0, 40) + "\"");
}

std::string FormatDateText(const DateTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return buf;
}

}  // namespace oranet
