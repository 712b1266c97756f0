// Engine behaviour that needs no database: configuration, checks before any SQL runs, error
// texts and the lock discipline. Runs over the real pool with the scriptable fake driver
// (selected with the "type" key); the behaviour against Oracle itself is in
// oracle_standin_test.cc.
#include "oracle/oracle.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "base/mutex.h"
#include "dbplugin/middleware.h"
#include "oracle/builtin_statements.h"
#include "oracle/statements.h"
#include "sql/testing/fake_driver.h"

namespace oracle {
namespace {

using dbplugin::DeleteUserRequest;
using dbplugin::InitializeRequest;
using dbplugin::NewUserRequest;
using dbplugin::UpdateUserRequest;
using nlohmann::json;

const base::Context kCtx = base::Context::Background();

class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int n = 0;
    driver_name_ = "oracle-test-" + std::to_string(++n);
    ASSERT_TRUE(sql::Register(driver_name_, driver_).ok());
    auto made = New();
    ASSERT_TRUE(made.ok());
    db_ = *made;
    auto* wrapper = dynamic_cast<dbplugin::DatabaseErrorSanitizerMiddleware*>(db_.get());
    ASSERT_NE(wrapper, nullptr);
    engine_ = std::dynamic_pointer_cast<Oracle>(wrapper->NextForTesting());
    ASSERT_NE(engine_, nullptr);
  }

  json Config(json extra = json::object()) {
    json c = {{"connection_url", "{{username}}/{{password}}@dbhost:1521/ORCL"},
              {"username", "admin"},
              {"password", "adminpw"},
              {"type", driver_name_}};
    c.update(extra);
    return c;
  }

  void Init(json extra = json::object()) {
    auto got = db_->Initialize(kCtx, InitializeRequest{Config(extra), false});
    ASSERT_TRUE(got.ok()) << got.error().text();
  }

  static UpdateUserRequest PasswordChange(std::string user, std::string password,
                                          std::vector<std::string> statements = {}) {
    UpdateUserRequest r;
    r.username = std::move(user);
    r.password = dbplugin::ChangePassword{std::move(password), {std::move(statements)}};
    return r;
  }

  std::string driver_name_;
  std::shared_ptr<sql::testing::FakeDriver> driver_ = std::make_shared<sql::testing::FakeDriver>();
  std::shared_ptr<dbplugin::Database> db_;
  std::shared_ptr<Oracle> engine_;
};

TEST_F(OracleTest, TypeIsOci8BeforeAndAfterInitialize) {
  EXPECT_EQ(*db_->Type(), "oci8");
  Init();
  EXPECT_EQ(*db_->Type(), "oci8");
  EXPECT_TRUE(db_->Close().ok());
  EXPECT_EQ(dbplugin::VersionText(*db_), "");
}

TEST_F(OracleTest, OperationsBeforeInitialize) {
  NewUserRequest create;
  create.statements.commands = {"CREATE USER {{name}}"};
  EXPECT_EQ(db_->NewUser(kCtx, create).error().text(),
            "failed to generate username: failed to generate: template not initialized");
  EXPECT_EQ(db_->UpdateUser(kCtx, PasswordChange("U1", "pw")).error().text(),
            "failed to change password: unable to get database connection: connection has not "
            "been initialized");
  auto removed = db_->DeleteUser(kCtx, DeleteUserRequest{"U1", {}});
  EXPECT_EQ(removed.error().text(),
            "failed to make connection: connection has not been initialized");
  // Before the first Initialize the scrubber has no secret, so causes stay reachable.
  EXPECT_TRUE(removed.error().Is(connutil::ErrNotInitialized()));
}

TEST_F(OracleTest, InitializeDefaultsAndResponse) {
  const json config = Config({{"extra", "kept"}});
  auto got = db_->Initialize(kCtx, InitializeRequest{config, false});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->config, config);
  Oracle::Settings s = engine_->settings();
  EXPECT_TRUE(s.split_statements);
  EXPECT_TRUE(s.disconnect_sessions);
  ASSERT_NE(s.username_template, nullptr);
  EXPECT_EQ(s.username_template->RawTemplateForTesting(), kDefaultUsernameTemplate);

  Init({{"username_template", ""}, {"split_statements", "false"}, {"disconnect_sessions", false}});
  s = engine_->settings();
  EXPECT_FALSE(s.split_statements);
  EXPECT_FALSE(s.disconnect_sessions);
  EXPECT_EQ(s.username_template->RawTemplateForTesting(), kDefaultUsernameTemplate);
  EXPECT_EQ(driver_->counts().opened, 0);  // no verification asked, nothing reached
}

