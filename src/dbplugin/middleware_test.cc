/*
 * Tests Sanitize by itself, then the middleware around a fake engine. The helpers Secrets and
 * URLError supply the secrets function and an error with a password in its URL. In the fixture the
 * fake's handlers decide what the engine returns, while its call count and recorded requests show
 * what was forwarded.
 */
#include "dbplugin/middleware.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "dbplugin/testing/fake_database.h"

namespace dbplugin {
namespace {

// Inside this unnamed namespace the function hides the type alias of the same name. The lambda
// owns a copy of the map and returns a new copy on each call.
SecretsFn Secrets(std::map<std::string, std::string> m) {
  return [m] { return m; };
}

base::Error URLError() {
  return base::Error::URL("parse", "oracle://admin:hunter2@db:1521/x",
                          base::Error::New("invalid port"));
}

TEST(SanitizeTest, ReplacesEverySecretOccurrence) {
  base::Error in = base::Error::New("login hunter2 failed; retry with hunter2?");
  base::Error out = Sanitize(in, Secrets({{"hunter2", "[password]"}}));
  EXPECT_EQ(out.text(), "login [password] failed; retry with [password]?");
}

TEST(SanitizeTest, URLErrorsAnywhereBecomeOneFixedText) {
  base::Error direct = URLError();
  base::Error wrapped = base::Errorf("failed to open: %w", URLError());
  base::Error deep = base::Errorf("outer: %w", base::Errorf("middle: %w", URLError()));
  // The URL error sits under the second of two causes, so the search has to visit each branch and
  // not just the first.
  base::Error listed = base::Error::WrapAll(
      "several", {base::Error::New("first"), base::Errorf("second: %w", URLError())});
  for (const base::Error& in : {direct, wrapped, deep, listed}) {
    // The replacement must happen with no secrets function as well as with one.
    for (const SecretsFn& fn : {SecretsFn(), Secrets({{"hunter2", "[password]"}})}) {
      base::Error out = Sanitize(in, fn);
      EXPECT_EQ(out.text(), "unable to parse connection url") << in.text();
      // A remaining cause would still carry the URL, so the result must stand alone as a plain
      // error.
      EXPECT_TRUE(out.causes().empty());
      EXPECT_EQ(out.kind(), base::ErrorKind::kPlain);
    }
  }
}

TEST(SanitizeTest, StatusErrorsKeepTheirCode) {
  base::Error direct = base::Error::Status(3, "bad value hunter2");
  base::Error out = Sanitize(direct, Secrets({{"hunter2", "[password]"}}));
  EXPECT_EQ(out.kind(), base::ErrorKind::kStatus);
  EXPECT_EQ(out.code(), 3);
  EXPECT_EQ(out.text(), "bad value [password]");

  // A wrapped status: the whole outer text is scrubbed, under the inner code.
  base::Error wrapped =
      base::Errorf("calling hunter2: %w", base::Error::Status(7, "denied for hunter2"));
  // The code 7 comes from the inner status, while the scrubbed text is that of the outer error
  // with its added prefix.
  out = Sanitize(wrapped, Secrets({{"hunter2", "***"}}));
  EXPECT_EQ(out.kind(), base::ErrorKind::kStatus);
  EXPECT_EQ(out.code(), 7);
  EXPECT_EQ(out.text(), "calling ***: denied for ***");
}

TEST(SanitizeTest, OnlyEmptySecretsPassTheSameErrorThrough) {
  base::Error cause = base::Error::New("root cause");
  base::Error in = base::Errorf("outer: %w", cause);
  // Three ways to have nothing to replace: no function, an empty map, and a map whose only key is
  // empty.
  for (const SecretsFn& fn : {SecretsFn(), Secrets({}), Secrets({{"", "[password]"}})}) {
    base::Error out = Sanitize(in, fn);
    // The very same error must come back, not one with equal text, so that the cause can still be
    // found in it.
    EXPECT_TRUE(out.SameAs(in));
    EXPECT_TRUE(out.Is(cause));
  }
}

TEST(SanitizeTest, ANonEmptySecretRebuildsEveryError) {
  base::Error cause = base::Error::New("root cause");
  base::Error in = base::Errorf("outer: %w", cause);
  // The secret does not occur in the text, yet the error is rebuilt: what decides is that a
  // non-empty secret exists, not that it matched.
  base::Error out = Sanitize(in, Secrets({{"absent", "[password]"}}));
  EXPECT_EQ(out.text(), "outer: root cause");
  // Rebuilding has this price: callers can no longer recognise the original cause after scrubbing.
  EXPECT_FALSE(out.Is(cause));
  EXPECT_TRUE(out.causes().empty());
}

TEST(SanitizeTest, LaterEntriesWorkOnEarlierReplacements) {
  // std::map iterates "a" before "b": "a" becomes "b!", then every "b" becomes "c".
  base::Error out = Sanitize(base::Error::New("a b"), Secrets({{"a", "b!"}, {"b", "c"}}));
  EXPECT_EQ(out.text(), "c! c");
}

TEST(SanitizeTest, ReplacementScansWithoutOverlap) {
  // The scan continues after each match, so the pairs at positions 0 and 2 are replaced and the
  // fifth letter is left over.
  base::Error out = Sanitize(base::Error::New("aaaaa"), Secrets({{"aa", "X"}}));
  EXPECT_EQ(out.text(), "XXa");
}

class MiddlewareTest : public ::testing::Test {
 protected:
  // Declared before `mw_` because members are initialised in that order and `mw_` takes this
  // pointer. Sharing it lets a test set handlers after the engine has been wrapped.
  std::shared_ptr<dbplugin::testing::FakeDatabase> fake_ =
      std::make_shared<dbplugin::testing::FakeDatabase>();
  DatabaseErrorSanitizerMiddleware mw_{fake_, Secrets({{"hunter2", "[password]"}})};
};

TEST_F(MiddlewareTest, EveryOperationForwardsAndScrubs) {
  // The handlers capture this error by reference and return it from each operation, so one
  // expected text serves for all six.
  base::Error leak = base::Error::New("driver said hunter2");
  fake_->on_initialize = [&](const base::Context&, const InitializeRequest&) {
    return base::Result<InitializeResponse>(leak);
  };
  fake_->on_new_user = [&](const base::Context&, const NewUserRequest&) {
    return base::Result<NewUserResponse>(leak);
  };
  fake_->on_update_user = [&](const base::Context&, const UpdateUserRequest&) {
    return base::Result<UpdateUserResponse>(leak);
  };
  fake_->on_delete_user = [&](const base::Context&, const DeleteUserRequest&) {
    return base::Result<DeleteUserResponse>(leak);
  };
  fake_->on_type = [&] { return base::Result<std::string>(leak); };
  fake_->on_close = [&] { return base::Status(leak); };

  base::Context ctx = base::Context::Background();
  NewUserRequest nu;
  // The names differ between the requests, so the records checked below show that each reached its
  // own operation.
  nu.username_config.role_name = "r";
  UpdateUserRequest uu;
  uu.username = "u1";
  DeleteUserRequest du;
  du.username = "u2";
  std::vector<base::Error> errors = {
      mw_.Initialize(ctx, InitializeRequest{{{"k", 1}}, true}).error(),
      mw_.NewUser(ctx, nu).error(),
      mw_.UpdateUser(ctx, uu).error(),
      mw_.DeleteUser(ctx, du).error(),
      mw_.Type().error(),
      mw_.Close().error(),
  };
  for (const base::Error& e : errors) EXPECT_EQ(e.text(), "driver said [password]");
  // Six operations and six calls: none is skipped or repeated.
  EXPECT_EQ(fake_->calls, 6);
  EXPECT_EQ(fake_->last_initialize()->config, ConfigMap({{"k", 1}}));
  EXPECT_TRUE(fake_->last_initialize()->verify_connection);
  EXPECT_EQ(fake_->last_new_user()->username_config.role_name, "r");
  EXPECT_EQ(fake_->last_update_user()->username, "u1");
  EXPECT_EQ(fake_->last_delete_user()->username, "u2");
}

TEST_F(MiddlewareTest, SuccessesPassUnchanged) {
  // No handler is set, so the fake gives its default answer. The config contains the secret on
  // purpose, to show that a success is left alone.
  auto init = mw_.Initialize(base::Context::Background(), InitializeRequest{{{"a", "hunter2"}}});
  ASSERT_TRUE(init.ok());
  EXPECT_EQ(init->config, ConfigMap({{"a", "hunter2"}}));  // results are never scrubbed
  auto type = mw_.Type();
  ASSERT_TRUE(type.ok());
  EXPECT_EQ(*type, "fake");
  EXPECT_TRUE(mw_.Close().ok());
}

TEST(MiddlewareVersionTest, ForwardsTheInnerVersionOrNone) {
  // Neither wrapper has a secrets function, which the version lookup does not need.
  DatabaseErrorSanitizerMiddleware plain(std::make_shared<dbplugin::testing::FakeDatabase>(),
                                         nullptr);
  DatabaseErrorSanitizerMiddleware versioned(
      std::make_shared<dbplugin::testing::FakeVersionedDatabase>("v9"), nullptr);
  EXPECT_EQ(plain.PluginVersion().version, "");
  EXPECT_EQ(versioned.PluginVersion().version, "v9");
  // VersionText is given the wrapper, not the engine, and still has to find the inner version.
  EXPECT_EQ(VersionText(versioned), "v9");
}

}  // namespace
}  // namespace dbplugin
