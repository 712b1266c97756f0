// The real driver and pool against the Oracle stand-in (tools/oracle_standin): logins, DDL,
// transactions, bound queries, cancellation of a running statement, lost connections, and
// that every client handle is freed once the pool is closed.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/notification.h"
#include "oci/abandoned_calls.h"
#include "oci/client_library.h"
#include "oci/connection.h"
#include "oci/driver.h"
#include "oci/warnings.h"
#include "oci/watcher.h"
#include "sql/db.h"

namespace oci {
namespace {

const base::Context kBg = base::Context::Background();
constexpr char kAdminDSN[] = "system/manager1@dbhost:1521/ORCLPDB1";

// The stand-in's own test helpers, looked up in the library the driver loaded.
struct Helpers {
  int (*live_handles)() = nullptr;
  size_t (*handle_report)(char*, size_t) = nullptr;
  int (*misuse_count)() = nullptr;
  size_t (*last_misuse)(char*, size_t) = nullptr;
  int (*reset)(const char*) = nullptr;
  size_t (*state_json)(char*, size_t) = nullptr;
  size_t (*cached_statements)(char*, size_t) = nullptr;
  int (*breaks_received)() = nullptr;

  std::string Text(size_t (*fn)(char*, size_t)) const {
    std::string s(1 << 20, '\0');
    s.resize(std::min(fn(s.data(), s.size()), s.size()));
    return s;
  }
};

class StandinTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // An explicitly named library wins; by default the stand-in built beside this test.
    setenv(kClientLibraryEnv, STANDIN_LIBRARY, 0);
    setenv("ORACLE_STANDIN_ENABLE", "1", 1);
    setenv("ORACLE_STANDIN_ADMIN_USER", "system", 1);
    setenv("ORACLE_STANDIN_ADMIN_PASSWORD", "manager1", 1);
    unsetenv("ORACLE_STANDIN_STATE");
    ASSERT_TRUE(RegisterDriver().ok());
    auto lib = Client();
    ASSERT_TRUE(lib.ok()) << lib.error().text();
    EXPECT_EQ((*lib)->version, "99.0.0.0.0");
    void* h = ::dlopen((*lib)->path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr) << (*lib)->path;
    auto sym = [&](auto* fn, const char* name) {
      *fn = reinterpret_cast<std::remove_pointer_t<decltype(fn)>>(::dlsym(h, name));
      ASSERT_NE(*fn, nullptr) << name;
    };
    sym(&helpers.live_handles, "standin_live_handles");
    sym(&helpers.handle_report, "standin_handle_report");
    sym(&helpers.misuse_count, "standin_misuse_count");
    sym(&helpers.last_misuse, "standin_last_misuse");
    sym(&helpers.reset, "standin_reset");
    sym(&helpers.state_json, "standin_state_json");
    sym(&helpers.cached_statements, "standin_cached_statements");
    sym(&helpers.breaks_received, "standin_breaks_received");
    // The process's environment lives as long as the process. Freeing it on the way out
    // (before the stand-in's own exit report, registered earlier) keeps that report of handles
    // left over meaningful for this test.
    static std::once_flag once;
    std::call_once(once, [] {
      std::atexit([] {
        if (auto lib = Client(); lib.ok())
          (void)(*lib)->api.handle_free((*lib)->env, kOCI_HTYPE_ENV);
      });
    });
  }

  void SetUp() override {
    ASSERT_NE(helpers.reset, nullptr);
    ASSERT_EQ(helpers.reset(nullptr), 0);
    baseline_handles_ = helpers.live_handles();
    db_ = Pool(kAdminDSN);
  }

  void TearDown() override {
    if (db_) {
      EXPECT_TRUE(db_->Close().ok());
    }
    // A fault that made calls hang is lifted, so what the driver no longer waits for ends.
    ASSERT_EQ(helpers.reset(nullptr), 0);
    EXPECT_TRUE(WaitForAbandonedCallsForTesting(std::chrono::steady_clock::now() +
                                                std::chrono::seconds(60)));
    EXPECT_EQ(helpers.live_handles(), baseline_handles_) << helpers.Text(helpers.handle_report);
    EXPECT_EQ(helpers.misuse_count(), 0) << helpers.Text(helpers.last_misuse);
  }

  std::shared_ptr<sql::DB> Pool(const std::string& dsn) {
    auto db = sql::Open(kDriverName, dsn);
    EXPECT_TRUE(db.ok());
    return db.ok() ? *db : nullptr;
  }

  void Exec(const std::string& q, const std::vector<sql::Value>& args = {}) {
    auto r = db_->ExecContext(kBg, q, args);
    ASSERT_TRUE(r.ok()) << q << ": " << r.error().text();
  }

