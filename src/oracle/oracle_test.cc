// Engine behaviour that needs no database: configuration, checks before any SQL runs, error
// texts and the lock discipline. Runs over the real pool with the scriptable fake driver
// (selected with the "type" key); the behaviour against Oracle itself is in
// oracle_standin_test.cc.
#include "oracle/oracle.h"

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/context_mutex.h"
#include "base/notification.h"
#include "dbplugin/middleware.h"
#include "logging/testing/capture.h"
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

// This context has no deadline and nobody cancels it. Tests that need a call to end derive a child
// with WithCancel or WithDeadline.
const base::Context kCtx = base::Context::Background();

// Gives each test its own fake driver and an engine on top of it. `db_` is the engine behind the
// error-sanitizing wrapper, as callers get it; `engine_` is the same instance without the wrapper,
// for reading settings and for checking error identity.
class OracleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count lives as long as the process, so tests running in one binary register under
    // different names: "oracle-test-1", "oracle-test-2" and so on. Nothing here unregisters a
    // driver, so a fixed name would be registered a second time by the next test.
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

  // Keys in `extra` win over the defaults, because update() overwrites at the top level.
  // Config({{"password", "n3wpw"}}) changes the password and keeps the URL template, the user and
  // the driver type.
  json Config(json extra = json::object()) {
    json c = {{"connection_url", "{{username}}/{{password}}@dbhost:1521/ORCL"},
              {"username", "admin"},
              {"password", "adminpw"},
              {"type", driver_name_}};
    c.update(extra);
    return c;
  }

  // The `false` asks for no verification, so this succeeds without opening a connection. A failed
  // ASSERT_TRUE in here returns from Init alone; the calling test goes on.
  void Init(json extra = json::object()) {
    auto got = db_->Initialize(kCtx, InitializeRequest{Config(extra), false});
    ASSERT_TRUE(got.ok()) << got.error().text();
  }

  // With `statements` left empty the engine runs its own rotation statement. A list that holds
  // just blanks is a different case and is refused; UpdateUserPaths covers both.
  static UpdateUserRequest PasswordChange(std::string user, std::string password,
                                          std::vector<std::string> statements = {}) {
    UpdateUserRequest r;
    r.username = std::move(user);
    r.password = dbplugin::ChangePassword{std::move(password), {std::move(statements)}};
    return r;
  }

  // Engine options whose warnings go to `log`, with `limits`.
  static EngineOptions WithLog(std::shared_ptr<logging::testing::Capture> log,
                               CallLimits limits = {}) {
    EngineOptions o;
    o.limits = limits;
    // JSON output is required here, since Lines() parses what the logger writes.
    o.log = std::make_shared<logging::LoggerSlot>(
        logging::New(logging::testing::TestOptions(std::move(log), /*json=*/true)));
    return o;
  }
  // The JSON lines written to `log`.
  static std::vector<json> Lines(const logging::testing::Capture& log) {
    std::vector<json> lines;
    // Relies on the logger handing over one complete JSON document per write; json::parse throws
    // on anything else.
    for (const std::string& w : log.writes()) lines.push_back(json::parse(w));
    return lines;
  }
  // The engine behind `db`.
  static std::shared_ptr<Oracle> EngineOf(const std::shared_ptr<dbplugin::Database>& db) {
    // The cast is to a reference, so a database without the sanitizing wrapper throws
    // std::bad_cast rather than giving a null pointer.
    return std::dynamic_pointer_cast<Oracle>(
        dynamic_cast<dbplugin::DatabaseErrorSanitizerMiddleware&>(*db).NextForTesting());
  }

  std::string driver_name_;
  // The counters in this driver add up over the whole test and over all engines the test builds
  // with Config(). Tests that make several calls therefore compare counts taken before and after.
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

