// The engine end to end through the real pool and "oci8" driver, against the Oracle stand-in:
// through the test build's libclntsh.so, or, built with ENGINE_OVER_NETWORK, through the
// network driver and the stand-in's listener. Each test starts from a state document of its own and
// reads the database's state afterwards.
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "base/context_mutex.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "dbplugin/middleware.h"
#include "logging/testing/capture.h"
#include "oci/client_library.h"
#include "oci/driver.h"
#include "oracle/oracle.h"
#include "oracle/sessions.h"
#ifdef ENGINE_OVER_NETWORK
#include "ocinet/driver.h"
#include "sql/db.h"
#include "tools/oracle_standin/net/listener.h"
#include "tools/oracle_standin/net_verifiers.h"
#include "tools/oracle_standin/state.h"
#endif

namespace oracle {
namespace {

using dbplugin::DeleteUserRequest;
using dbplugin::InitializeRequest;
using dbplugin::NewUserRequest;
using dbplugin::UpdateUserRequest;
using nlohmann::json;

const base::Context kCtx = base::Context::Background();
const char kCreate[] = "CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"";

#ifdef ENGINE_OVER_NETWORK
// The stand-in's database behind its listener in this process, reached by the network driver
// registered as "oci8".
class Standin {
 public:
  static void Load() {
    if (listener_ != nullptr) return;  // once per process
    oracle_standin::SetDefaultVerifierTypes(oracle_standin::kVerifierType11g |
                                            oracle_standin::kVerifierType12c);
    ASSERT_TRUE(sql::Register("oci8", std::make_shared<ocinet::Driver>()).ok());
    db_ = oracle_standin::Database::Memory().get();
    oracle_standin::net::Listener::Options options;
    options.trace = [](const oracle_standin::net::TracedRequest& r) {
      if (r.execute && r.execute->sql) {
        base::MutexLock lock(&trace_mu_);
        executed_.push_back(*r.execute->sql);
      }
    };
    auto l = oracle_standin::net::Listener::Start(oracle_standin::Database::Memory(), options);
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener_ = std::move(*l);  // serves until the process ends, and is stopped then
  }
  static void Reset(const json& state) {
    std::string why;
    auto s = oracle_standin::StateFromJson(state, &why);
    ASSERT_TRUE(s) << why;
    ASSERT_FALSE(db_->Reset(std::move(*s)));
    base::MutexLock lock(&trace_mu_);
    executed_.clear();  // what came before this state is no sign of what runs now
  }
  static json State() {
    oracle_standin::State s;
    EXPECT_FALSE(db_->Snapshot(&s));
    return oracle_standin::StateToJson(s);
  }
  // The network path holds no client-library handles.
  static int Misuse() { return 0; }
  static int LiveHandles() { return 0; }
  // host:port/service of the database.
  static std::string Address(const std::string& service = "XE") {
    return "127.0.0.1:" + std::to_string(listener_->port()) + "/" + service;
  }
  // True once a statement holding `part` has reached the server.
  static bool Reached(const std::string& part) {
    base::MutexLock lock(&trace_mu_);
    for (const auto& sql : executed_) {
      if (sql.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static inline base::Mutex trace_mu_;
  static inline std::vector<std::string> executed_ GUARDED_BY(trace_mu_);
  static inline oracle_standin::Database* db_ = nullptr;
  static inline std::unique_ptr<oracle_standin::net::Listener> listener_;
};
#else
// The stand-in's test helpers, found in the very library the driver loaded.
class Standin {
 public:
  static void Load() {
    setenv("ORACLE_STANDIN_ENABLE", "1", 1);
    setenv(oci::kClientLibraryEnv, STANDIN_LIBRARY, 0);
    unsetenv("ORACLE_STANDIN_STATE");
    ASSERT_TRUE(oci::RegisterDriver().ok());
    auto client = oci::Client();
    ASSERT_TRUE(client.ok()) << client.error().text();
    void* lib = dlopen((*client)->path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    reset = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "standin_reset"));
    state = reinterpret_cast<size_t (*)(char*, size_t)>(dlsym(lib, "standin_state_json"));
    misuse = reinterpret_cast<int (*)()>(dlsym(lib, "standin_misuse_count"));
    live = reinterpret_cast<int (*)()>(dlsym(lib, "standin_live_handles"));
    sleeping = reinterpret_cast<int (*)()>(dlsym(lib, "standin_sleeping_calls"));
    ASSERT_TRUE(reset && state && misuse && live && sleeping)
        << "not the stand-in: " << (*client)->path;
    baseline = live();  // the process's environment
  }
  static void Reset(const json& state) { ASSERT_EQ(reset(state.dump().c_str()), 0); }
  static json State() {
    // Another thread may change the state between the two calls: ask again until it fits.
    for (;;) {
      std::string buf(state(nullptr, 0) + 1, '\0');
      size_t n = state(buf.data(), buf.size());
      if (n < buf.size()) {
        buf.resize(n);
        return json::parse(buf);
      }
    }
  }
  static int Misuse() { return misuse(); }
  // Handles allocated and not yet freed: statements, sessions and servers left open show here.
  static int LiveHandles() { return live() - baseline; }

 private:
  static inline int (*reset)(const char*) = nullptr;
  static inline size_t (*state)(char*, size_t) = nullptr;
  static inline int (*misuse)() = nullptr;
  static inline int (*live)() = nullptr;
  static inline int (*sleeping)() = nullptr;
  static inline int baseline = 0;

 public:
  // host:port/service of the database (the stand-in library ignores the address).
  static std::string Address(const std::string& service = "XE") {
    return "localhost:1521/" + service;
  }
  // True once a statement is inside its simulated work at the stand-in: the tests that ask
  // make the statement holding `part` the only slow one.
  static bool Reached(const std::string&) { return sleeping(); }
};
#endif

// Base state: the administrator, and no simulated sleeps unless a test asks for them.
json BaseState(json extra = json::object()) {
  json s = {{"admin", {{"username", "SYSTEM"}, {"password", "manager"}}}, {"sleep_scale", 0.0}};
  s.update(extra);
  return s;
}

json Account(const std::string& name,
             std::vector<std::string> grants = {"CONNECT", "CREATE SESSION"}) {
  return {{"username", name}, {"password", "old-pw"}, {"grants", grants}};
}

json Session(int64_t inst, int64_t sid, const std::string& user) {
  return {{"inst_id", inst}, {"sid", sid}, {"serial#", sid + 1000}, {"username", user}};
}

// The account named `name` in `state`, or null.
json FindAccount(const json& state, const std::string& name) {
  for (const json& a : state["accounts"]) {
    if (a["username"] == name) return a;
  }
  return nullptr;
}

std::vector<int64_t> SessionSids(const json& state, const std::string& user) {
  std::vector<int64_t> sids;
  for (const json& s : state["sessions"]) {
    if (s["username"] == user) sids.push_back(s["sid"].get<int64_t>());
  }
  return sids;
}

// True when `text` reports a call that the client ended at its context's end: interrupted
// (ORA-01013) or, where the driver also sets the call time-out, timed out (ORA-03156).
bool EndedByTheClient(const std::string& text) {
  return text.find("ORA-01013") != std::string::npos || text.find("ORA-03156") != std::string::npos;
}

class OracleStandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Standin::Load(); }