TEST_F(OracleTest, InitializeFailures) {
  struct Case {
    json config;
    std::string want_prefix;
  };
  const Case cases[] = {
      {json(nullptr), "failed to retrieve username_template: missing map"},
      {{{"username_template", 7}},
       "failed to retrieve username_template: invalid value at username_template: is a int64"},
      {{{"split_statements", "yes"}},
       "failed to parse 'split_statements' field: ParseBool: parsing \"yes\": invalid syntax"},
      {{{"split_statements", 1}},
       "failed to parse 'split_statements' field: invalid type for key [split_statements]"},
      {{{"disconnect_sessions", "nope"}},
       "failed to parse 'disconnect_sessions' field: ParseBool: parsing \"nope\": invalid syntax"},
      {{{"username_template", "{{ .DisplayName "}},
       "unable to initialize username template: unable to parse template: "},
      {{{"username_template", "{{ .NoSuchField }}"}},
       "invalid username template: unable to apply template: "},
      {json::object(), "connection_url cannot be empty"},
  };
  for (const Case& c : cases) {
    auto made = New();
    auto got = (*made)->Initialize(kCtx, InitializeRequest{c.config, false});
    ASSERT_FALSE(got.ok()) << c.config.dump();
    EXPECT_EQ(got.error().text().substr(0, c.want_prefix.size()), c.want_prefix)
        << got.error().text();
  }
}

TEST_F(OracleTest, FailedInitializeKeepsTheStepsBeforeTheFailure) {
  Init();
  auto got = db_->Initialize(
      kCtx,
      InitializeRequest{Config({{"split_statements", false}, {"disconnect_sessions", 3}}), false});
  ASSERT_FALSE(got.ok());
  Oracle::Settings s = engine_->settings();
  EXPECT_FALSE(s.split_statements);    // stored before the failing step
  EXPECT_TRUE(s.disconnect_sessions);  // the failing step stored nothing
}

TEST_F(OracleTest, OperationsSeeOneWholeConfiguration) {
  // Two configurations that differ in every engine setting; an operation (which holds the
  // producer's lock) must always find one of them whole.
  const json a = Config(
      {{"username_template", "A"}, {"split_statements", true}, {"disconnect_sessions", true}});
  const json b = Config(
      {{"username_template", "B"}, {"split_statements", false}, {"disconnect_sessions", false}});
  Init(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 3000; i++) {
      EXPECT_TRUE(db_->Initialize(kCtx, InitializeRequest{i % 2 ? a : b, false}).ok());
    }
    stop = true;
  });
  int seen = 0;
  while (!stop) {
    base::MutexLock hold(engine_->ProducerForTesting().mu());
    Oracle::Settings s = engine_->settings();
    const bool is_a = s.username_template->RawTemplateForTesting() == "A";
    if (s.split_statements != is_a || s.disconnect_sessions != is_a) {
      ADD_FAILURE() << "template " << s.username_template->RawTemplateForTesting() << " with split "
                    << s.split_statements << " and disconnect " << s.disconnect_sessions;
      break;
    }
    seen++;
  }
  writer.join();
  EXPECT_GT(seen, 0);
}

TEST_F(OracleTest, ErrorsHideTheAdministratorPassword) {
  driver_->SetOpenError(base::Error::New("ORA-01017: invalid credentials adminpw for adminpw"));
  auto got = db_->Initialize(kCtx, InitializeRequest{Config(), true});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "error verifying connection: ping failed: ORA-01017: invalid credentials [password] "
            "for [password]");
  EXPECT_EQ(engine_->SecretValues(),
            (std::map<std::string, std::string>{{"adminpw", "[password]"}}));
}

TEST_F(OracleTest, NewUserRunsStatementsInOneTransaction) {
  struct Case {
    bool split;
    std::vector<std::string> statements;
    int execs;
  };
  const Case cases[] = {
      {true,
       {"CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"; GRANT CONNECT TO {{name}};"},
       2},
      {false,
       {"CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"; GRANT CONNECT TO {{name}};"},
       1},
      {true, {"CREATE USER {{name}}", " ", "GRANT CONNECT TO {{name}}"}, 2},
  };
  for (const Case& c : cases) {
    Init({{"split_statements", c.split}, {"username_template", "U_{{.RoleName}}"}});
    const auto before = driver_->counts();
    NewUserRequest r;
    r.username_config = {"display", "role"};
    r.statements.commands = c.statements;
    r.password = "pw";
    auto got = db_->NewUser(kCtx, r);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got->username, "U_role");
    const auto after = driver_->counts();
    EXPECT_EQ(after.execs - before.execs, c.execs);
    EXPECT_EQ(after.commits - before.commits, 1);
    EXPECT_EQ(after.live_stmts, 0);
  }
  EXPECT_TRUE(driver_->misuse().empty());
}

TEST_F(OracleTest, NewUserWithoutStatementsRollsBack) {
  Init();
  for (const std::vector<std::string>& statements :
       {std::vector<std::string>{}, std::vector<std::string>{"  ; ;  "}}) {
    const auto before = driver_->counts();
    NewUserRequest r;
    r.username_config = {"d", "r"};
    r.statements.commands = statements;
    auto got = engine_->NewUser(kCtx, r);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().SameAs(ErrEmptyCreationStatement()));
    EXPECT_EQ(got.error().text(), "empty creation statements");
    const auto after = driver_->counts();
    EXPECT_EQ(after.rollbacks - before.rollbacks, 1);
    EXPECT_EQ(after.commits, before.commits);
  }
}

