/*
 * Checks the outcomes of the id lookup by their exact error text, and the missing-id error by
 * identity too. The table's cases go through WithMetadata, so even the one without entries has a
 * metadata object; a bare background context, which has none, gets a test of its own.
 */
#include "dbplugin/multiplexing.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace dbplugin {
namespace {

base::Context WithMetadata(base::Metadata md) {
  return base::Context::WithMetadata(base::Context::Background(), std::move(md));
}

TEST(GetMultiplexIDFromContextTest, Outcomes) {
  struct Case {
    const char* name;
    base::Metadata md;
    const char* id;     // expected id, or null
    const char* error;  // expected error text, or null
  } cases[] = {
      {"one id", {{"multiplex_id", "abc"}, {"other", "x"}}, "abc", nullptr},
      {"other keys only", {{"user-agent", "x"}}, nullptr, "no multiplexing ID found"},
      {"no entries", {}, nullptr, "no multiplexing ID found"},
      {"empty id", {{"multiplex_id", ""}}, nullptr, "empty multiplex ID in metadata"},
      {"two equal ids",
       {{"multiplex_id", "a"}, {"multiplex_id", "a"}},
       nullptr,
       "unexpected number of IDs in metadata: (2)"},
      {"upper-case key is another key",
       {{"Multiplex_ID", "a"}},
       nullptr,
       "no multiplexing ID found"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = GetMultiplexIDFromContext(WithMetadata(c.md));
    if (c.id != nullptr) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text();
      EXPECT_EQ(*got, c.id) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

TEST(GetMultiplexIDFromContextTest, NoMetadataAtAll) {
  base::Result<std::string> got = GetMultiplexIDFromContext(base::Context::Background());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "missing plugin multiplexing metadata");
  // A call without metadata must stay distinct from metadata that lacks the key, so this error
  // must not match the shared one.
  EXPECT_FALSE(got.error().Is(ErrNoMultiplexingIDFound()));
}

TEST(GetMultiplexIDFromContextTest, ManyIDsAreCountedNotTruncated) {
  base::Metadata md;
  // Each emplace adds another entry under the same key, so the key's range spans 5000 entries.
  for (int i = 0; i < 5000; i++) md.emplace("multiplex_id", base::Format("id%d", i));
  base::Result<std::string> got = GetMultiplexIDFromContext(WithMetadata(md));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "unexpected number of IDs in metadata: (5000)");
}

TEST(ErrNoMultiplexingIDFoundTest, RecognisedByIdentityThroughWrapping) {
  // An empty metadata object is not a null one, so the lookup gets as far as the key search.
  base::Result<std::string> got = GetMultiplexIDFromContext(WithMetadata({}));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().SameAs(ErrNoMultiplexingIDFound()));
  // Wrapping with %w keeps the inner error reachable, so Is finds it although the text has
  // changed.
  base::Error wrapped = base::Errorf("lookup: %w", got.error());
  EXPECT_TRUE(wrapped.Is(ErrNoMultiplexingIDFound()));
  // Same text, other identity: not the sentinel.
  EXPECT_FALSE(base::Error::New("no multiplexing ID found").Is(ErrNoMultiplexingIDFound()));
}

}  // namespace
}  // namespace dbplugin
