/*
 * Checks dates against known bytes, through a round trip with nanoseconds, and as text, including
 * values that must be refused.
 */
#include "oranet/oracle_date.h"

#include <gtest/gtest.h>

#include "oranet/auth_crypto.h"

namespace oranet {
namespace {

TEST(OracleDateTest, SevenBytesWithCenturyAndOffsets) {
  DateTime t{2020, 2, 3, 4, 5, 6, 0};
  EXPECT_EQ(Hex(EncodeDate(t)), "78780203050607");
  auto back = DecodeDate(EncodeDate(t));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(FormatDateText(*back), "2020-02-03 04:05:06");
  // The year byte 199 is above 127, so this also covers reading bytes as unsigned.
  DateTime f{1999, 12, 31, 23, 59, 59, 123456789};
  auto ts = DecodeDate(EncodeDate(f, true));
  ASSERT_TRUE(ts.ok());
  EXPECT_EQ(ts->nanos, 123456789u);
}

TEST(OracleDateTest, TextFormsAndRejects) {
  auto t = ParseDateText("2024-07-01 12:30:00");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(FormatDateText(*t), "2024-07-01 12:30:00");
  EXPECT_TRUE(ParseDateText("2024-07-01").ok());
  EXPECT_TRUE(ParseDateText("2024-07-01 12:30:00.5").ok());
  // The month 13 and hour 25 texts scan completely and are refused by the range check; the others
  // fail to scan.
  for (const char* bad : {"", "2024-13-01 00:00:00", "yesterday", "2024-07-01 25:00:00"}) {
    EXPECT_FALSE(ParseDateText(bad).ok()) << bad;
  }
  EXPECT_FALSE(DecodeDate("\x78\x78\x0d\x01\x01\x01\x01").ok());  // month 13
  EXPECT_FALSE(DecodeDate("\x78\x78").ok());
}

}  // namespace
}  // namespace oranet