// The three operations stop at different points: creation already fails on the missing username
// template, while rotation and deletion get as far as asking for a connection. The texts differ
// accordingly.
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
  // The engine does not know "extra", yet the response must return the configuration exactly as it
  // was given.
  const json config = Config({{"extra", "kept"}});
  auto got = db_->Initialize(kCtx, InitializeRequest{config, false});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->config, config);
  EngineSettings s = engine_->SettingsForTesting();
  EXPECT_TRUE(s.split_statements);
  EXPECT_TRUE(s.disconnect_sessions);
  ASSERT_NE(s.username_template, nullptr);
  EXPECT_EQ(s.username_template->RawTemplateForTesting(), kDefaultUsernameTemplate);

  // A second Initialize on the same engine replaces the settings. An empty template counts as not
  // given and selects the default, and the string "false" is accepted as well as the boolean.
  Init({{"username_template", ""}, {"split_statements", "false"}, {"disconnect_sessions", false}});
  s = engine_->SettingsForTesting();
  EXPECT_FALSE(s.split_statements);
  EXPECT_FALSE(s.disconnect_sessions);
  EXPECT_EQ(s.username_template->RawTemplateForTesting(), kDefaultUsernameTemplate);
  EXPECT_EQ(driver_->counts().opened, 0);  // no verification asked, nothing reached
}

// Apart from the last case, the errors name an engine setting although connection_url is missing
// too, which pins that engine settings are checked before connection settings.
TEST_F(OracleTest, InitializeFailures) {
  struct Case {
    json config;
    // A prefix is enough because the template cases go on with the template parser's own wording,
    // which this test does not pin.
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
    // A new engine for each case keeps one failed configuration from influencing the next.
    auto made = New();
    auto got = (*made)->Initialize(kCtx, InitializeRequest{c.config, false});
    ASSERT_FALSE(got.ok()) << c.config.dump();
    EXPECT_EQ(got.error().text().substr(0, c.want_prefix.size()), c.want_prefix)
        << got.error().text();
  }
}