  void SetUp() override {
    Standin::Reset(BaseState());
    db_ = MakeEngine();
    engine_ = std::dynamic_pointer_cast<Oracle>(
        dynamic_cast<dbplugin::DatabaseErrorSanitizerMiddleware&>(*db_).NextForTesting());
  }

  // An engine whose warnings go to log_, with `limits`.
  std::shared_ptr<dbplugin::Database> MakeEngine(CallLimits limits = {}) {
    EngineOptions options;
    options.limits = limits;
    options.log = std::make_shared<logging::LoggerSlot>(
        logging::New(logging::testing::TestOptions(log_, /*json=*/true)));
    return *New(std::move(options));
  }

  // The warning lines written so far.
  std::vector<json> Warnings() const {
    std::vector<json> lines;
    for (const std::string& w : log_->writes()) lines.push_back(json::parse(w));
    return lines;
  }

  void TearDown() override {
    EXPECT_TRUE(db_->Close().ok());
    EXPECT_EQ(Standin::Misuse(), 0);
    EXPECT_EQ(Standin::LiveHandles(), 0);  // every statement, session and server released
  }

  void Init(json extra = json::object(), bool verify = true) { InitOf(*db_, extra, verify); }
  static void InitOf(dbplugin::Database& db, json extra = json::object(), bool verify = true) {
    json config = {{"connection_url", "{{username}}/{{password}}@" + Standin::Address()},
                   {"username", "system"},
                   {"password", "manager"}};
    config.update(extra);
    auto got = db.Initialize(kCtx, InitializeRequest{config, verify});
    ASSERT_TRUE(got.ok()) << got.error().text();
  }

