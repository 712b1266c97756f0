#include "oci/number_value.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace oci {
namespace {

TEST(NumberFromTextTest, IntegersThenFloatsThenText) {
  EXPECT_EQ(NumberFromText("42"), sql::Value(int64_t{42}));
  EXPECT_EQ(NumberFromText("-9223372036854775808"), sql::Value(INT64_MIN));
  // Past 64 bits, or with a fraction or exponent: a float.
  EXPECT_EQ(NumberFromText("9223372036854775808"), sql::Value(9223372036854775808.0));
  EXPECT_EQ(NumberFromText("-1.5"), sql::Value(-1.5));
  EXPECT_EQ(NumberFromText("1E+125"), sql::Value(1e125));
  // What reads as neither stays text.
  EXPECT_EQ(NumberFromText(""), sql::Value(std::string()));
  EXPECT_EQ(NumberFromText("~"), sql::Value(std::string("~")));
  EXPECT_EQ(NumberFromText("12 "), sql::Value(std::string("12 ")));
}

}  // namespace
}  // namespace oci
