/*
 * Checks that errors keep their identity, kind and code when wrapped. The cases build small trees
 * with Errorf and WrapAll and then search them from the outermost error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace base {
namespace {

TEST(ErrorTest, WrappedSentinelIsFoundByIdentityNotText) {
  const Error sentinel = Error::New("no multiplexing ID found");
  // Same text but a separate Rep, so a match by text would wrongly accept it.
  const Error lookalike = Error::New("no multiplexing ID found");
  Error wrapped = Errorf("outer: %w", Errorf("middle: %w", sentinel));
  EXPECT_EQ(wrapped.text(), "outer: middle: no multiplexing ID found");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(lookalike));
  EXPECT_FALSE(Errorf("flat: %v", sentinel).Is(sentinel));  // %v keeps only the text
}

TEST(ErrorTest, FindKindSearchesEveryCause) {
  Error url = Error::URL("parse", "oracle://u:p@h/%zz", Error::New("invalid URL escape \"%zz\""));
  EXPECT_EQ(url.text(), "parse \"oracle://u:p@h/%zz\": invalid URL escape \"%zz\"");
  // The URL error sits two levels down under the second cause, so the search has to go on after
  // the first cause yields nothing.
  Error joined = Error::WrapAll("two failures", {Error::New("first"), Errorf("second: %w", url)});
  const Error* found = joined.FindKind(ErrorKind::kURL);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->SameAs(url));
  EXPECT_EQ(Error::New("plain").FindKind(ErrorKind::kURL), nullptr);
}

TEST(ErrorTest, StatusCarriesCode) {
  Error st = Error::Status(3, "missing username config");
  EXPECT_EQ(st.kind(), ErrorKind::kStatus);
  EXPECT_EQ(st.code(), 3);
  // An error that is not a status reports the default code 2.
  EXPECT_EQ(Error::New("x").code(), 2);
  Error wrapped = Errorf("ctx: %w", st);
  ASSERT_NE(wrapped.FindKind(ErrorKind::kStatus), nullptr);
  EXPECT_EQ(wrapped.FindKind(ErrorKind::kStatus)->code(), 3);
}

}  // namespace
}  // namespace base