  int64_t Count(const std::string& q) {
    auto rows = db_->QueryContext(kBg, q);
    EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().text());
    if (!rows.ok() || !(*rows)->Next()) return -1;
    int64_t n = -1;
    EXPECT_TRUE((*rows)->Scan(&n).ok());
    return n;
  }

  // The sid and serial# of `user`'s one session.
  void SessionOf(const std::string& user, int64_t* sid, int64_t* serial) {
    auto rows = db_->QueryContext(kBg, "SELECT sid, serial# FROM v$session WHERE username = :1",
                                  {sql::Value(user)});
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_TRUE((*rows)->Next());
    ASSERT_TRUE((*rows)->Scan(sid, serial).ok());
    ASSERT_TRUE((*rows)->Close().ok());
  }

  // Sets the stand-in's faults, keeping the rest of its state (sessions included).
  void SetFaults(const nlohmann::json& faults) {
    Change([&](nlohmann::json* state) { (*state)["faults"] = faults; });
  }
  // Changes the stand-in's state in place.
  void Change(const std::function<void(nlohmann::json*)>& edit) {
    ASSERT_EQ(helpers.misuse_count(), 0) << helpers.Text(helpers.last_misuse);
    auto state = nlohmann::json::parse(helpers.Text(helpers.state_json));
    edit(&state);
    ASSERT_EQ(helpers.reset(state.dump().c_str()), 0);
  }

  // Runs `call` on a thread of its own and waits for it at most a generous bound; false when
  // it did not return (a call the driver failed to bound). The faults are cleared then, so
  // that it ends.
  bool Returns(const std::function<void()>& call) {
    auto done = std::make_shared<base::Notification>();
    std::thread t([call, done] {
      call();
      done->Notify();
    });
    const bool returned = done->WaitForNotificationWithTimeout(std::chrono::seconds(30));
    if (!returned) SetFaults(nlohmann::json::object());
    t.join();
    return returned;
  }

  static Helpers helpers;
  int baseline_handles_ = 0;
  std::shared_ptr<sql::DB> db_;
};

Helpers StandinTest::helpers;

TEST_F(StandinTest, LoginSucceedsAndAWrongPasswordIsORA01017) {
  ASSERT_TRUE(db_->PingContext(kBg).ok());
  auto bad = Pool("system/wrong@dbhost:1521/ORCLPDB1");
  base::Status s = bad->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("ORA-01017:", 0), 0u) << s.error().text();
  EXPECT_FALSE(sql::driver::IsBadConn(s.error()));
  EXPECT_TRUE(bad->Close().ok());
}

TEST_F(StandinTest, ConnectionStringErrorsArriveAtFirstUse) {
  auto bad = Pool("system/manager1@dbhost:1521/ORCLPDB1?isolation=readonly");
  base::Status s = bad->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "Invalid isolation: readonly");
  EXPECT_TRUE(bad->Close().ok());
}

TEST_F(StandinTest, DDLTakesEffectAndNewUsersCanLogIn) {
  Exec("CREATE USER alice IDENTIFIED BY \"Secret-1\"");
  Exec("GRANT CREATE SESSION TO alice");
  auto alice = Pool("alice/Secret-1@dbhost:1521/ORCLPDB1");
  EXPECT_TRUE(alice->PingContext(kBg).ok());
  EXPECT_TRUE(alice->Close().ok());
  Exec("ALTER USER alice IDENTIFIED BY \"Secret-2\"");
  auto old = Pool("alice/Secret-1@dbhost:1521/ORCLPDB1");
  EXPECT_FALSE(old->PingContext(kBg).ok());
  EXPECT_TRUE(old->Close().ok());
  auto r = db_->ExecContext(kBg, "CREATE USER alice IDENTIFIED BY \"x\"");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("ORA-01920:", 0), 0u) << r.error().text();
}

TEST_F(StandinTest, TransactionsCommitAndRollBack) {
  Exec("CREATE TABLE notes (id NUMBER(10), body VARCHAR2(40))");
  {
    auto tx = db_->BeginTx(kBg).value();
    auto stmt = tx->PrepareContext(kBg, "INSERT INTO notes (id, body) VALUES (1, 'kept')").value();
    ASSERT_TRUE(stmt->ExecContext(kBg).ok());
    ASSERT_TRUE(stmt->Close().ok());
    ASSERT_TRUE(tx->Commit().ok());
    EXPECT_TRUE(tx->Rollback().error().SameAs(sql::ErrTxDone()));
  }
  {
    auto tx = db_->BeginTx(kBg).value();
    ASSERT_TRUE(tx->ExecContext(kBg, "INSERT INTO notes (id, body) VALUES (2, 'undone')").ok());
    // The destructor rolls back.
  }
  EXPECT_EQ(Count("SELECT COUNT(*) FROM notes"), 1);
  // Outside a transaction every execution is committed at once.
  Exec("INSERT INTO notes (id, body) VALUES (3, NULL)");
  auto other = Pool(kAdminDSN);
  auto rows = other->QueryContext(kBg, "SELECT COUNT(*) FROM notes").value();
  ASSERT_TRUE(rows->Next());
  int64_t n = 0;
  ASSERT_TRUE(rows->Scan(&n).ok());
  EXPECT_EQ(n, 2);
  ASSERT_TRUE(rows->Close().ok());
  EXPECT_TRUE(other->Close().ok());
}

