/*
 * Checks which Oracle error numbers count as a lost session, and how error text is trimmed and
 * cut.
 */
#include "oci/ora_error.h"

#include <gtest/gtest.h>

namespace oci {
namespace {

TEST(OraErrorTest, ConnectionLostFamily) {
  for (int32_t code : {28, 1012, 3113, 3114, 3135, 12537, 12547, 56600}) {
    EXPECT_TRUE(IsConnectionLost(code)) << code;
  }
  for (int32_t code : {0, 1, 31, 942, 1013, 1017, 1918, 600, 604}) {
    EXPECT_FALSE(IsConnectionLost(code)) << code;
  }
}

TEST(OraErrorTest, TextIsCutAt1024BytesOnACharacterBoundary) {
  EXPECT_EQ(TrimErrorText("ORA-01017: invalid username/password; logon denied\n"),
            "ORA-01017: invalid username/password; logon denied");
  // 11 + 1012 = 1023 bytes come first, so index 1024 holds the character's second byte and the cut
  // steps back to 1023.
  std::string long_text = "ORA-00001: " + std::string(1012, 'x') + "\xC3\xA9" + "tail";
  ASSERT_GT(long_text.size(), kMaxErrorText);
  const std::string cut = TrimErrorText(long_text);
  EXPECT_EQ(cut.size(), 1023u);  // the two-byte character straddling 1024 goes entirely
  EXPECT_EQ(cut, long_text.substr(0, 1023));
}

}  // namespace
}  // namespace oci
