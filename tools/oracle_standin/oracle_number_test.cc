// Tests of the NUMBER codec against the bytes Oracle's own client layer sends for SQLT_VNU binds.
#include "tools/oracle_standin/oracle_number.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace oracle_standin {
namespace {

struct Case {
  Value value;
  std::vector<uint8_t> bytes;  // the length byte and the NUMBER
};

// In 123.456 the pairs 01 23 45 60 are each stored plus one, as 02 18 2E 3D, after the exponent
// byte C2 (193 + 1). A negative digit is stored as 101 minus its value, so -1 is 3E 64, closed by
// 66.
std::vector<Case> DriverEncodings() {
  return {
      {Value::Int(0), {0x01, 0x80}},
      {Value::Int(1), {0x02, 0xC1, 0x02}},
      {Value::Int(2), {0x02, 0xC1, 0x03}},
      {Value::Int(100), {0x02, 0xC2, 0x02}},
      {Value::Real(2.5), {0x03, 0xC1, 0x03, 0x33}},
      {Value::Real(0.001), {0x02, 0xBF, 0x0B}},
      {Value::Real(123.456), {0x05, 0xC2, 0x02, 0x18, 0x2E, 0x3D}},
      {Value::Int(10000000000), {0x02, 0xC6, 0x02}},
      {Value::Int(12345678901), {0x07, 0xC6, 0x02, 0x18, 0x2E, 0x44, 0x5A, 0x02}},
      {Value::Int(-1), {0x03, 0x3E, 0x64, 0x66}},
      {Value::Real(-1.5), {0x04, 0x3E, 0x64, 0x33, 0x66}},
      {Value::Int(-100), {0x03, 0x3D, 0x64, 0x66}},
      {Value::Real(-0.25), {0x03, 0x3F, 0x4C, 0x66}},
  };
}

std::vector<uint8_t> Encode(const Value& v) {
  uint8_t out[kVnuSize];
  // Filled with a value other than zero, so that a byte EncodeVnu fails to write shows up in the
  // comparison.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(EncodeVnu(v, out), std::nullopt) << v.ToText();
  return std::vector<uint8_t>(out, out + 1 + out[0]);
}

TEST(OracleNumberTest, EncodesAsOraclesClientLayerDoes) {
  for (const Case& c : DriverEncodings()) EXPECT_EQ(Encode(c.value), c.bytes) << c.value.ToText();
}

TEST(OracleNumberTest, DecodesWhatOraclesClientLayerSends) {
  for (const Case& c : DriverEncodings()) {
    std::vector<uint8_t> buffer = c.bytes;
    // Pads with zeros to the full 22 bytes; the decoder must stop where the length byte says.
    buffer.resize(kVnuSize);
    Value v;
    ASSERT_EQ(DecodeVnu(buffer.data(), buffer.size(), &v), std::nullopt) << c.value.ToText();
    EXPECT_EQ(v, c.value) << v.ToText() << " for " << c.value.ToText();
  }
}

TEST(OracleNumberTest, RoundTripsIntegersAndDoubles) {
  // Covers both ends of int64 and of the NUMBER exponent: 1e-130 encodes with exponent -65 and
  // 9.99e125 with 62, the last ones allowed. The lowest integer is written as a subtraction
  // because its digits alone overflow a signed literal.
  for (const Value& v :
       {Value::Int(9007199254740991), Value::Int(-9223372036854775807 - 1),
        Value::Int(9223372036854775807), Value::Real(0.1), Value::Real(1e-130),
        Value::Real(9.99e125), Value::Real(-3.14159265358979), Value::Real(1.0 / 3)}) {
    std::vector<uint8_t> bytes = Encode(v);
    bytes.resize(kVnuSize);
    Value back;
    ASSERT_EQ(DecodeVnu(bytes.data(), bytes.size(), &back), std::nullopt) << v.ToText();
    EXPECT_EQ(back.ToNumber(), v.ToNumber()) << v.ToText();
    // An integer must also come back as an equal Value, not just as the same number.
    if (v.kind == Value::Kind::kInt) EXPECT_EQ(back, v);
  }
}

TEST(OracleNumberTest, OutOfRangeValues) {
  uint8_t out[kVnuSize];
  // 1e200 needs the base-100 exponent 100, above the limit of 62; 1e-200 needs -100, below -65,
  // and becomes zero without an error.
  EXPECT_EQ(EncodeVnu(Value::Real(1e200), out)->code, 1426);
  EXPECT_EQ(EncodeVnu(Value::Real(-1e200), out)->code, 1426);
  EXPECT_EQ(Encode(Value::Real(1e-200)), (std::vector<uint8_t>{0x01, 0x80}));
}

TEST(OracleNumberTest, BytesThatAreNoNumberAreRefused) {
  const std::vector<std::vector<uint8_t>> cases = {
      {0x00},              // no NUMBER bytes
      {0x16, 0xC1},        // longer than a NUMBER can be
      {0x02, 0xC1, 0x00},  // digit byte 0 (digit -1)
      {0x02, 0xC1, 0x66},  // digit byte 102 (digit 101)
      {0x01, 0xC1},        // exponent without digits
      {0x03, 0xC1, 0x02},  // the length says more than the buffer holds
  };
  for (const auto& bytes : cases) {
    Value v;
    auto e = DecodeVnu(bytes.data(), bytes.size(), &v);
    // Must stop the test here, since reading the code of an empty optional is undefined.
    ASSERT_TRUE(e.has_value()) << testing::PrintToString(bytes);
    EXPECT_EQ(e->code, 1460);
  }
}

}  // namespace
}  // namespace oracle_standin