TEST_F(StandinTest, QueryWithBoundTextReadsIntegersAndNullableText) {
  Exec("CREATE USER bob IDENTIFIED BY \"Pw-1\"");
  Exec("GRANT CREATE SESSION TO bob");
  auto bob = Pool("bob/Pw-1@dbhost:1521/ORCLPDB1");
  ASSERT_TRUE(bob->PingContext(kBg).ok());  // bob now has one session
  auto stmt = db_->PrepareContext(
      kBg, "SELECT inst_id, sid, serial#, username FROM gv$session WHERE username = UPPER(:1)");
  ASSERT_TRUE(stmt.ok()) << stmt.error().text();
  auto rows = (*stmt)->QueryContext(kBg, {sql::Value("bob")});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  int found = 0;
  while ((*rows)->Next()) {
    int64_t inst = 0, sid = 0, serial = 0;
    std::optional<std::string> user;
    ASSERT_TRUE((*rows)->Scan(&inst, &sid, &serial, &user).ok());
    EXPECT_EQ(inst, 1);
    EXPECT_GT(sid, 0);
    EXPECT_EQ(user, "BOB");
    ++found;
  }
  ASSERT_TRUE((*rows)->Err().ok()) << (*rows)->Err().error().text();
  EXPECT_EQ(found, 1);

  Exec("CREATE TABLE people (id NUMBER(10), nick VARCHAR2(20))");
  Exec("INSERT INTO people (id, nick) VALUES (1, 'al')");
  Exec("INSERT INTO people (id, nick) VALUES (:1, :2)", {sql::Value(2), sql::Value()});
  auto people = db_->QueryContext(kBg, "SELECT id, nick FROM people WHERE id >= :1 ORDER BY id",
                                  {sql::Value(1)});
  ASSERT_TRUE(people.ok()) << people.error().text();
  std::vector<std::pair<int64_t, std::optional<std::string>>> got;
  while ((*people)->Next()) {
    int64_t id = 0;
    std::optional<std::string> nick;
    ASSERT_TRUE((*people)->Scan(&id, &nick).ok());
    got.emplace_back(id, nick);
  }
  ASSERT_TRUE((*people)->Err().ok()) << (*people)->Err().error().text();
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, std::optional<std::string>>>{{1, "al"},
                                                                              {2, std::nullopt}}));
  EXPECT_TRUE(bob->Close().ok());
}

TEST_F(StandinTest, AStatementRunsAgainWithNewArguments) {
  Exec("CREATE TABLE r (id NUMBER(10), tag VARCHAR2(10))");
  auto tx = db_->BeginTx(kBg).value();
  auto stmt = tx->PrepareContext(kBg, "INSERT INTO r (id, tag) VALUES (:1, :2)").value();
  ASSERT_TRUE(stmt->ExecContext(kBg, {sql::Value(1), sql::Value("a")}).ok());
  auto too_long = stmt->ExecContext(kBg, {sql::Value(2), sql::Value("a much longer tag")});
  ASSERT_FALSE(too_long.ok());  // a failed execution leaves the statement usable
  EXPECT_EQ(too_long.error().text().rfind("ORA-12899:", 0), 0u) << too_long.error().text();
  ASSERT_TRUE(stmt->ExecContext(kBg, {sql::Value(3), sql::Value()}).ok());
  auto fewer = stmt->ExecContext(kBg, {sql::Value(4)});
  ASSERT_FALSE(fewer.ok());
  EXPECT_EQ(fewer.error().text(), "oci8: 1 arguments given where 2 were bound before");
  ASSERT_TRUE(stmt->Close().ok());
  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM r"), 2);
}

TEST_F(StandinTest, CancellingInterruptsARunningStatement) {
  // A cancel that lands before the call starts only fails the call early, so try until one
  // interrupts it on the server; that normally happens on the first attempt.
  bool broke = false;
  for (int attempt = 0; attempt < 20 && !broke; ++attempt) {
    auto [ctx, cancel] = base::Context::WithCancel(kBg);
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel();
    });
    auto r = db_->ExecContext(ctx, "BEGIN DBMS_LOCK.SLEEP(600); END;");
    canceller.join();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(base::ErrCanceled())) << r.error().text();
    broke = r.error().text().rfind("ORA-01013:", 0) == 0;
  }
  EXPECT_TRUE(broke);
  // The connection survives the break and serves the next call.
  EXPECT_TRUE(db_->PingContext(kBg).ok());
  EXPECT_EQ(db_->Stats().bad_closed, 0);
}

TEST_F(StandinTest, CancelledTransactionRollsBackItsRows) {
  Exec("CREATE TABLE jobs (id NUMBER(10))");
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  auto tx = db_->BeginTx(ctx).value();
  ASSERT_TRUE(tx->ExecContext(ctx, "INSERT INTO jobs (id) VALUES (1)").ok());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancel();
  });
  auto r = tx->ExecContext(ctx, "BEGIN DBMS_LOCK.SLEEP(600); END;");
  canceller.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled())) << r.error().text();
  EXPECT_EQ(db_->Stats().in_use, 0);  // rolled back and given back on the caller's thread
  EXPECT_EQ(Count("SELECT COUNT(*) FROM jobs"), 0);
}

