/*
 * Translates between the simulated database's values and the byte forms of the two-task protocol.
 * For results, one function picks the wire type of a column, and both the describe and the
 * encoding of fetched values go by it, so the bytes match the type that was announced. For binds,
 * the type the client declared decides how the bytes are read. NULL is an empty optional on the
 * wire side in both directions. Failures come back as ORA codes, and nothing is kept between
 * calls.
 */
#include "tools/oracle_standin/net/wire_values.h"

#include <cstring>

#include "oranet/oracle_date.h"
#include "oranet/oracle_number.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;

constexpr uint32_t kNumberSize = 22;
constexpr uint32_t kDateSize = 7;
constexpr uint32_t kTimestampSize = 11;

// BINARY_DOUBLE and BINARY_FLOAT travel big-endian with the sign bit flipped for positive
// values and every bit flipped for negative ones, so that bytes sort as numbers do.
double DecodeBinary(std::string bytes) {
  // A set top bit marks a positive value. BF F0 and six zero bytes become 3F F0 and zeros, which
  // is 1.0; 40 0F and six FF bytes are flipped whole to BF F0 and zeros, which is -1.0.
  if (static_cast<uint8_t>(bytes[0]) & 0x80) {
    bytes[0] = static_cast<char>(bytes[0] & 0x7f);
  } else {
    for (char& c : bytes) c = static_cast<char>(~c);
  }
  uint64_t bits = 0;
  for (char c : bytes) bits = bits << 8 | static_cast<uint8_t>(c);
  // Four bytes are a float and are narrowed first, so that the copy takes the low half of the bits
  // on hosts of either byte order.
  if (bytes.size() == 4) {
    const uint32_t b32 = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    return f;
  }
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The wire type of a result column: its stored kind, refined by the declared type. CLOB
// columns travel as VARCHAR2: the stand-in has no LOB locators.
uint8_t WireType(const ResultColumn& c) {
  if (c.type == ColType::kNumber) return ttc::kTypeNumber;
  switch (c.described_as) {
    case kDescribeChar:
      return ttc::kTypeChar;
    case kDescribeDate:
      return ttc::kTypeDate;
    case kDescribeTimestamp:
      return ttc::kTypeTimestamp;
  }
  return ttc::kTypeVarchar;
}

}  // namespace

ttc::ColumnInfo DescribeColumn(const ResultColumn& c, uint16_t position) {
  ttc::ColumnInfo info;
  info.name = c.name;
  info.position = position;
  info.nullable = true;
  info.type = WireType(c);
  switch (info.type) {
    case ttc::kTypeNumber:
      info.max_size = kNumberSize;
      info.precision = static_cast<int8_t>(c.precision);
      info.scale = static_cast<int8_t>(c.scale);
      break;
    case ttc::kTypeDate:
      info.max_size = kDateSize;
      break;
    case ttc::kTypeTimestamp:
      info.max_size = kTimestampSize;
      info.scale = 6;  // fractional seconds digits
      break;
    default:
      // A size of zero or less is announced as 1, so a character column is not described with no
      // width.
      info.max_size = static_cast<uint32_t>(c.size > 0 ? c.size : 1);
      info.size = info.max_size;
      info.charset = ttc::kCharsetUtf8;
      info.csform = ttc::kCsformImplicit;
  }
  return info;
}

MaybeError EncodeValue(const ResultColumn& c, const Value& v, std::optional<std::string>* out) {
  out->reset();
  if (v.is_null()) return std::nullopt;
  switch (WireType(c)) {
    case ttc::kTypeNumber: {
      std::optional<Value> n = v;
      // Text in a NUMBER column is parsed first: '12' goes out as a number, while text that is no
      // number gives ORA-01722.
      if (v.kind == Value::Kind::kText) n = ParseNumber(v.s);
      if (!n) return Ora(1722);
      auto bytes =
          oranet::EncodeNumber(n->kind == Value::Kind::kInt ? std::to_string(n->i) : n->ToText());
      if (!bytes.ok()) return Ora(1722);
      *out = std::move(*bytes);
      return std::nullopt;
    }
    case ttc::kTypeDate:
    case ttc::kTypeTimestamp: {
      auto t = oranet::ParseDateText(v.ToText());
      if (!t.ok()) return Ora(1861);
      *out = oranet::EncodeDate(*t, WireType(c) == ttc::kTypeTimestamp);
      return std::nullopt;
    }
    case ttc::kTypeChar: {
      std::string text = v.ToText();
      // 'ab' in a CHAR(3) gains one blank; text as long as the column or longer goes out
      // unchanged.
      if (static_cast<int>(text.size()) < c.size) text.append(c.size - text.size(), ' ');
      *out = std::move(text);
      return std::nullopt;
    }
  }
  *out = v.ToText();
  return std::nullopt;
}

// Sets the result to NULL first, so missing bytes give NULL and a failed decoding leaves NULL
// beside its ORA-03115.
MaybeError DecodeBind(const ttc::BindMetadata& b, const std::optional<std::string>& bytes,
                      Value* out) {
  *out = Value::Null();
  if (!bytes) return std::nullopt;
  switch (b.type) {
    case ttc::kTypeVarchar:
    case ttc::kTypeChar:
    case ttc::kTypeRaw:
      *out = Value::Text(*bytes);
      return std::nullopt;
    case ttc::kTypeNumber:
    case ttc::kTypeBinaryInteger: {
      auto text = oranet::DecodeNumber(*bytes);
      if (!text.ok()) return Ora(3115);
      auto n = ParseNumber(*text);
      if (!n) return Ora(3115);
      *out = *n;
      return std::nullopt;
    }
    case ttc::kTypeDate:
    case ttc::kTypeTimestamp:
    case ttc::kTypeTimestampTz:
    case ttc::kTypeTimestampLtz: {
      auto t = oranet::DecodeDate(*bytes);
      if (!t.ok()) return Ora(3115);
      *out = Value::Text(oranet::FormatDateText(*t));
      return std::nullopt;
    }
    case ttc::kTypeBinaryDouble:
    case ttc::kTypeBinaryFloat:
      // DecodeBinary reads the first byte and takes any length but 4 as a double, so the exact
      // size must be checked before it.
      if (bytes->size() != (b.type == ttc::kTypeBinaryDouble ? 8u : 4u)) return Ora(3115);
      *out = Value::Real(DecodeBinary(*bytes));
      return std::nullopt;
  }
  return Ora(3115);
}

}  // namespace oracle_standin::net