TEST_F(OracleTest, FailedInitializeChangesNothing) {
  // Each Initialize fails at another step after a good one; afterwards the engine creates
  // users as before, on the database it had, and a later Initialize that leaves the failed
  // keys out is not troubled by their values.
  const json good = Config({{"username_template", "A_{{.RoleName}}"},
                            {"split_statements", false},
                            {"disconnect_sessions", false}});
  const std::string other = "{{username}}/{{password}}@other:1521/DB";
  struct Case {
    json extra;
    bool verify;
  };
  // The cases fail later and later: while the template is applied, on the second flag after the
  // first has parsed, on a connection setting after all engine settings are good, and finally on
  // verification with everything parsed.
  const Case cases[] = {
      {{{"username_template", "{{ .NoSuchField }}"}, {"split_statements", true}}, false},
      {{{"split_statements", true}, {"disconnect_sessions", 3}}, false},
      {{{"username_template", "B"}, {"connection_url", other}, {"max_connection_lifetime", "abc"}},
       false},
      {{{"username_template", "B"}, {"connection_url", other}, {"password", "n3w"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    auto made = New();
    auto engine = EngineOf(*made);
    ASSERT_TRUE((*made)->Initialize(kCtx, InitializeRequest{good, false}).ok());
    json bad = good;
    bad.update(c.extra);
    // Matters to the verifying case alone; the others fail before a connection is opened. It has
    // to be cleared afterwards, or the NewUser below could not connect.
    driver_->SetOpenError(base::Error::New("ORA-12541: TNS:no listener"));
    ASSERT_FALSE((*made)->Initialize(kCtx, InitializeRequest{bad, c.verify}).ok());
    driver_->SetOpenError(std::nullopt);

    const EngineSettings s = engine->SettingsForTesting();
    EXPECT_EQ(s.username_template->RawTemplateForTesting(), "A_{{.RoleName}}");
    EXPECT_FALSE(s.split_statements);
    EXPECT_FALSE(s.disconnect_sessions);
    // In the last case the password "n3w" was offered and refused, so it must not have replaced
    // "adminpw" here.
    EXPECT_EQ(engine->SecretValues(),
              (std::map<std::string, std::string>{{"adminpw", "[password]"}}));
    NewUserRequest r;
    r.username_config = {"display", "role"};
    r.statements.commands = {"CREATE USER {{name}}; GRANT CONNECT TO {{name}}"};
    // The driver is shared by all cases, so the execs of earlier rounds have to be subtracted.
    const auto execs = driver_->counts().execs;
    auto created = (*made)->NewUser(kCtx, r);
    ASSERT_TRUE(created.ok()) << created.error().text();
    EXPECT_EQ(created->username, "A_role");
    // The one command holds two statements. With the old setting it is sent whole and counts 1;
    // had split_statements = true leaked in from the failed call, it would count 2.
    EXPECT_EQ(driver_->counts().execs - execs, 1);  // not split
    // The last connection string shows which URL and credentials were really used: the good ones,
    // not `other` and not "n3w".
    EXPECT_EQ(driver_->dsns().back(), "admin/adminpw@dbhost:1521/ORCL");
    auto later = (*made)->Initialize(kCtx, InitializeRequest{Config(), false});
    EXPECT_TRUE(later.ok()) << later.error().text();
    EXPECT_TRUE((*made)->Close().ok());
  }
}

// Key names are matched with their case, so "Username_Template" is unknown and is not read as the
// template.
TEST_F(OracleTest, UnknownConfigurationKeysAreNamedInOneWarning) {
  auto log = std::make_shared<logging::testing::Capture>();
  auto db = New(WithLog(log));
  const json config = Config({{"extra", "kept"},
                              {"Username_Template", "not read"},
                              {"CONNECTION_url", "shadowed by the exact key"},
                              {"max_open_connections", 2},
                              {"use_private_ip", true}});
  auto got = (*db)->Initialize(kCtx, InitializeRequest{config, false});
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got->config, config);
  const std::vector<json> lines = Lines(*log);
  ASSERT_EQ(lines.size(), 1u) << log->all();
  EXPECT_EQ(lines[0]["@level"], "warn");
  EXPECT_EQ(lines[0]["@message"], "unknown configuration keys");
  // JSON arrays compare in order, so this also pins the sorting. It is by byte value, which puts
  // capitals before "extra".
  EXPECT_EQ(lines[0]["keys"], json({"CONNECTION_url", "Username_Template", "extra"}));
  // Known keys only: no line.
  ASSERT_TRUE((*db)->Initialize(kCtx, InitializeRequest{Config(), false}).ok());
  // The capture keeps its earlier lines, so a count still at 1 means the second Initialize wrote
  // nothing.
  EXPECT_EQ(Lines(*log).size(), 1u);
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
      // Starts with `b`, because Init(a) has just put `a` in force; from then on each round
      // changes all three settings.
      EXPECT_TRUE(db_->Initialize(kCtx, InitializeRequest{i % 2 ? a : b, false}).ok());
    }
    stop = true;
  });
  int seen = 0;
  while (!stop) {
    const EngineSettings s = engine_->SettingsForTesting();  // read under the lock
    // In `a` both flags are true and in `b` both are false, so each flag must equal `is_a`.
    // Template "A" together with split false, for example, would be a mix of the two
    // configurations.
    const bool is_a = s.username_template->RawTemplateForTesting() == "A";
    if (s.split_statements != is_a || s.disconnect_sessions != is_a) {
      ADD_FAILURE() << "template " << s.username_template->RawTemplateForTesting() << " with split "
                    << s.split_statements << " and disconnect " << s.disconnect_sessions;
      // Leaves the loop instead of returning, because the writer must still be joined: destroying
      // a joinable std::thread terminates the program.
      break;
    }
    seen++;
  }
  writer.join();
  // Without this the test would pass with nothing checked if the writer finished before the first
  // read.
  EXPECT_GT(seen, 0);
}