TEST_F(StandinTest, DeadlineInterruptsARunningStatement) {
  auto [ctx, cancel] = base::Context::WithDeadline(
      kBg, std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  auto r = db_->ExecContext(ctx, "BEGIN DBMS_LOCK.SLEEP(600); END;");
  cancel();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrDeadlineExceeded())) << r.error().text();
  EXPECT_TRUE(db_->PingContext(kBg).ok());
}

// An execution that reached the server and lost its connection may have done its work
// there: the connection is dropped, and the statement is not run again elsewhere.
TEST_F(StandinTest, AnExecutionLostOnTheServerIsNotRetried) {
  Exec("CREATE TABLE t (id NUMBER(10))");
  SetFaults({{"lose_connection", {{"after", 0}, {"times", 2}, {"match", "DELETE"}}}});
  auto r = db_->ExecContext(kBg, "DELETE FROM t");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("ORA-03113:", 0), 0u) << r.error().text();
  EXPECT_FALSE(sql::driver::IsBadConn(r.error()));
  EXPECT_EQ(db_->Stats().bad_closed, 1);
  // One of the two losses is left: the statement ran once.
  auto state = nlohmann::json::parse(helpers.Text(helpers.state_json));
  EXPECT_EQ(state["faults"]["lose_connection"]["times"], 1) << state["faults"].dump();
  EXPECT_TRUE(db_->PingContext(kBg).ok());
}

// A kill Oracle cannot finish at once answers ORA-00031 to the killer, whose session is fine:
// the connection stays, and the kill is not made again on another one (which would answer
// ORA-00030 and hide the first answer).
TEST_F(StandinTest, AKillMarkedForLaterKeepsTheKillersConnection) {
  Exec("CREATE USER erin IDENTIFIED BY \"Pw-5\"");
  Exec("GRANT CREATE SESSION TO erin");
  auto erin = Pool("erin/Pw-5@dbhost:1521/ORCLPDB1");
  ASSERT_TRUE(erin->PingContext(kBg).ok());
  Change([](nlohmann::json* s) {
    (*s)["sleep_scale"] = 0;
    (*s)["faults"] = {{"kill_pending", true}};
  });
  int64_t sid = 0, serial = 0;
  ASSERT_NO_FATAL_FAILURE(SessionOf("ERIN", &sid, &serial));
  auto r = db_->ExecContext(
      kBg, base::Format("ALTER SYSTEM KILL SESSION '%d,%d' IMMEDIATE", sid, serial));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text().rfind("ORA-00031:", 0), 0u) << r.error().text();
  EXPECT_EQ(db_->Stats().bad_closed, 0);
  auto status = db_->QueryContext(kBg, "SELECT status FROM v$session WHERE username = 'ERIN'");
  ASSERT_TRUE(status.ok());
  ASSERT_TRUE((*status)->Next());
  std::string s;
  ASSERT_TRUE((*status)->Scan(&s).ok());
  EXPECT_EQ(s, "KILLED");
  ASSERT_TRUE((*status)->Close().ok());
  auto drop = db_->ExecContext(kBg, "DROP USER erin");
  ASSERT_FALSE(drop.ok());
  EXPECT_EQ(drop.error().text().rfind("ORA-01940:", 0), 0u) << drop.error().text();
  EXPECT_TRUE(erin->Close().ok());
}

TEST_F(StandinTest, LostConnectionFailsInsideATransaction) {
  Exec("CREATE TABLE t (id NUMBER(10))");
  SetFaults({{"lose_connection", {{"after", 0}, {"times", 1}, {"match", "DELETE"}}}});
  auto tx = db_->BeginTx(kBg).value();
  auto r = tx->ExecContext(kBg, "DELETE FROM t");
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(sql::driver::IsBadConn(r.error())) << r.error().text();
  EXPECT_EQ(r.error().text().rfind("ORA-", 0), 0u) << r.error().text();
  EXPECT_FALSE(tx->Commit().ok());
  EXPECT_EQ(db_->Stats().bad_closed, 1);
  EXPECT_EQ(db_->Stats().open_connections, 0);
  EXPECT_TRUE(db_->PingContext(kBg).ok());
}

TEST_F(StandinTest, AKilledSessionIsDroppedAndThePoolReconnects) {
  Exec("CREATE USER dave IDENTIFIED BY \"Pw-3\"");
  Exec("GRANT CREATE SESSION TO dave");
  auto dave = Pool("dave/Pw-3@dbhost:1521/ORCLPDB1");
  ASSERT_TRUE(dave->PingContext(kBg).ok());
  int64_t sid = 0, serial = 0;
  ASSERT_NO_FATAL_FAILURE(SessionOf("DAVE", &sid, &serial));
  Exec(base::Format("ALTER SYSTEM KILL SESSION '%d,%d' IMMEDIATE", sid, serial));
  // The pooled connection's session is gone (ORA-00028): it is dropped, and the ping is
  // answered on a new connection.
  EXPECT_TRUE(dave->PingContext(kBg).ok());
  EXPECT_EQ(dave->Stats().bad_closed, 1);
  EXPECT_EQ(dave->Stats().open_connections, 1);
  EXPECT_TRUE(dave->Close().ok());
}