  base::Result<std::string> Create(std::vector<std::string> statements,
                                   std::string password = "first-Pw1",
                                   const base::Context& ctx = kCtx) {
    return CreateOn(*db_, std::move(statements), std::move(password), ctx);
  }
  static base::Result<std::string> CreateOn(dbplugin::Database& db,
                                            std::vector<std::string> statements,
                                            std::string password = "first-Pw1",
                                            const base::Context& ctx = kCtx) {
    NewUserRequest r;
    r.username_config = {"john.doe-admin", "readonly"};
    r.statements.commands = std::move(statements);
    r.password = std::move(password);
    auto got = db.NewUser(ctx, r);
    if (!got.ok()) return got.error();
    return got->username;
  }

  base::Status Delete(const std::string& user, std::vector<std::string> statements = {}) {
    auto got = db_->DeleteUser(kCtx, DeleteUserRequest{user, {std::move(statements)}});
    return got.ok() ? base::OkStatus() : base::Status(got.error());
  }

  // The engine's pool, taken under the engine's operation lock as the engine takes it; the
  // lock is dropped again on return, so engine operations may follow.
  base::Result<std::shared_ptr<sql::DB>> Pool() {
    connutil::SQLConnectionProducer& producer = engine_->ProducerForTesting();
    base::ContextMutexLock hold(producer.mu());
    return producer.Connection(kCtx);
  }

  // True when `user` can sign in with `password`.
  static bool CanLogIn(const std::string& user, const std::string& password) {
    auto pool = sql::Open("oci8", user + "/" + password + "@" + Standin::Address());
    bool ok = pool.ok() && (*pool)->PingContext(kCtx).ok();
    if (pool.ok()) (void)(*pool)->Close();
    return ok;
  }

  std::shared_ptr<logging::testing::Capture> log_ = std::make_shared<logging::testing::Capture>();
  std::shared_ptr<dbplugin::Database> db_;
  std::shared_ptr<Oracle> engine_;
};

const std::chrono::milliseconds kSessionLimit = CallLimits{}.session_call;

TEST_F(OracleStandinTest, DefaultUsernameShapeAndAccount) {
  Init();
  auto user = Create({std::string(kCreate) + "; GRANT CONNECT TO {{name}}"});
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_TRUE(std::regex_match(*user, std::regex("Q_JOHN_DOE_READONLY_[A-Z0-9]{10}"))) << *user;
  json account = FindAccount(Standin::State(), *user);
  ASSERT_FALSE(account.is_null()) << Standin::State().dump();
  EXPECT_EQ(account["grants"], json::array({"CONNECT"}));
  EXPECT_TRUE(CanLogIn(*user, "first-Pw1"));
}

TEST_F(OracleStandinTest, SplitAndUnsplitStatements) {
  const std::string both = std::string(kCreate) + ";\n GRANT CONNECT TO {{name}};";
  Init({{"split_statements", true}});
  auto split = Create({both});
  ASSERT_TRUE(split.ok()) << split.error().text();
  EXPECT_EQ(FindAccount(Standin::State(), *split)["grants"], json::array({"CONNECT"}));

  // Unsplit, Oracle gets the two statements as one text and refuses it: nothing is created.
  Init({{"split_statements", false}});
  auto whole = Create({both});
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error().text().rfind("failed to execute query: ORA-", 0), 0u)
      << whole.error().text();
  EXPECT_EQ(Standin::State()["accounts"].size(), 1u);
}

TEST_F(OracleStandinTest, PlsqlBlockNeedsSplittingOff) {
  const std::string block =
      "\n  BEGIN\n    EXECUTE IMMEDIATE 'GRANT CONNECT TO {{name}}';\n"
      "    EXECUTE IMMEDIATE 'GRANT CREATE SESSION TO {{name}}';\n  END;\n ";
  Init({{"split_statements", false}});
  auto user = Create({kCreate, block});
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_EQ(FindAccount(Standin::State(), *user)["grants"],
            json::array({"CONNECT", "CREATE SESSION"}));
  EXPECT_TRUE(CanLogIn(*user, "first-Pw1"));

  // Split at its semicolons the block is broken; the creation fails as a whole.
  Init({{"split_statements", true}});
  auto broken = Create({kCreate, block});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().text().rfind("failed to execute query: ORA-", 0), 0u);
}

