/*
 * Checks single conversions from a column value into a Scan destination, without a pool or driver.
 * Two tables pair an input with the wanted result, where an empty optional means that the
 * conversion must fail; the remaining tests cover NULL, narrowing and the debug forms of values.
 */
#include <gtest/gtest.h>

#include "sql/db.h"

namespace sql {
namespace {

// One conversion: `in` scanned into a destination of the case's type.
struct TextCase {
  Value in;
  std::optional<std::string> want;  // nullopt: the scan fails
};

TEST(ScanTest, IntoText) {
  const TextCase cases[] = {
      {Value("abc"), "abc"},
      {Value(Bytes{"\x01\x02"}), std::string("\x01\x02")},
      {Value(int64_t{-42}), "-42"},
      {Value(2.5), "2.5"},
      {Value(true), "true"},
      {Value(Time(std::chrono::seconds(86400))), "1970-01-02T00:00:00.000000000Z"},
      {Value(), std::nullopt},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.in.DebugString());
    std::string out;
    base::Status s = ScanDest(&out).Assign(c.in);
    // Compares success with whether a result is wanted, so an unexpected success fails the test as
    // well.
    ASSERT_EQ(s.ok(), c.want.has_value()) << (s.ok() ? "" : s.error().text());
    if (c.want) {
      EXPECT_EQ(out, *c.want);
    }
  }
}

struct IntCase {
  Value in;
  std::optional<int64_t> want;
};

TEST(ScanTest, IntoInt64) {
  // The two 19-digit texts sit at the edges of the range: -9223372036854775808 is the lowest
  // int64, and 9223372036854775808 is one above the highest.
  const IntCase cases[] = {
      {Value(int64_t{7}), 7},
      {Value("123"), 123},
      {Value("+5"), 5},
      {Value("-9223372036854775808"), INT64_MIN},
      {Value("9223372036854775808"), std::nullopt},
      {Value("12a"), std::nullopt},
      {Value(""), std::nullopt},
      {Value(3.0), 3},
      {Value(3.5), std::nullopt},
      {Value(true), 1},
      {Value(), std::nullopt},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(c.in.DebugString());
    // No row wants -1, so a conversion that reports success without storing anything is caught.
    int64_t out = -1;
    base::Status s = ScanDest(&out).Assign(c.in);
    ASSERT_EQ(s.ok(), c.want.has_value()) << (s.ok() ? "" : s.error().text());
    if (c.want) {
      EXPECT_EQ(out, *c.want);
    }
  }
}

TEST(ScanTest, NullGoesOnlyIntoOptionalAndValue) {
  // Starts filled, so the test shows that NULL clears an old value and does not merely leave an
  // empty one.
  std::optional<std::string> text = "stale";
  ASSERT_TRUE(ScanDest(&text).Assign(Value()).ok());
  EXPECT_FALSE(text.has_value());
  ASSERT_TRUE(ScanDest(&text).Assign(Value("SCOTT")).ok());
  EXPECT_EQ(text, "SCOTT");
  std::optional<int64_t> n = 4;
  ASSERT_TRUE(ScanDest(&n).Assign(Value()).ok());
  EXPECT_FALSE(n.has_value());
  Value v = Value(1);
  ASSERT_TRUE(ScanDest(&v).Assign(Value()).ok());
  EXPECT_TRUE(v.is_null());
  int32_t small = 0;
  EXPECT_FALSE(ScanDest(&small).Assign(Value()).ok());
  // 1 << 40 fits int64 but not int32, so the failure comes from the narrowing check.
  EXPECT_FALSE(ScanDest(&small).Assign(Value(int64_t{1} << 40)).ok());
  bool b = false;
  ASSERT_TRUE(ScanDest(&b).Assign(Value("T")).ok());
  EXPECT_TRUE(b);
  EXPECT_FALSE(ScanDest(&b).Assign(Value(int64_t{2})).ok());
  double d = 0;
  ASSERT_TRUE(ScanDest(&d).Assign(Value("1.25")).ok());
  EXPECT_EQ(d, 1.25);
}

TEST(ValueTest, KindsAndDebugForms) {
  EXPECT_EQ(Value().kind(), Value::Kind::kNull);
  EXPECT_EQ(Value(5).kind(), Value::Kind::kInt64);
  // Signed and unsigned integers share one kind, so the width or sign of the argument is not kept.
  EXPECT_EQ(Value(5u).kind(), Value::Kind::kInt64);
  EXPECT_EQ(Value(false).kind(), Value::Kind::kBool);
  EXPECT_EQ(Value("x").kind(), Value::Kind::kText);
  // The explicit length is needed because a plain literal would end at its leading zero byte.
  EXPECT_EQ(Value(Bytes{std::string("\x00\xff", 2)}).DebugString(), "x'00ff'");
  EXPECT_EQ(Value("a\"b").DebugString(), "\"a\\\"b\"");
}

}  // namespace
}  // namespace sql
