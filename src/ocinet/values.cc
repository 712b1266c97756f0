/*
 * Translates between sql::Value and Oracle's wire formats, one function for each direction.
 * EncodeBind() switches on the value's kind and fills metadata and bytes through two local
 * helpers; DecodeColumn() switches on the column's type and checks lengths where a decoder depends
 * on them. Both need the zone because DATE bytes carry none. NULL is an absent optional in both
 * directions, distinct from an empty string.
 */
#include "ocinet/values.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/format.h"
#include "oci/number_value.h"
#include "oci/wall_time.h"
#include "ocinet/unsupported.h"
#include "oranet/oracle_date.h"
#include "oranet/oracle_number.h"

namespace ocinet {
namespace {

namespace ttc = oranet::ttc;

constexpr uint32_t kNumberSize = 22;
constexpr uint32_t kDateSize = 7;

// The point in time of a DATE or TIMESTAMP whose fraction `date` holds, its seven date bytes
// read in `zone`.
sql::Value TimeOf(const std::string& bytes, const oranet::DateTime& date, const oci::Zone& zone) {
  // The date bytes give whole seconds, so the fraction is added afterwards: 12:00:00 with
  // 500000000 nanos becomes 12:00:00.5.
  sql::Time t = oci::OracleDateToTime(reinterpret_cast<const unsigned char*>(bytes.data()), zone);
  t += std::chrono::nanoseconds(date.nanos);
  return sql::Value(t);
}

base::Error BadColumn(const ttc::ColumnInfo& c, const std::string& why) {
  return base::Errorf("oci8: column %q: %s", c.name, why);
}

}  // namespace

base::Status EncodeBind(const sql::Value& v, const oci::Zone& zone, ttc::BindMetadata* meta,
                        std::optional<std::string>* bytes) {
  *meta = ttc::BindMetadata{};
  // Clearing both outputs first keeps a reused pair free of the previous argument, and leaves NULL
  // needing only metadata.
  bytes->reset();
  auto number = [&](const std::string& decimal) -> base::Status {
    meta->type = ttc::kTypeNumber;
    meta->max_size = kNumberSize;
    // On failure the metadata is already filled in but the bytes are not, so the outputs count
    // only when the status is ok.
    ASSIGN_OR_RETURN(std::string b, oranet::EncodeNumber(decimal));
    *bytes = std::move(b);
    return base::OkStatus();
  };
  auto text = [&](std::string s, uint8_t type) {
    meta->type = type;
    // Counted in bytes, not characters, and at least 1: "abc" declares 3, an empty string 1.
    meta->max_size = static_cast<uint32_t>(std::max<size_t>(s.size(), 1));
    if (type == ttc::kTypeVarchar) {
      meta->charset = ttc::kCharsetUtf8;
      meta->csform = ttc::kCsformImplicit;
    }
    *bytes = std::move(s);
  };
  switch (v.kind()) {
    // A NULL has no type of its own, so it goes out as the smallest VARCHAR.
    case sql::Value::Kind::kNull:
      meta->type = ttc::kTypeVarchar;
      meta->max_size = 1;
      meta->charset = ttc::kCharsetUtf8;
      meta->csform = ttc::kCsformImplicit;
      return base::OkStatus();
    case sql::Value::Kind::kInt64:
      return number(std::to_string(v.int64()));
    case sql::Value::Kind::kBool:
      return number(v.boolean() ? "1" : "0");
    case sql::Value::Kind::kDouble:
      // NaN and the infinities have no decimal digits to encode, so they are refused before
      // formatting.
      if (!std::isfinite(v.float64())) {
        return base::Errorf("oci8: %v cannot be bound as a NUMBER", v.float64());
      }
      return number(base::FormatFloatShortest(v.float64()));
    case sql::Value::Kind::kText:
      text(v.text(), ttc::kTypeVarchar);
      return base::OkStatus();
    case sql::Value::Kind::kBytes:
      text(v.bytes().data, ttc::kTypeRaw);
      return base::OkStatus();
    case sql::Value::Kind::kTime: {
      unsigned char date[kDateSize];
      // DATE holds whole seconds, so any fraction of a second in the argument is not sent.
      oci::TimeToOracleDate(v.time(), zone, date);
      meta->type = ttc::kTypeDate;
      meta->max_size = kDateSize;
      *bytes = std::string(reinterpret_cast<const char*>(date), kDateSize);
      return base::OkStatus();
    }
  }
  return base::Error::New("oci8: unknown argument kind");
}

base::Result<sql::Value> DecodeColumn(const ttc::ColumnInfo& c,
                                      const std::optional<std::string>& bytes,
                                      const oci::Zone& zone) {
  // Comes before the type switch, so a NULL is readable even in a column of an unsupported type.
  if (!bytes) return sql::Value();
  switch (c.type) {
    case ttc::kTypeNumber:
    case ttc::kTypeBinaryInteger: {
      auto decimal = oranet::DecodeNumber(*bytes);
      if (!decimal.ok()) return BadColumn(c, decimal.error().text());
      return oci::NumberFromText(std::move(*decimal));
    }
    case ttc::kTypeVarchar:
    case ttc::kTypeChar:
    case ttc::kTypeLong:
    case ttc::kTypeRowid:
      return sql::Value(*bytes);
    case ttc::kTypeRaw:
    case ttc::kTypeLongRaw:
      return sql::Value(sql::Bytes{*bytes});
    case ttc::kTypeDate:
    case ttc::kTypeTimestamp: {
      // Seven bytes are a plain date and eleven add four of fraction. TimeOf() passes on a bare
      // pointer without a length, so the size has to be settled here.
      if (bytes->size() != 7 && bytes->size() != 11) {
        return BadColumn(c, base::Format("a date of %d bytes", bytes->size()));
      }
      auto d = oranet::DecodeDate(*bytes);
      // 64-bit nanoseconds reach about 292 years either side of 1970, into parts of 1677 and 2262;
      // only the full years between are accepted. Bytes that fail to decode get the same message.
      if (!d.ok() || d->year < 1678 || d->year > 2261) {
        // A point in time of 64-bit nanoseconds spans these years.
        return BadColumn(c, "a date outside the years 1678 to 2261");
      }
      return TimeOf(*bytes, *d, zone);
    }
    case ttc::kTypeBinaryFloat:
    case ttc::kTypeBinaryDouble:
      // The decoder receives no column type, so the length must agree with it here: 8 bytes for a
      // double, 4 for a float.
      if (bytes->size() != (c.type == ttc::kTypeBinaryDouble ? 8u : 4u)) {
        return BadColumn(c, base::Format("a binary number of %d bytes", bytes->size()));
      }
      return sql::Value(oranet::DecodeBinaryNumber(*bytes));
  }
  return NeedsClientLibrary(base::Format("reading column %q of Oracle type %d", c.name, c.type));
}

}  // namespace ocinet
