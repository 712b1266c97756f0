/*
 * Checks the codec on tails of zero, one and two bytes and on malformed texts.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Base64Test, RoundTripsEveryTailLength) {
  // The last row gives its length explicitly, since its zero byte would otherwise end the string.
  const struct {
    std::string bytes, padded, raw;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {std::string("\xff\x00\xfe", 3), "/wD+", "/wD+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.padded);
    EXPECT_EQ(Base64Encode(c.bytes, false), c.raw);
    Result<std::string> back = Base64Decode(c.padded);
    ASSERT_TRUE(back.ok()) << c.padded;
    EXPECT_EQ(*back, c.bytes);
  }
}

TEST(Base64Test, RejectsMalformedText) {
  // "Zg=" fails on its length, the others on a character that is not allowed at its position.
  for (const char* bad : {"Zg=", "Z===", "Zg=a", "Zm9v!A==", "=AAA"}) {
    Result<std::string> r = Base64Decode(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().text().find("illegal base64 data at input byte"), std::string::npos);
  }
}

}  // namespace
}  // namespace base
