/*
 * Checks length, alphabet and variation of the random output; the values themselves cannot be
 * predicted, so the tests rely on collisions being practically impossible.
 */
#include "base/random.h"

#include <set>

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(RandomTest, StringsUseOnlyTheAlphabetAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; i++) {
    Result<std::string> s = RandomString(10, kAlphanumeric);
    ASSERT_TRUE(s.ok());
    ASSERT_EQ(s->size(), 10u);
    for (char c : *s) EXPECT_NE(kAlphanumeric.find(c), std::string_view::npos);
    seen.insert(*s);
  }
  // Ten characters out of 62 give about 8e17 strings, so a repeat among 50 points to a broken
  // source.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomTest, EveryCharacterOfTheAlphabetIsReached) {
  Result<std::string> s = RandomString(20000, "ab");
  ASSERT_TRUE(s.ok());
  EXPECT_NE(s->find('a'), std::string::npos);
  EXPECT_NE(s->find('b'), std::string::npos);
}

TEST(RandomTest, BytesHaveTheLengthAskedForAndDiffer) {
  Result<std::string> a = RandomBytes(32);
  Result<std::string> b = RandomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  // For zero bytes the read loop is never entered, and the result is an empty success.
  EXPECT_TRUE(RandomBytes(0)->empty());
}

}  // namespace
}  // namespace base