TEST_F(OracleTest, ErrorsHideTheAdministratorPassword) {
  // The password appears twice, so the check below also shows that all its occurrences are
  // replaced, not just the first.
  driver_->SetOpenError(base::Error::New("ORA-01017: invalid credentials adminpw for adminpw"));
  auto got = db_->Initialize(kCtx, InitializeRequest{Config(), true});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "error verifying connection: ping failed: ORA-01017: invalid credentials [password] "
            "for [password]");
  // The failed Initialize put no password in force.
  EXPECT_EQ(engine_->SecretValues(), (std::map<std::string, std::string>{{"", "[password]"}}));

  // A new password offered and refused is hidden too, beside the one in force.
  driver_->SetOpenError(std::nullopt);
  Init();
  driver_->SetOpenError(base::Error::New("ORA-01017: adminpw is out, n3wpw is not in"));
  // While this call runs, two passwords matter: "adminpw" is in force and "n3wpw" is being tried.
  // The driver's message contains both, and both must be masked.
  got = db_->Initialize(kCtx, InitializeRequest{Config({{"password", "n3wpw"}}), true});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "error verifying connection: ping failed: ORA-01017: [password] is out, [password] "
            "is not in");
  // The refused password is dropped again once the call has failed, leaving the one in force as
  // the sole entry.
  EXPECT_EQ(engine_->SecretValues(),
            (std::map<std::string, std::string>{{"adminpw", "[password]"}}));
}

TEST_F(OracleTest, NewUserRunsStatementsInOneTransaction) {
  struct Case {
    bool split;
    std::vector<std::string> statements;
    int execs;
  };
  // In the first case the closing ";" must not produce a third, empty statement. The second sends
  // the same text unsplit as one statement. In the third the blank command is skipped, so three
  // commands give 2 execs.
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
    // Statements prepared during the call must have been closed by the time it returns.
    EXPECT_EQ(after.live_stmts, 0);
  }
  EXPECT_TRUE(driver_->misuse().empty());
}

TEST_F(OracleTest, NewUserWithoutStatementsRollsBack) {
  Init();
  // The first list has no commands at all; the second has one command that splits into nothing but
  // blanks. Both must count as empty.
  for (const std::vector<std::string>& statements :
       {std::vector<std::string>{}, std::vector<std::string>{"  ; ;  "}}) {
    const auto before = driver_->counts();
    NewUserRequest r;
    r.username_config = {"d", "r"};
    r.statements.commands = statements;
    // Calls the engine directly because SameAs compares the identity of the error. Through `db_`,
    // which scrubs errors once a password is in force, the check would depend on the wrapper as
    // well.
    auto got = engine_->NewUser(kCtx, r);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().SameAs(ErrEmptyCreationStatement()));
    EXPECT_EQ(got.error().text(), "empty creation statements");
    const auto after = driver_->counts();
    // The rollback shows that the transaction is begun before the statements are found to be
    // empty, so this failure path has to end it.
    EXPECT_EQ(after.rollbacks - before.rollbacks, 1);
    EXPECT_EQ(after.commits, before.commits);
  }
}

TEST_F(OracleTest, UnsafeNamesAndPasswordsAreRefusedBeforeAnySQL) {
  // The template passes the display name through unchanged, which lets the cases below choose the
  // generated username freely.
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
    // Reduces the result to a Status, so that calls with different response types fit in one
    // table.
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
  // The password cases use the valid name "OK1" or "U1", so the name check passes and the password
  // check is what refuses them.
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
       "invalid username \"" + std::string(128, 'A') + "\" (first 128 of 129 bytes): " + bad_name},
  };
  for (const Case& c : cases) {
    base::Status st = c.call();
    ASSERT_FALSE(st.ok()) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
  }
  // The names and passwords are checked before a connection is asked for, not just before a
  // statement is run.
  EXPECT_EQ(driver_->counts().opened, 0);
}

