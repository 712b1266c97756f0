// Oracle's DATE and TIMESTAMP formats on the wire: seven bytes (century + 100, year of the
// century + 100, month, day, hour + 1, minute + 1, second + 1), and for a TIMESTAMP four
// more with the nanoseconds (big-endian); time-zone bytes follow for the zoned types. Also the
// "YYYY-MM-DD HH:MM:SS" text the stand-in keeps dates in. Pure functions.
#ifndef ORANET_ORACLE_DATE_H_
#define ORANET_ORACLE_DATE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace oranet {

struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint32_t nanos = 0;
};

// Seven bytes, or eleven when `with_fraction` (a TIMESTAMP).
std::string EncodeDate(const DateTime& t, bool with_fraction = false);
// A DATE (7 bytes) or TIMESTAMP (11 bytes; 13 with a time zone, which is ignored).
base::Result<DateTime> DecodeDate(std::string_view bytes);

// "YYYY-MM-DD HH:MM:SS" (a fraction after the seconds is read and dropped).
base::Result<DateTime> ParseDateText(std::string_view text);
std::string FormatDateText(const DateTime& t);

}  // namespace oranet

#endif  // ORANET_ORACLE_DATE_H_
