/*
 * Checks the NUMBER conversions against fixed byte strings, through differently written forms of a
 * number, and with malformed text and bytes.
 */
#include "oranet/oracle_number.h"

#include <gtest/gtest.h>

#include "oranet/auth_crypto.h"

namespace oranet {
namespace {

// The bytes Oracle's own client library writes for these numbers (without the count byte).
TEST(OracleNumberTest, EncodesAndDecodesOraclesBytes) {
  struct Case {
    const char* text;
    const char* hex;
  } cases[] = {
      {"0", "80"},
      {"1", "C102"},
      {"2", "C103"},
      {"100", "C202"},
      {"2.5", "C10333"},
      {"0.001", "BF0B"},
      {"123.456", "C202182E3D"},
      {"10000000000", "C602"},
      {"12345678901", "C602182E445A02"},
      {"-1", "3E6466"},
      {"-1.5", "3E643366"},
      {"-100", "3D6466"},
      {"-0.25", "3F4C66"},
  };
  for (const auto& c : cases) {
    auto bytes = EncodeNumber(c.text);
    ASSERT_TRUE(bytes.ok()) << c.text;
    EXPECT_EQ(Hex(*bytes), c.hex) << c.text;
    // Decodes the expected bytes rather than the encoder's output, so matching mistakes in both
    // directions cannot cancel out.
    auto back = DecodeNumber(*Unhex(c.hex));
    ASSERT_TRUE(back.ok()) << c.hex;
    EXPECT_EQ(*back, c.text);
  }
}

// The output shows the canonical form: no plus sign, exponent or surplus zeros, and a leading 0
// before a bare point.
TEST(OracleNumberTest, NormalisesTextForms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"1e10", "10000000000"}, {"+007", "7"},  {".25", "0.25"},  {"-0", "0"},
               {"1.50", "1.5"},         {" 42 ", "42"}, {"1E-3", "0.001"}};
  for (const auto& c : cases) {
    auto bytes = EncodeNumber(c.in);
    ASSERT_TRUE(bytes.ok()) << c.in;
    EXPECT_EQ(*DecodeNumber(*bytes), c.out) << c.in;
  }
}

TEST(OracleNumberTest, RejectsWhatIsNoNumber) {
  // The last text has 41 significant digits, one over the limit. "1.2.3" stops at its second
  // point, where only an exponent may follow.
  for (const char* bad :
       {"", "abc", "1.2.3", "1e", "--1", "12345678901234567890123456789012345678901"}) {
    EXPECT_FALSE(EncodeNumber(bad).ok()) << bad;
  }
  // In order: no bytes, an exponent without digits, a positive digit of 254 and a negative digit
  // of 101.
  for (const char* hex : {"", "C1", "C1FF", "3E00"}) {
    EXPECT_FALSE(DecodeNumber(*Unhex(hex)).ok()) << hex;
  }
}

}  // namespace
}  // namespace oranet