TEST_F(OracleTest, UpdateUserPaths) {
  Init();
  UpdateUserRequest nothing;
  nothing.username = "U1";
  EXPECT_EQ(db_->UpdateUser(kCtx, nothing).error().text(), "no change requested");
  // A public key on its own is treated like an empty request: the engine reports that no change
  // was asked for.
  UpdateUserRequest key_only = nothing;
  key_only.public_key = dbplugin::ChangePublicKey{"key", {}};
  EXPECT_EQ(db_->UpdateUser(kCtx, key_only).error().text(), "no change requested");
  // A request that changes nothing but the expiration is accepted, unlike the two above, and
  // succeeds without contacting the database.
  UpdateUserRequest expiry = nothing;
  expiry.expiration = dbplugin::ChangeExpiration{dbplugin::Instant::FromUnix(1, 0), {}};
  EXPECT_TRUE(db_->UpdateUser(kCtx, expiry).ok());
  EXPECT_EQ(driver_->counts().opened, 0);  // touched nothing

  EXPECT_EQ(db_->UpdateUser(kCtx, PasswordChange("", "pw")).error().text(),
            "failed to change password: must provide both username and password");
  // A list with blank entries does not fall back to the built-in rotation statement; the caller
  // gave statements, and none of them can be run.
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
  // Counted again here because the failed rotation above has already used the driver.
  const auto before = driver_->counts();
  // No statements are given, so the built-in one runs: one exec and one commit.
  ASSERT_TRUE(db_->UpdateUser(kCtx, PasswordChange("U1", "n3wpass")).ok());
  EXPECT_EQ(driver_->counts().execs - before.execs, 1);
  EXPECT_EQ(driver_->counts().commits - before.commits, 1);
}

TEST_F(OracleTest, DeleteUserWithBlankStatements) {
  // With session disconnection off, any exec counted below could come from the revocation
  // statements alone.
  Init({{"disconnect_sessions", false}});
  auto got = db_->DeleteUser(kCtx, DeleteUserRequest{"U1", {{"  ", ";"}}});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "empty revocation statements");
  EXPECT_EQ(driver_->counts().execs, 0);
}

// Runs `op` on a thread of its own and gives its result, ending the test binary when it does
// not come within a generous bound: an operation that never returns cannot be ended otherwise.
template <typename T>
T Bounded(std::function<T()> op) {
  auto done = std::async(std::launch::async, std::move(op));
  if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "the operation never returned";
    // Returning or throwing would not help: the destructor of a future from std::async waits for
    // its thread, so it would hang on the same operation. _Exit ends the process without running
    // destructors.
    std::_Exit(1);
  }
  return done.get();
}