TEST_F(OracleStandinTest, ExpirationIsFilledIn) {
  Standin::Reset(BaseState({{"tables",
                             {{{"owner", "SYSTEM"},
                               {"name", "EXPIRY"},
                               {"columns",
                                {{{"name", "USERNAME"}, {"type", "VARCHAR2(128)"}},
                                 {{"name", "UNTIL"}, {"type", "VARCHAR2(40)"}}}},
                               {"rows", json::array()},
                               {"rowids", json::array()}}}}}));
  Init();
  NewUserRequest r;
  r.username_config = {"d", "r"};
  r.statements.commands = {kCreate,
                           "INSERT INTO SYSTEM.EXPIRY (USERNAME, UNTIL) VALUES ('{{name}}', "
                           "'{{expiration}}')"};
  r.password = "pw";
  r.expiration = dbplugin::Instant::FromUnix(1741064767, 5);
  auto got = db_->NewUser(kCtx, r);
  ASSERT_TRUE(got.ok()) << got.error().text();
  json table = Standin::State()["tables"][0];
  ASSERT_EQ(table["rows"].size(), 1u) << table.dump();
  EXPECT_EQ(table["rows"][0], json::array({got->username, "2025-03-04 05:06:07+0000"}));
}

TEST_F(OracleStandinTest, RotationWithTheDefaultStatement) {
  Init();
  auto user = Create({kCreate, "GRANT CREATE SESSION TO {{name}}"});
  ASSERT_TRUE(user.ok()) << user.error().text();
  UpdateUserRequest r;
  r.username = *user;
  r.password = dbplugin::ChangePassword{"second-Pw2", {}};
  auto rotated = db_->UpdateUser(kCtx, r);
  ASSERT_TRUE(rotated.ok()) << rotated.error().text();
  EXPECT_TRUE(CanLogIn(*user, "second-Pw2"));
  EXPECT_FALSE(CanLogIn(*user, "first-Pw1"));

  // A failure names the statement as written; the new password appears nowhere.
  r.username = "NO_SUCH_USER";
  auto failed = db_->UpdateUser(kCtx, r);
  ASSERT_FALSE(failed.ok());
  const std::string prefix =
      "failed to change password: unable to execute query [ALTER USER {{username}} IDENTIFIED "
      "BY \"{{password}}\"]: ORA-01918";
  EXPECT_EQ(failed.error().text().substr(0, prefix.size()), prefix) << failed.error().text();
  EXPECT_EQ(failed.error().text().find("second-Pw2"), std::string::npos);
}