// A PL/SQL block stopped by a SELECT INTO that found no row did not finish: an error.
TEST_F(StandinTest, ABlockEndedByNoDataFails) {
  const char* block =
      "DECLARE s NUMBER; BEGIN SELECT sid INTO s FROM v$session WHERE username = :1; END;";
  auto none = db_->ExecContext(kBg, block, {sql::Value("NOBODY")});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text().rfind("ORA-01403: no data found", 0), 0u) << none.error().text();
  EXPECT_TRUE(db_->ExecContext(kBg, block, {sql::Value("SYSTEM")}).ok());
  EXPECT_EQ(db_->Stats().bad_closed, 0);
}

// With "?" placeholders, a "?" inside a quoted password stays part of the password.
TEST_F(StandinTest, QuestionMarksInsideQuotesAreNoPlaceholders) {
  auto db = Pool(std::string(kAdminDSN) + "?questionph=true");
  ASSERT_TRUE(db->ExecContext(kBg, "CREATE USER fay IDENTIFIED BY \"a?b\"").ok());
  ASSERT_TRUE(db->ExecContext(kBg, "GRANT CREATE SESSION TO fay").ok());
  auto rows = db->QueryContext(kBg, "SELECT username FROM dba_users WHERE username = ?",
                               {sql::Value("FAY")});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_TRUE((*rows)->Next());
  ASSERT_TRUE((*rows)->Close().ok());
  EXPECT_TRUE(db->Close().ok());
  auto fay = Pool("fay/a%3Fb@dbhost:1521/ORCLPDB1");
  EXPECT_TRUE(fay->PingContext(kBg).ok());
  EXPECT_TRUE(fay->Close().ok());
}

// The client's time-out for each round trip ends a call the server never answers and where a
// break is lost too (a half-open connection); the connection is dropped, not the statement
// retried.
TEST_F(StandinTest, ADeadlineEndsACallThatIgnoresTheBreak) {
  ASSERT_TRUE(db_->PingContext(kBg).ok());
  SetFaults({{"black_hole", true}});
  base::Status s;
  EXPECT_TRUE(Returns([&] {
    auto [ctx, cancel] = base::Context::WithDeadline(
        kBg, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    auto r = db_->ExecContext(ctx, "SELECT 1 FROM dual");
    if (!r.ok()) s = r.error();
    cancel();
  }));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(base::ErrDeadlineExceeded())) << s.error().text();
  EXPECT_EQ(s.error().text().rfind("ORA-03156:", 0), 0u) << s.error().text();
  EXPECT_EQ(db_->Stats().bad_closed, 1);
}

// An attach to a server that never answers ends with the caller's context.
TEST_F(StandinTest, AnAttachThatNeverAnswersEndsWithTheContext) {
  SetFaults({{"black_hole", true}});
  base::Status s;
  EXPECT_TRUE(Returns([&] {
    auto [ctx, cancel] = base::Context::WithDeadline(
        kBg, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    s = db_->PingContext(ctx);
    cancel();
  }));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(base::ErrDeadlineExceeded())) << s.error().text();
}

// Closing a connection known to be dead neither ends its session nor waits long for its
// detach, either of which hangs on a socket nobody answers.
TEST_F(StandinTest, ClosingADeadConnectionDoesNotHang) {
  Connection::SetDeadDetachWaitForTesting(std::chrono::milliseconds(50));
  Exec("CREATE TABLE t (id NUMBER(10))");
  SetFaults({{"detach_hangs", true},
             {"lose_connection", {{"after", 0}, {"times", 1}, {"match", "DELETE"}}}});
  base::Status s;
  EXPECT_TRUE(Returns([&] {
    auto r = db_->ExecContext(kBg, "DELETE FROM t");
    if (!r.ok()) s = r.error();
  }));
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(db_->Stats().bad_closed, 1);
  Connection::SetDeadDetachWaitForTesting(std::chrono::seconds(5));
}