TEST_F(OracleTest, StatementsRunOnTheCallsContext) {
  // The call is cancelled while its second statement runs: the statement is interrupted, the
  // transaction rolled back, and the user the first one made is reported in a warning.
  auto log = std::make_shared<logging::testing::Capture>();
  auto db = New(WithLog(log));
  ASSERT_TRUE(
      (*db)
          ->Initialize(kCtx,
                       InitializeRequest{Config({{"username_template", "U_{{.RoleName}}"}}), false})
          .ok());
  // The test plays the caller: `ctx` goes to NewUser, and `cancel` ends it from this thread.
  auto [ctx, cancel] = base::Context::WithCancel(kCtx);
  NewUserRequest r;
  r.username_config = {"d", "role"};
  r.statements.commands = {"CREATE USER {{name}}", "SLOW GRANT", "GRANT MORE"};
  r.password = "s3cret-user-pw";
  // `ctx = ctx` is needed because a structured binding cannot be captured by a plain [&] in C++17.
  auto done = std::async(std::launch::async, [&, ctx = ctx] { return (*db)->NewUser(ctx, r); });
  // Makes sure the second statement is already running. Cancelling earlier could stop the call
  // before the first statement, and there would be no created user to report.
  ASSERT_TRUE(driver_->WaitForSlow(std::chrono::seconds(60)));
  cancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto got = done.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "failed to execute query: fake: statement interrupted");
  // The interrupted statement is not counted as an exec and "GRANT MORE" is never sent, so just
  // the CREATE USER remains.
  EXPECT_EQ(driver_->counts().execs, 1);
  EXPECT_EQ(driver_->counts().commits, 0);
  // The rollback does not remove the user: Oracle commits DDL such as CREATE USER implicitly. That
  // is why the second log line below says the user may exist.
  EXPECT_EQ(driver_->counts().rollbacks, 1);

  const std::vector<json> lines = Lines(*log);
  ASSERT_EQ(lines.size(), 2u) << log->all();
  EXPECT_EQ(lines[0]["@message"], "statement failed");
  EXPECT_EQ(lines[0]["operation"], "NewUser");
  // Positions count from 1, so the interrupted statement, second of three, is 2.
  EXPECT_EQ(lines[0]["position"], 2);
  EXPECT_EQ(lines[0]["statement"], "SLOW GRANT");
  EXPECT_EQ(lines[0]["error"], "fake: statement interrupted");
  EXPECT_EQ(lines[1]["@level"], "warn");
  EXPECT_EQ(lines[1]["@message"], "user may exist after a failed creation");
  EXPECT_EQ(lines[1]["username"], "U_role");
  EXPECT_EQ(lines[1]["operation"], "NewUser");
  // Counts the statements that completed, not the one in progress, hence 1 where `position` above
  // is 2.
  EXPECT_EQ(lines[1]["statements_run"], 1);
  EXPECT_EQ(log->all().find("s3cret-user-pw"), std::string::npos);
}

TEST_F(OracleTest, FailingStatementsAreNamedAsWrittenWithoutSecrets) {
  auto log = std::make_shared<logging::testing::Capture>();
  auto db = New(WithLog(log));
  ASSERT_TRUE(
      (*db)
          ->Initialize(kCtx, InitializeRequest{Config({{"disconnect_sessions", false}}), false})
          .ok());
  // The single command splits in two; its first half runs and its second fails, which gives
  // position 2. The administrator's password is written literally into the text to check that the
  // log masks it, while the placeholder stays unfilled.
  auto rotated = (*db)->UpdateUser(
      kCtx, PasswordChange("U1", "n3w-pw", {"ALTER USER {{username}}; FAIL adminpw {{password}}"}));
  ASSERT_FALSE(rotated.ok());
  auto dropped = (*db)->DeleteUser(kCtx, DeleteUserRequest{"U1", {{"FAIL {{username}} adminpw"}}});
  ASSERT_FALSE(dropped.ok());
  const std::vector<json> lines = Lines(*log);
  ASSERT_EQ(lines.size(), 2u) << log->all();
  const json want_update = {{"operation", "UpdateUser"},
                            {"position", 2},
                            {"statement", "FAIL [password] {{password}}"},
                            {"error", "fake: statement failed"}};
  const json want_delete = {{"operation", "DeleteUser"},
                            {"position", 1},
                            {"statement", "FAIL {{username}} [password]"},
                            {"error", "fake: statement failed"}};
  for (const auto& [line, want] : {std::pair{lines[0], want_update}, {lines[1], want_delete}}) {
    EXPECT_EQ(line["@message"], "statement failed");
    // Compares the expected keys one by one and not the whole line, so further fields in the line
    // do not matter.
    for (const auto& [key, value] : want.items()) EXPECT_EQ(line[key], value) << key;
  }
  EXPECT_EQ(log->all().find("adminpw"), std::string::npos);
  // The new password must be absent as well, which it would not be if the statement were logged
  // after its placeholders were filled in.
  EXPECT_EQ(log->all().find("n3w-pw"), std::string::npos);
}