TEST_F(OracleStandinTest, DeleteUserUnderEachCombinationOfTheSwitches) {
  // Which list ran and whether the separate kill ran are told apart by the sessions left and
  // by what fails: a connection lost at "ACCOUNT LOCK" stops the session list before its
  // PL/SQL block kills anything. The default list drops users that lack CONNECT or CREATE
  // SESSION all the same.
  struct Case {
    bool split, disconnect;
    std::vector<std::string> grants;
    bool lose_at_lock;
    bool want_ok;
    bool sessions_killed;
    std::string want_error;
  };
  const std::vector<std::string> full = {"CONNECT", "CREATE SESSION"};
  const std::vector<std::string> no_connect = {"CREATE SESSION"};
  const std::vector<std::string> connect_only = {"CONNECT"};
  const Case cases[] = {
      {true, true, full, false, true, true, ""},
      {true, true, no_connect, false, true, true, ""},
      {true, true, connect_only, false, true, true, ""},
      {true, true, {}, false, true, true, ""},
      {false, true, no_connect, false, true, true, ""},
      {false, true, full, true, false, true, "failed to execute query: ORA-03113"},
      {true, false, no_connect, false, true, true, ""},
      {true, false, full, true, false, false, "failed to execute query: ORA-03113"},
      {false, false, no_connect, false, true, true, ""},
      {false, false, full, true, false, false, "failed to execute query: ORA-03113"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "split=" << c.split << " disconnect=" << c.disconnect
                                      << " lose=" << c.lose_at_lock);
    json faults = json::object();
    if (c.lose_at_lock) faults["lose_connection"] = {{"match", "ACCOUNT LOCK"}, {"times", 1}};
    Standin::Reset(BaseState({{"accounts", {Account("U1", c.grants)}},
                              {"sessions", {Session(1, 201, "U1"), Session(2, 202, "U1")}},
                              {"faults", faults}}));
    Init({{"split_statements", c.split}, {"disconnect_sessions", c.disconnect}}, false);
    base::Status st = Delete("U1");
    const json state = Standin::State();
    if (c.want_ok) {
      EXPECT_TRUE(st.ok()) << st.error().text();
      EXPECT_TRUE(FindAccount(state, "U1").is_null());
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error().text().substr(0, c.want_error.size()), c.want_error)
          << st.error().text();
      EXPECT_FALSE(FindAccount(state, "U1").is_null());
    }
    EXPECT_EQ(SessionSids(state, "U1").empty(), c.sessions_killed) << state["sessions"].dump();
  }
}

TEST_F(OracleStandinTest, SessionsKilledOnEveryInstanceOfACluster) {
  Standin::Reset(BaseState(
      {{"accounts", {Account("U1")}},
       {"sessions", {Session(1, 201, "U1"), Session(2, 202, "U1"), Session(2, 203, "OTHER")}}}));
  Init();
  auto pool = Pool();
  ASSERT_TRUE(pool.ok());
  // Looked up upper-cased: the lower-case name finds the sessions of U1.
  ASSERT_TRUE(DisconnectSessions(**pool, "u1", kSessionLimit).ok());
  const json state = Standin::State();
  EXPECT_TRUE(SessionSids(state, "U1").empty()) << state["sessions"].dump();
  EXPECT_EQ(SessionSids(state, "OTHER"), std::vector<int64_t>{203});
}

TEST_F(OracleStandinTest, LocalInstanceWhenTheClusterViewIsUnreadable) {
  Standin::Reset(BaseState(
      {{"accounts", {Account("U1")}},
       {"sessions", {Session(1, 201, "U1"), Session(1, 204, "U1"), Session(2, 202, "U1")}},
       {"faults", {{"unreadable_views", {"GV$SESSION"}}}}}));
  Init();
  auto pool = Pool();
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE(DisconnectSessions(**pool, "U1", kSessionLimit).ok());
  // Only the connected instance (1) is reached.
  EXPECT_EQ(SessionSids(Standin::State(), "U1"), std::vector<int64_t>{202});
}