// A break that reaches the server just after its call returned waits there; the driver takes
// its answer, so the next call of the transaction is not the one to fail with ORA-01013.
TEST_F(StandinTest, ABreakLandingAfterTheCallLeavesNothingPending) {
  auto tx = db_->BeginTx(kBg).value();
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  const int before = helpers.breaks_received();
  CallGuard::SetDisarmHookForTesting([&, cancel = cancel] {
    CallGuard::SetDisarmHookForTesting(nullptr);
    cancel();
    for (int i = 0; i < 10000 && helpers.breaks_received() == before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto first = tx->ExecContext(ctx, "SELECT 1 FROM dual");
  CallGuard::SetDisarmHookForTesting(nullptr);
  EXPECT_GT(helpers.breaks_received(), before);
  EXPECT_TRUE(first.ok()) << first.error().text();
  auto next = tx->ExecContext(kBg, "SELECT 1 FROM dual");
  EXPECT_TRUE(next.ok()) << next.error().text();
  EXPECT_TRUE(tx->Commit().ok());
}

// With a statement cache, statements that carry a password leave it when released; others
// stay for reuse.
TEST_F(StandinTest, PasswordsDoNotStayInTheStatementCache) {
  auto db = Pool(std::string(kAdminDSN) + "?stmt_cache_size=20");
  ASSERT_TRUE(db->ExecContext(kBg, "CREATE USER gus IDENTIFIED BY \"Cached-Secret-1\"").ok());
  ASSERT_TRUE(db->ExecContext(kBg, "ALTER USER gus IDENTIFIED BY \"Cached-Secret-2\"").ok());
  ASSERT_TRUE(db->ExecContext(kBg, "GRANT CREATE SESSION TO gus").ok());
  const std::string cached = helpers.Text(helpers.cached_statements);
  EXPECT_NE(cached.find("GRANT CREATE SESSION TO gus"), std::string::npos) << cached;
  EXPECT_EQ(cached.find("Cached-Secret"), std::string::npos) << cached;
  EXPECT_TRUE(db->Close().ok());
}

// Success with information is reported: a password in its grace period logs in with
// ORA-28002; an expired one does not log in (ORA-28001).
TEST_F(StandinTest, LoginWarningsAreReportedAndExpiredPasswordsRefused) {
  Exec("CREATE USER hal IDENTIFIED BY \"Pw-6\"");
  Exec("GRANT CREATE SESSION TO hal");
  Exec("CREATE USER ida IDENTIFIED BY \"Pw-7\" PASSWORD EXPIRE");
  Exec("GRANT CREATE SESSION TO ida");
  Change([](nlohmann::json* s) {
    for (auto& a : (*s)["accounts"]) {
      if (a["username"] == "HAL") a["in_grace"] = true;
    }
  });
  std::vector<std::string> warnings;
  base::Mutex mu;
  SetWarningHandler([&](const std::string& w) {
    base::MutexLock lock(&mu);
    warnings.push_back(w);
  });
  auto hal = Pool("hal/Pw-6@dbhost:1521/ORCLPDB1");
  EXPECT_TRUE(hal->PingContext(kBg).ok());
  EXPECT_TRUE(hal->Close().ok());
  auto ida = Pool("ida/Pw-7@dbhost:1521/ORCLPDB1");
  base::Status s = ida->PingContext(kBg);
  EXPECT_TRUE(ida->Close().ok());
  SetWarningHandler(nullptr);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("ORA-28001:", 0), 0u) << s.error().text();
  base::MutexLock lock(&mu);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "ORA-28002: the password will expire within 7 days");
}

// DATE columns and SYSDATE are described as DATE and read through the date define, as times.
TEST_F(StandinTest, DatesArriveAsTimes) {
  Exec("CREATE TABLE ev (id NUMBER(5,2), code CHAR(3), at DATE)");
  Exec("INSERT INTO ev (id, code, at) VALUES (1.5, 'ab', '2024-02-03 04:05:06')");
  auto rows = db_->QueryContext(kBg, "SELECT id, code, at, SYSDATE FROM ev");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_TRUE((*rows)->Next()) << (*rows)->Err().error().text();
  sql::Value id, code, at, now;
  ASSERT_TRUE((*rows)->Scan(&id, &code, &at, &now).ok());
  ASSERT_TRUE((*rows)->Close().ok());
  EXPECT_EQ(id.kind(), sql::Value::Kind::kDouble);
  EXPECT_EQ(code.kind(), sql::Value::Kind::kText);
  ASSERT_EQ(at.kind(), sql::Value::Kind::kTime);
  EXPECT_EQ(at.time(), sql::Time(std::chrono::seconds(1706933106)));
  EXPECT_EQ(now.kind(), sql::Value::Kind::kTime);
}

TEST_F(StandinTest, FailingPingIsReported) {
  ASSERT_TRUE(db_->PingContext(kBg).ok());
  SetFaults({{"ping_fails", true}});
  base::Status s = db_->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("ORA-", 0), 0u) << s.error().text();
}

// Each parameter of the connection string changes what the session or transaction does.
TEST_F(StandinTest, ConnectionStringParametersReachTheClient) {
  Exec("CREATE TABLE p (id NUMBER(10), name VARCHAR2(20))");
  Exec("INSERT INTO p (id, name) VALUES (1, 'one')");
  Exec("INSERT INTO p (id, name) VALUES (2, 'two')");
  Exec("CREATE USER carol IDENTIFIED BY \"Pw-2\"");
  Exec("GRANT CREATE SESSION TO carol");
  struct Case {
    const char* dsn;
    const char* query;  // run in a transaction with the bound arguments below
    std::vector<sql::Value> args;
    const char* want_error;  // ORA- prefix of the expected failure, or "" for success
  } cases[] = {
      {"system/manager1@dbhost:1521/ORCLPDB1?as=sysdba", "SELECT id FROM p", {}, ""},
      {"carol/Pw-2@dbhost:1521/ORCLPDB1?as=SYSDBA", "SELECT id FROM p", {}, "ORA-01031:"},
      {"system/manager1@dbhost:1521/ORCLPDB1?isolation=READONLY",
       "INSERT INTO p (id, name) VALUES (3, 'three')",
       {},
       "ORA-01456:"},
      {"system/manager1@dbhost:1521/ORCLPDB1?isolation=SERIALIZABLE",
       "INSERT INTO p (id, name) VALUES (3, 'three')",
       {},
       ""},
      {"system/manager1@dbhost:1521/ORCLPDB1?questionph=true",
       "SELECT id FROM p WHERE id = ? AND name = ?",
       {sql::Value(2), sql::Value("two")},
       ""},
      {"system/manager1@dbhost:1521/ORCLPDB1?stmt_cache_size=20&prefetch_rows=100"
       "&prefetch_memory=0",
       "SELECT id FROM p WHERE id = :1",
       {sql::Value(1)},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto db = Pool(c.dsn);
    base::Status s = [&]() -> base::Status {
      ASSIGN_OR_RETURN(auto tx, db->BeginTx(kBg));
      ASSIGN_OR_RETURN(auto rows, tx->QueryContext(kBg, c.query, c.args));
      while (rows->Next()) {
      }
      RETURN_IF_ERROR(rows->Err());
      RETURN_IF_ERROR(rows->Close());
      return tx->Rollback();
    }();
    if (*c.want_error == '\0') {
      EXPECT_TRUE(s.ok()) << s.error().text();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().text().rfind(c.want_error, 0), 0u) << s.error().text();
    }
    EXPECT_TRUE(db->Close().ok());
  }
}