TEST_F(OracleTest, RotationThatRanIsCommittedAfterTheCallEnded) {
  // The call ends just after the last rotation statement ran: the password has changed, so
  // the change is committed and reported done, and a warning says so.
  auto log = std::make_shared<logging::testing::Capture>();
  auto db = New(WithLog(log));
  ASSERT_TRUE((*db)->Initialize(kCtx, InitializeRequest{Config(), false}).ok());
  auto [ctx, cancel] = base::Context::WithCancel(kCtx);
  // The hook ends the call from inside the driver, so the cancellation always falls between the
  // ALTER USER and the commit. rfind with position 0 is a prefix test.
  driver_->SetExecHook([cancel = cancel](std::string_view query) {
    if (query.rfind("ALTER USER", 0) == 0) cancel();
  });
  auto got = (*db)->UpdateUser(ctx, PasswordChange("U1", "n3w-pw"));
  driver_->SetExecHook(nullptr);
  ASSERT_TRUE(got.ok()) << got.error().text();
  // The commit has to go through although `ctx` is already cancelled, so it cannot depend on the
  // call's own context.
  EXPECT_EQ(driver_->counts().commits, 1);
  const std::vector<json> lines = Lines(*log);
  ASSERT_EQ(lines.size(), 1u) << log->all();
  EXPECT_EQ(lines[0]["@message"], "password changed although the call may be reported failed");
  EXPECT_EQ(lines[0]["username"], "U1");
  EXPECT_EQ(lines[0]["operation"], "UpdateUser");
}

TEST_F(OracleTest, RotationSeesAConcurrentInitializeWhole) {
  // An Initialize that turns splitting off is still verifying its connection when a rotation
  // comes: the rotation waits for it, then splits its statements as the new configuration says.
  Init();
  // Declared before the two futures, and so destroyed after them. If an assertion returns early,
  // the futures first wait for their threads, which may still be using these notifications.
  base::Notification pinging, release;
  // Holds Initialize in the middle of its verification, with the instance lock taken, until the
  // test releases it. The timeout keeps a failing test from blocking here for good.
  driver_->SetPingHook([&] {
    pinging.Notify();
    EXPECT_TRUE(release.WaitForNotificationWithTimeout(std::chrono::seconds(60)));
  });
  auto init = std::async(std::launch::async, [&] {
    return db_->Initialize(kCtx, InitializeRequest{Config({{"split_statements", false}}), true});
  });
  ASSERT_TRUE(pinging.WaitForNotificationWithTimeout(std::chrono::seconds(60)));
  // Initialize is already inside the hook, so removing it affects later pings alone; the rotation
  // must not be stopped there too.
  driver_->SetPingHook(nullptr);
  auto rotate = std::async(std::launch::async, [&] {
    return db_->UpdateUser(kCtx, PasswordChange("U1", "pw", {"ALTER USER {{username}}; GRANT"}));
  });
  base::ContextMutex& lock = *engine_->ProducerForTesting().mu();
  // Waits, for about a minute at most, until the rotation is queued on the lock. Released too
  // early, Initialize could finish before the rotation arrived, and the test would show nothing
  // about waiting.
  for (int i = 0; i < 60000 && lock.WaitersForTesting() == 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(lock.WaitersForTesting(), 1);
  // Taken while Initialize is held and the rotation is queued, so the difference below belongs to
  // the rotation.
  const int execs = driver_->counts().execs;
  release.Notify();
  ASSERT_TRUE(init.get().ok());
  auto rotated = rotate.get();
  ASSERT_TRUE(rotated.ok()) << rotated.error().text();
  // Under the first configuration, which splits, the same command would have given 2.
  EXPECT_EQ(driver_->counts().execs - execs, 1);  // one unsplit statement
}

TEST_F(OracleTest, NeverCancelledBeginsStillEnd) {
  // A database that never starts the transaction: the begin gives up at its limit, whatever
  // the call's own context says.
  auto db = New(WithLog(std::make_shared<logging::testing::Capture>(),
                        CallLimits{std::chrono::milliseconds(50), std::chrono::milliseconds(50)}));
  // The engine is used without its wrapper, so that Is(ErrDeadlineExceeded) can look through the
  // error's causes.
  auto engine = EngineOf(*db);
  ASSERT_TRUE(
      engine->Initialize(kCtx, InitializeRequest{Config({{"disconnect_sessions", false}}), false})
          .ok());
  driver_->SetBeginBlocks(true);
  NewUserRequest r;
  r.username_config = {"d", "r"};
  r.statements.commands = {"CREATE USER {{name}}"};
  // kCtx never ends, so the engine's own 50 ms limit is what must end the call. Bounded stops the
  // test binary if it does not.
  auto created =
      Bounded<base::Result<dbplugin::NewUserResponse>>([&] { return engine->NewUser(kCtx, r); });
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().text().rfind("failed to start a transaction: ", 0), 0u)
      << created.error().text();
  EXPECT_TRUE(created.error().Is(base::ErrDeadlineExceeded()));
  auto dropped = Bounded<base::Result<dbplugin::DeleteUserResponse>>([&] {
    return engine->DeleteUser(kCtx, DeleteUserRequest{"U1", {}});
  });
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().text().rfind("failed to start transaction: ", 0), 0u)
      << dropped.error().text();
  EXPECT_TRUE(dropped.error().Is(base::ErrDeadlineExceeded()));
  driver_->SetBeginBlocks(false);
}