TEST_F(OracleStandinTest, BothViewsUnreadable) {
  Standin::Reset(BaseState({{"accounts", {Account("U1")}},
                            {"sessions", {Session(1, 201, "U1")}},
                            {"faults", {{"unreadable_views", {"GV$SESSION", "V$SESSION"}}}}}));
  Init();
  base::Status st = Delete("U1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().substr(0, 36), "failed to disconnect user U1: ORA-00")
      << st.error().text();
  EXPECT_NE(st.error().text().find("ORA-00942"), std::string::npos) << st.error().text();
  const json state = Standin::State();
  EXPECT_FALSE(FindAccount(state, "U1").is_null());  // no revocation statement ran
  EXPECT_EQ(SessionSids(state, "U1"), std::vector<int64_t>{201});
}

TEST_F(OracleStandinTest, SessionLookupTakesTheNameAsItIs) {
  // A stored lower-case name is not matched by the upper-cased lookup; a quote in the name is
  // only a character of the bound value.
  Standin::Reset(BaseState(
      {{"sessions",
        {Session(1, 201, "O'BRIEN"), Session(1, 202, "lower"), Session(1, 203, "OTHER")}}}));
  Init();
  auto pool = Pool();
  ASSERT_TRUE(pool.ok());
  ASSERT_TRUE(DisconnectSessions(**pool, "o'brien", kSessionLimit).ok());
  ASSERT_TRUE(DisconnectSessions(**pool, "lower", kSessionLimit).ok());
  ASSERT_TRUE(DisconnectSessions(**pool, "X' OR '1'='1", kSessionLimit).ok());
  const json state = Standin::State();
  EXPECT_TRUE(SessionSids(state, "O'BRIEN").empty());
  EXPECT_EQ(SessionSids(state, "lower"), std::vector<int64_t>{202});
  EXPECT_EQ(SessionSids(state, "OTHER"), std::vector<int64_t>{203});
}

TEST_F(OracleStandinTest, LiveSessionOfACreatedUserIsKilled) {
  Init();
  auto user = Create({kCreate, "GRANT CONNECT TO {{name}}", "GRANT CREATE SESSION TO {{name}}"});
  ASSERT_TRUE(user.ok()) << user.error().text();
  auto session = sql::Open("oci8", *user + "/first-Pw1@" + Standin::Address());
  ASSERT_TRUE(session.ok());
  auto held = (*session)->BeginTx(kCtx);  // keeps the user's session open
  ASSERT_TRUE(held.ok()) << held.error().text();
  ASSERT_EQ(SessionSids(Standin::State(), *user).size(), 1u);

  base::Status st = Delete(*user);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_TRUE(FindAccount(Standin::State(), *user).is_null());
  EXPECT_FALSE((*held)->ExecContext(kCtx, "SELECT 1 FROM DUAL").ok());  // killed
  held->reset();
  (void)(*session)->Close();
}

TEST_F(OracleStandinTest, SmallPoolsNeverWaitForThemselves) {
  for (int limit : {1, 2, 3}) {
    SCOPED_TRACE(limit);
    Standin::Reset(BaseState({{"accounts", {Account("U1")}},
                              {"sessions", {Session(1, 201, "U1"), Session(2, 202, "U1")}}}));
    Init({{"max_open_connections", limit}});
    auto done = std::async(std::launch::async, [this] { return Delete("U1"); });
    if (done.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "DeleteUser waits for a connection it holds itself";
      std::_Exit(1);  // the stuck operation cannot be ended from here
    }
    base::Status st = done.get();
    EXPECT_TRUE(st.ok()) << st.error().text();
    const json state = Standin::State();
    EXPECT_TRUE(FindAccount(state, "U1").is_null());
    EXPECT_TRUE(SessionSids(state, "U1").empty());
  }
}

TEST_F(OracleStandinTest, RowChangesOfRevocationAreRolledBack) {
  Standin::Reset(BaseState({{"accounts", {Account("U1")}},
                            {"tables",
                             {{{"owner", "SYSTEM"},
                               {"name", "GRANTS_LOG"},
                               {"columns", {{{"name", "USERNAME"}, {"type", "VARCHAR2(30)"}}}},
                               {"rows", {{"U1"}, {"OTHER"}}},
                               {"rowids", {1, 2}}}}}}));
  Init();
  // The deletion comes after the DDL: Oracle commits before and after every DDL statement, so
  // only row changes that follow the last one are left for the rollback to undo.
  base::Status st = Delete("U1", {"DROP USER {{username}}; "
                                  "DELETE FROM SYSTEM.GRANTS_LOG WHERE USERNAME = '{{username}}'"});
  ASSERT_TRUE(st.ok()) << st.error().text();
  const json state = Standin::State();
  EXPECT_TRUE(FindAccount(state, "U1").is_null());                   // DDL is permanent as it runs
  EXPECT_EQ(state["tables"][0]["rows"], json({{"U1"}, {"OTHER"}}));  // the deletion is undone
}

TEST_F(OracleStandinTest, LostConnectionIsReplacedByTheNextOperation) {
  Init();
  ASSERT_TRUE(Create({kCreate}).ok());  // the pool now holds a connection
  json state = Standin::State();
  state["faults"] = {{"lose_connection", {{"match", "CREATE USER"}, {"times", 1}}}};
  Standin::Reset(state);
  auto lost = Create({kCreate});
  ASSERT_FALSE(lost.ok());
  EXPECT_NE(lost.error().text().find("ORA-03113"), std::string::npos) << lost.error().text();
  auto next = Create({kCreate});
  ASSERT_TRUE(next.ok()) << next.error().text();
  EXPECT_FALSE(FindAccount(Standin::State(), *next).is_null());
}

TEST_F(OracleStandinTest, FailedPingOpensANewPool) {
  Init();
  auto first = Pool();
  ASSERT_TRUE(first.ok());
  json state = Standin::State();
  state["faults"] = {{"ping_fails", true}};
  Standin::Reset(state);
  auto user = Create({kCreate});
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_TRUE((*first)->PingContext(kCtx).error().Is(sql::ErrDBClosed()));
}

TEST_F(OracleStandinTest, CancelledHostCallInterruptsTheCreation) {
  // The grant takes a while; the host gives up once the user exists, while the grant runs. The
  // grant is interrupted, and the user the CREATE made (Oracle committed it) is reported.
  Standin::Reset(
      BaseState({{"sleep_scale", 1.0},
                 {"faults", {{"slow_statements", {{{"match", "GRANT"}, {"seconds", 3600}}}}}}}));
  Init();
  auto [ctx, cancel] = base::Context::WithCancel(kCtx);
  auto done = std::async(std::launch::async, [this, c = ctx] {
    return Create({kCreate, "GRANT CREATE SESSION TO {{name}}"}, "first-Pw1", c);
  });
  for (int i = 0; i < 20000 && (Standin::State()["accounts"].empty() || !Standin::Reached("GRANT"));
       i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(Standin::State()["accounts"].empty());
  ASSERT_TRUE(Standin::Reached("GRANT"));
  cancel();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto user = done.get();
  ASSERT_FALSE(user.ok());
  EXPECT_NE(user.error().text().find("ORA-01013"), std::string::npos) << user.error().text();
  const json account = Standin::State()["accounts"][0];
  EXPECT_EQ(account["grants"], json::array());
  const std::vector<json> lines = Warnings();
  ASSERT_EQ(lines.size(), 2u) << log_->all();
  EXPECT_EQ(lines[0]["statement"], "GRANT CREATE SESSION TO {{name}}");
  EXPECT_EQ(lines[0]["position"], 2);
  EXPECT_EQ(lines[1]["@message"], "user may exist after a failed creation");
  EXPECT_EQ(lines[1]["username"], account["username"]);
  EXPECT_EQ(lines[1]["statements_run"], 1);
  EXPECT_EQ(log_->all().find("first-Pw1"), std::string::npos);
  EXPECT_EQ(log_->all().find("manager"), std::string::npos);
}

TEST_F(OracleStandinTest, DeadlineInterruptsAStatementThatRunsOn) {
  // A deadline of one second, a CREATE USER of a minute: the call returns well before, the
  // statement never took effect, and the instance serves the next call at once.
  Standin::Reset(BaseState(
      {{"sleep_scale", 1.0},
       {"faults", {{"slow_statements", {{{"match", "CREATE USER"}, {"seconds", 60}}}}}}}));
  Init();
  auto [ctx, cancel] =
      base::Context::WithDeadline(kCtx, base::Context::Clock::now() + std::chrono::seconds(1));
  auto done = std::async(std::launch::async, [this, c = ctx] {
    return Create({kCreate, "GRANT CONNECT TO {{name}}"}, "first-Pw1", c);
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto user = done.get();
  ASSERT_FALSE(user.ok());
  EXPECT_TRUE(EndedByTheClient(user.error().text())) << user.error().text();
  EXPECT_TRUE(Standin::State()["accounts"].empty());
  EXPECT_EQ(Warnings().size(), 1u) << log_->all();  // the statement; no user was left behind

  json state = Standin::State();
  state["faults"] = json::object();
  Standin::Reset(state);
  auto next = Create({kCreate});
  ASSERT_TRUE(next.ok()) << next.error().text();
}

TEST_F(OracleStandinTest, PasswordHoldingAPlaceholderIsStoredAsGiven) {
  Init();
  const std::string password = "pw{{username}}{{name}}x";
  auto user = Create({kCreate, "GRANT CREATE SESSION TO {{name}}"}, password);
  ASSERT_TRUE(user.ok()) << user.error().text();
  EXPECT_TRUE(CanLogIn(*user, password));
}

TEST_F(OracleStandinTest, SessionLookupsThatNeverAnswerEnd) {
  // The session views hang; the disconnection's calls give up at their limit although nothing
  // cancels them, and the user is left as it was.
  Standin::Reset(BaseState(
      {{"sleep_scale", 1.0},
       {"accounts", {Account("U1")}},
       {"sessions", {Session(1, 201, "U1")}},
       {"faults", {{"slow_statements", {{{"match", "SESSION WHERE"}, {"seconds", 3600}}}}}}}));
  auto db =
      MakeEngine(CallLimits{std::chrono::milliseconds(30000), std::chrono::milliseconds(200)});
  InitOf(*db);
  auto done = std::async(std::launch::async, [&] {
    auto got = db->DeleteUser(kCtx, DeleteUserRequest{"U1", {}});
    return got.ok() ? base::OkStatus() : base::Status(got.error());
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  base::Status st = done.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().text().rfind("failed to disconnect user U1: ORA-", 0), 0u)
      << st.error().text();
  EXPECT_TRUE(EndedByTheClient(st.error().text())) << st.error().text();
  const json state = Standin::State();
  EXPECT_FALSE(FindAccount(state, "U1").is_null());
  EXPECT_EQ(SessionSids(state, "U1"), std::vector<int64_t>{201});
  EXPECT_TRUE(db->Close().ok());
}

TEST_F(OracleStandinTest, AStuckInstanceDelaysNoOther) {
  // Two instances on two services; every statement on one of them hangs. Its callers, each
  // with a short deadline, keep trying (those queued behind the instance's lock give up too);
  // meanwhile the other instance creates its users.
  Standin::Reset(BaseState({{"faults", {{"stuck_services", {"STUCK"}}}}}));
  Init();
  auto stuck = MakeEngine();
  InitOf(*stuck, {{"connection_url", "{{username}}/{{password}}@" + Standin::Address("STUCK")}});
  std::atomic<bool> stop{false};
  std::atomic<int> stuck_calls{0}, stuck_successes{0};
  std::vector<std::thread> retries;
  for (int i = 0; i < 4; i++) {
    retries.emplace_back([&] {
      while (!stop) {
        auto [ctx, cancel] = base::Context::WithDeadline(
            kCtx, base::Context::Clock::now() + std::chrono::milliseconds(200));
        stuck_successes += CreateOn(*stuck, {kCreate}, "first-Pw1", ctx).ok();
        stuck_calls++;
      }
    });
  }
  const int healthy = 50;
  for (int i = 0; i < healthy; i++) {
    auto user = Create({kCreate});
    ASSERT_TRUE(user.ok()) << user.error().text();
  }
  // The stuck instance's callers are still coming back, each with its own error.
  const int seen = stuck_calls.load();
  for (int i = 0; i < 60000 && stuck_calls.load() < seen + 8; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  stop = true;
  for (auto& t : retries) t.join();
  EXPECT_GE(stuck_calls.load(), seen + 8);
  EXPECT_EQ(stuck_successes.load(), 0);
  EXPECT_EQ(Standin::State()["accounts"].size(), static_cast<size_t>(healthy));
  EXPECT_TRUE(stuck->Close().ok());
}

TEST_F(OracleStandinTest, NewConnectionStringIsUsedAtOnce) {
  Standin::Reset(BaseState({{"services", {"XE", "OTHER"}}}));
  Init();
  ASSERT_TRUE(Create({kCreate}).ok());
  // The next Initialize names a service the database does not offer: the old pool must not
  // keep answering for it.
  Init({{"connection_url", "{{username}}/{{password}}@" + Standin::Address("NOPE")}}, false);
  auto refused = Create({kCreate});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text().rfind("failed to get connection: ", 0) == 0 ||
                refused.error().text().rfind("failed to start a transaction: ", 0) == 0,
            true)
      << refused.error().text();
  EXPECT_EQ(Standin::State()["accounts"].size(), 1u);
}

}  // namespace
}  // namespace oracle