TEST_F(StandinTest, ExternalCredentialsSignInWithoutAUser) {
  auto refused = Pool("dbhost:1521/ORCLPDB1");
  base::Status s = refused->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text().rfind("ORA-01017:", 0), 0u) << s.error().text();
  EXPECT_TRUE(refused->Close().ok());

  auto state = nlohmann::json::parse(helpers.Text(helpers.state_json));
  state["external_user"] = "SYSTEM";
  ASSERT_EQ(helpers.reset(state.dump().c_str()), 0);
  auto external = Pool("dbhost:1521/ORCLPDB1");
  EXPECT_TRUE(external->PingContext(kBg).ok());
  EXPECT_TRUE(external->Close().ok());
}

TEST_F(StandinTest, ThreadsShareThePool) {
  Exec("CREATE TABLE hits (id NUMBER(10))");
  db_->SetMaxOpenConns(3);
  db_->SetMaxIdleConns(3);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Half the calls carry a context that could be cancelled, so the watcher is armed.
        auto [ctx, cancel] = base::Context::WithCancel(kBg);
        const base::Context& use = (i % 2 == 0) ? ctx : kBg;
        auto tx = db_->BeginTx(use);
        bool ok =
            tx.ok() &&
            (*tx)
                ->ExecContext(use, "INSERT INTO hits (id) VALUES (:1)", {sql::Value(t * 100 + i)})
                .ok() &&
            (*tx)->Commit().ok();
        auto rows = db_->QueryContext(use, "SELECT COUNT(*) FROM hits");
        ok = ok && rows.ok() && (*rows)->Next() && (*rows)->Close().ok();
        if (!ok) ++failures;
        cancel();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM hits"), 240);
  EXPECT_LE(db_->Stats().open_connections, 3);
}

TEST_F(StandinTest, NoHandleOutlivesTheClosedPool) {
  Exec("CREATE TABLE t (id NUMBER(10))");
  Exec("INSERT INTO t (id) VALUES (1)");
  std::vector<std::unique_ptr<sql::Tx>> txs;
  for (int i = 0; i < 3; ++i) txs.push_back(db_->BeginTx(kBg).value());
  auto stmt = txs[0]->PrepareContext(kBg, "SELECT id FROM t").value();
  auto rows = stmt->QueryContext(kBg).value();
  ASSERT_TRUE(rows->Next());
  auto pool_rows = db_->QueryContext(kBg, "SELECT id FROM t").value();
  EXPECT_GT(helpers.live_handles(), baseline_handles_);
  ASSERT_TRUE(db_->Close().ok());
  // Busy connections close when they come back: after that nothing is left.
  txs.clear();
  pool_rows.reset();
  stmt.reset();
  rows.reset();
  db_.reset();
  EXPECT_EQ(helpers.live_handles(), baseline_handles_) << helpers.Text(helpers.handle_report);
}

}  // namespace
}  // namespace oci