TEST_F(OracleTest, WaitingForTheInstanceEndsWithTheCall) {
  // Another operation holds the instance; each call gives up when its own context ends.
  Init();
  struct Case {
    const char* name;
    std::function<base::Status(const base::Context&)> call;
  };
  // All four operations go straight to the engine and must take the lock with the caller's
  // context; a plain lock would leave them waiting for as long as `hold` lives.
  const Case cases[] = {
      {"Initialize",
       [&](const base::Context& c) {
         auto got = engine_->Initialize(c, InitializeRequest{Config(), false});
         return got.ok() ? base::OkStatus() : base::Status(got.error());
       }},
      {"NewUser",
       [&](const base::Context& c) {
         // No statements are needed, as the call never gets past the lock.
         NewUserRequest r;
         r.username_config = {"d", "r"};
         auto got = engine_->NewUser(c, r);
         return got.ok() ? base::OkStatus() : base::Status(got.error());
       }},
      {"UpdateUser",
       [&](const base::Context& c) {
         auto got = engine_->UpdateUser(c, PasswordChange("U1", "pw"));
         return got.ok() ? base::OkStatus() : base::Status(got.error());
       }},
      {"DeleteUser",
       [&](const base::Context& c) {
         auto got = engine_->DeleteUser(c, DeleteUserRequest{"U1", {}});
         return got.ok() ? base::OkStatus() : base::Status(got.error());
       }},
  };
  // Kept by the test's thread until the end of the test. Bounded runs the calls on other threads,
  // so they really compete for the lock.
  base::ContextMutexLock hold(engine_->ProducerForTesting().mu());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so each operation has its own 20 ms; a shared deadline would have
    // passed before the second one began.
    auto [ctx, cancel] = base::Context::WithDeadline(
        kCtx, base::Context::Clock::now() + std::chrono::milliseconds(20));
    base::Status st = Bounded<base::Status>([&, ctx = ctx] { return c.call(ctx); });
    ASSERT_FALSE(st.ok());
    // Searches for the text instead of comparing it whole, because operations may put their own
    // prefix before it.
    EXPECT_NE(st.error().text().find(
                  "gave up waiting for another operation of this instance: context deadline "
                  "exceeded"),
              std::string::npos)
        << st.error().text();
  }
  EXPECT_EQ(driver_->counts().execs, 0);
}

}  // namespace
}  // namespace oracle