TEST_F(OracleTest, UnsafeNamesAndPasswordsAreRefusedBeforeAnySQL) {
  Init({{"username_template", "{{.DisplayName}}"}});
  struct Case {
    std::function<base::Status()> call;
    std::string want;
  };
  auto create = [this](std::string display, std::string password) {
    NewUserRequest r;
    r.username_config = {std::move(display), "r"};
    r.statements.commands = {"CREATE USER {{name}} IDENTIFIED BY \"{{password}}\""};
    r.password = std::move(password);
    auto got = db_->NewUser(kCtx, r);
    return got.ok() ? base::OkStatus() : base::Status(got.error());
  };
  auto rotate = [this](std::string user, std::string password) {
    auto got = db_->UpdateUser(kCtx, PasswordChange(std::move(user), std::move(password)));
    return got.ok() ? base::OkStatus() : base::Status(got.error());
  };
  auto drop = [this](std::string user) {
    auto got = db_->DeleteUser(kCtx, DeleteUserRequest{std::move(user), {}});
    return got.ok() ? base::OkStatus() : base::Status(got.error());
  };
  const std::string bad_name =
      "it must be an Oracle identifier of letters, digits, \"_\", \"$\" and \"#\" that starts "
      "with a letter and has at most 128 bytes";
  const std::string bad_password =
      "invalid password: it must not contain a double quote, a NUL or another control character";
  const Case cases[] = {
      {[&] { return create("X CASCADE", "pw"); },
       "failed to generate username: invalid username \"X CASCADE\": " + bad_name},
      {[&] { return create("", "pw"); },
       "failed to generate username: invalid username \"\": " + bad_name},
      {[&] { return create("OK1", "a\"; DROP"); }, bad_password},
      {[&] { return create("OK1", "a\nb"); }, bad_password},
      {[&] { return rotate("U1 CASCADE", "pw"); },
       "failed to change password: invalid username \"U1 CASCADE\": " + bad_name},
      {[&] { return rotate("U1", "x\" ACCOUNT UNLOCK --"); },
       "failed to change password: " + bad_password},
      {[&] { return drop("U1'--"); }, "invalid username \"U1'--\": " + bad_name},
      {[&] { return drop(std::string(129, 'A')); },
       "invalid username \"" + std::string(129, 'A') + "\": " + bad_name},
  };
  for (const Case& c : cases) {
    base::Status st = c.call();
    ASSERT_FALSE(st.ok()) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
  }
  EXPECT_EQ(driver_->counts().opened, 0);
}

TEST_F(OracleTest, UpdateUserPaths) {
  Init();
  UpdateUserRequest nothing;
  nothing.username = "U1";
  EXPECT_EQ(db_->UpdateUser(kCtx, nothing).error().text(), "no change requested");
  UpdateUserRequest key_only = nothing;
  key_only.public_key = dbplugin::ChangePublicKey{"key", {}};
  EXPECT_EQ(db_->UpdateUser(kCtx, key_only).error().text(), "no change requested");
  UpdateUserRequest expiry = nothing;
  expiry.expiration = dbplugin::ChangeExpiration{dbplugin::Instant::FromUnix(1, 0), {}};
  EXPECT_TRUE(db_->UpdateUser(kCtx, expiry).ok());
  EXPECT_EQ(driver_->counts().opened, 0);  // touched nothing

  EXPECT_EQ(db_->UpdateUser(kCtx, PasswordChange("", "pw")).error().text(),
            "failed to change password: must provide both username and password");
  EXPECT_EQ(db_->UpdateUser(kCtx, PasswordChange("U1", "pw", {" ", ";"})).error().text(),
            "failed to change password: no rotation statements found");
  UpdateUserRequest managed = PasswordChange("U1", "pw");
  managed.self_managed_password = "old";
  EXPECT_EQ(db_->UpdateUser(kCtx, managed).error().text(),
            "failed to change password: unable to get static connection from cache: self-managed "
            "static roles only available in Quarn Enterprise");
  EXPECT_EQ(driver_->counts().opened, 0);

  // The failing statement is named as written: the new password does not appear.
  auto failed = db_->UpdateUser(kCtx, PasswordChange("U1", "n3wpass", {"FAIL {{password}}"}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(),
            "failed to change password: unable to execute query [FAIL {{password}}]: fake: "
            "statement failed");
  const auto before = driver_->counts();
  ASSERT_TRUE(db_->UpdateUser(kCtx, PasswordChange("U1", "n3wpass")).ok());
  EXPECT_EQ(driver_->counts().execs - before.execs, 1);
  EXPECT_EQ(driver_->counts().commits - before.commits, 1);
}

TEST_F(OracleTest, DeleteUserWithBlankStatements) {
  Init({{"disconnect_sessions", false}});
  auto got = db_->DeleteUser(kCtx, DeleteUserRequest{"U1", {{"  ", ";"}}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "empty revocation statements");
  EXPECT_EQ(driver_->counts().execs, 0);
}

}  // namespace
}  // namespace oracle