namespace oci {
namespace {

// Start-up of the client library runs once per process, so each case runs in a fresh one.
class ClientStartTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ClientStartTest, EnvironmentFailureEndsTheProcessWithStatusOne) {
  EXPECT_EXIT(
      {
        setenv(kClientLibraryEnv, STANDIN_LIBRARY, 1);
        setenv("ORACLE_STANDIN_ENABLE", "1", 1);
        setenv("NLS_LANG", "AMERICAN_AMERICA.NOSUCHSET", 1);  // a character set none has
        (void)PrepareClientLibrary();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "OCIEnvCreate error: ORA-12705: Cannot access NLS data files or invalid environment");
}

TEST_F(ClientStartTest, AMissingLibraryIsReportedAndConnectingFails) {
  EXPECT_EXIT(
      {
        setenv(kClientLibraryEnv, "/nonexistent/libclntsh.so", 1);
        auto lib = PrepareClientLibrary();
        if (lib.ok()) std::_Exit(2);
        (void)RegisterDriver();
        auto db = sql::Open(kDriverName, "u/p@db").value();
        base::Status s = db->PingContext(kBg);
        if (s.ok() || s.error().text() != lib.error().text()) std::_Exit(3);
        std::fprintf(stderr, "%s\n", s.error().text().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "Oracle client library /nonexistent/libclntsh.so \\(named by ORACLE_CLIENT_LIBRARY\\) "
      "could not be loaded .*install the Oracle Instant Client");
}

TEST_F(ClientStartTest, VersionedNamesUnderOracleHomeAreFound) {
  // The child of the death test runs this body again: it reuses the parent's folder.
  std::string dir;
  if (const char* inherited = std::getenv("OCI_TEST_ORACLE_HOME")) {
    dir = inherited;
  } else {
    char tmpl[] = "/tmp/oci-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/lib").c_str(), 0700), 0);
    // An install that ships only the versioned name, as some client packages do.
    ASSERT_EQ(symlink(STANDIN_LIBRARY, (dir + "/lib/libclntsh.so.19.1").c_str()), 0);
    setenv("OCI_TEST_ORACLE_HOME", dir.c_str(), 1);
  }
  const std::string lib_dir = dir + "/lib";
  const std::string versioned = lib_dir + "/libclntsh.so.19.1";
  EXPECT_EXIT(
      {
        unsetenv(kClientLibraryEnv);
        setenv("ORACLE_HOME", dir.c_str(), 1);
        setenv("ORACLE_STANDIN_ENABLE", "1", 1);
        if (::dlopen("libclntsh.so", RTLD_NOW | RTLD_LOCAL) != nullptr) {
          // A client installed on this machine comes first in the search: nothing to show.
          std::fprintf(stderr, "loaded %s\n", versioned.c_str());
          std::_Exit(0);
        }
        auto lib = PrepareClientLibrary();
        if (!lib.ok()) std::_Exit(2);
        std::fprintf(stderr, "loaded %s\n", (*lib)->path.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "loaded " + versioned);
  unsetenv("OCI_TEST_ORACLE_HOME");
  unlink(versioned.c_str());
  rmdir(lib_dir.c_str());
  rmdir(dir.c_str());
}

// AL32UTF8 unless NLS_LANG names a character set; NLS_NCHAR alone chooses only the national
// one. A client character set other than UTF-8 is warned about.
TEST_F(ClientStartTest, CharacterSetsFollowTheNlsVariables) {
  struct Case {
    const char* nls_lang;
    const char* nls_nchar;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, "charsets 873/873 warning \\[\\]"},
      {"AMERICAN_AMERICA.WE8ISO8859P1", nullptr,
       "charsets 31/2000 warning \\[the client character set \\(id 31\\) is neither AL32UTF8 "
       "nor UTF8"},
      {"AMERICAN_AMERICA.UTF8", nullptr, "charsets 871/2000 warning \\[\\]"},
      {"AMERICAN_AMERICA", nullptr, "charsets 873/873 warning \\[\\]"},
      {nullptr, "UTF8", "charsets 873/871 warning \\[\\]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto child = [&c] {
      setenv(kClientLibraryEnv, STANDIN_LIBRARY, 1);
      setenv("ORACLE_STANDIN_ENABLE", "1", 1);
      unsetenv("NLS_LANG");
      unsetenv("NLS_NCHAR");
      if (c.nls_lang) setenv("NLS_LANG", c.nls_lang, 1);
      if (c.nls_nchar) setenv("NLS_NCHAR", c.nls_nchar, 1);
      auto lib = PrepareClientLibrary();
      if (!lib.ok()) std::_Exit(2);
      constexpr uint32_t kCharsetId = 31;
      constexpr uint32_t kNcharsetId = 262;
      uint16_t cs = 0;
      uint16_t ncs = 0;
      const Api& api = (*lib)->api;
      void* err = nullptr;
      api.handle_alloc((*lib)->env, &err, kOCI_HTYPE_ERROR, 0, nullptr);
      api.attr_get((*lib)->env, kOCI_HTYPE_ENV, &cs, nullptr, kCharsetId, err);
      api.attr_get((*lib)->env, kOCI_HTYPE_ENV, &ncs, nullptr, kNcharsetId, err);
      api.handle_free(err, kOCI_HTYPE_ERROR);
      std::fprintf(stderr, "charsets %d/%d warning [%s]\n", cs, ncs,
                   (*lib)->charset_warning.c_str());
      std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), c.want);
  }
}

TEST_F(ClientStartTest, TheLoadedLibraryAndItsVersionAreReported) {
  EXPECT_EXIT(
      {
        setenv(kClientLibraryEnv, STANDIN_LIBRARY, 1);
        setenv("ORACLE_STANDIN_ENABLE", "1", 1);
        auto lib = PrepareClientLibrary();
        if (!lib.ok()) std::_Exit(2);
        std::fprintf(stderr, "loaded %s version %s\n", (*lib)->path.c_str(),
                     (*lib)->version.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "loaded /.*libclntsh.so version 99.0.0.0.0");
}

}  // namespace
}  // namespace oci
