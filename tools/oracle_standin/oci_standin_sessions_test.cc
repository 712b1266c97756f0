// Tests of the stand-in's sessions, kills, faults, interruption, misuse detection and file
// mode, through its C interface.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/notification.h"
#include "tools/oracle_standin/oci_standin.h"
#include "tools/oracle_standin/standin_fixture.h"

namespace oracle_standin {
namespace {

using nlohmann::json;

// The engine's built-in session-kill block, byte for byte, with the user filled in.
std::string KillBlock(const std::string& user) {
  std::string block =
      "begin\n"
      "\t\t  for x in ( select inst_id, sid, serial# from gv$session where "
      "username='{{username}}' )\n"
      "\t\t  loop\n"
      "\t\t   execute immediate ( 'alter system kill session '''|| x.Sid || ',' || x.Serial# "
      "|| '@' || x.inst_id || ''' immediate' );\n"
      "\t\t  end loop;\n"
      "\t\t  dbms_lock.sleep(1);\n"
      "\t\tend;";
  // Guards the template against a changed tab or quote. It is counted before the name goes in,
  // since the length then depends on the user.
  EXPECT_EQ(block.size(), 276u);
  // 12 is the length of the placeholder: eight letters and four braces.
  block.replace(block.find("{{username}}"), 12, user);
  return block;
}

// Merges top-level keys only: an "accounts" list in `extra` replaces the one in kTestState and is
// not added to it.
json StateWith(const std::string& extra) {
  json state = json::parse(kTestState);
  json more = json::parse(extra);
  for (auto it = more.begin(); it != more.end(); ++it) state[it.key()] = it.value();
  return state;
}

// Adds helpers for loading a state, listing sessions and reading the connection status to the
// shared fixture.
class SessionsTest : public StandinTest {
 protected:
  // Replaces the whole database, so the tests call it before connecting a client. A failed
  // ASSERT_EQ leaves only this helper, and the calling test runs on.
  void Load(const std::string& extra) {
    ASSERT_EQ(standin_reset(StateWith(extra).dump().c_str()), 0);
  }

  // The columns depend on the view: gv$session rows start with inst_id, so sid is at index 1 there
  // and at index 0 in v$session. The user is bound, not pasted into the text, and upper-cased by
  // the query.
  Rows Sessions(StandinClient& c, const std::string& view, const std::string& user) {
    Rows rows;
    std::string cols = view == "gv$session" ? "inst_id, sid, serial#" : "sid, serial#";
    EXPECT_EQ(c.Query("SELECT " + cols + ", username FROM " + view +
                          " WHERE username = UPPER(:1) ORDER BY sid",
                      {user}, &rows),
              kSuccess)
        << c.ErrorText();
    return rows;
  }

  static uint32_t Status(StandinClient& c) {
    // The start value 99 remains if OCIAttrGet writes nothing, so a failed read does not look like
    // a real status.
    uint32_t status = 99;
    OCIAttrGet(c.srv, kHtypeServer, &status, nullptr, kAttrServerStatus, c.err);
    return status;
  }
};

// Session rows written straight into the state, with no client behind them: ALICE on instances 1
// and 2, OTHER on instance 2.
constexpr char kClusterSessions[] = R"({"sessions": [
  {"inst_id": 1, "sid": 11, "serial#": 101, "username": "ALICE"},
  {"inst_id": 2, "sid": 12, "serial#": 102, "username": "ALICE"},
  {"inst_id": 2, "sid": 13, "serial#": 103, "username": "OTHER"}]})";

TEST_F(SessionsTest, ViewsListSessionsPerInstance) {
  Load(kClusterSessions);
  StandinClient admin;
  Admin(&admin);
  StandinClient alice;
  // This login adds a third ALICE session to the two in the state.
  ASSERT_EQ(alice.Connect("alice", "alice-pw"), kSuccess);
  Rows cluster = Sessions(admin, "gv$session", "alice");
  ASSERT_EQ(cluster.size(), 3u);
  EXPECT_EQ(cluster[0], (std::vector<Cell>{"1", "11", "101", "ALICE"}));
  EXPECT_EQ(cluster[1], (std::vector<Cell>{"2", "12", "102", "ALICE"}));
  // Only the name is compared, as the sid and serial# are given out at login.
  EXPECT_EQ(cluster[2][3], Cell("ALICE"));  // the live login
  Rows local = Sessions(admin, "v$session", "alice");
  ASSERT_EQ(local.size(), 2u);  // instance 1 only
  EXPECT_EQ(local[0], (std::vector<Cell>{"11", "101", "ALICE"}));
  // A name with a quote is looked up as that name and finds nothing.
  EXPECT_TRUE(Sessions(admin, "gv$session", "alice' OR '1'='1").empty());
  // Other users may not read the dictionary.
  Rows rows;
  EXPECT_EQ(alice.Query("SELECT sid FROM gv$session", {}, &rows), kError);
  // ORA-00942 says the table or view does not exist, so the refusal does not reveal the view.
  EXPECT_EQ(alice.ErrorCode(), 942);
}

TEST_F(SessionsTest, KillSessionClusterAndLocalForms) {
  Load(kClusterSessions);
  StandinClient admin;
  Admin(&admin);
  // The cases run in order against one state: '11,101' is killed in the sixth, which is why the
  // same session is unknown in the seventh.
  struct Case {
    const char* sql;
    int code;  // 0: success
  } cases[] = {
      {"ALTER SYSTEM KILL SESSION '12,102' IMMEDIATE", 30},     // on instance 2, not local
      {"ALTER SYSTEM KILL SESSION '12,999,@2' IMMEDIATE", 30},  // wrong serial#
      {"ALTER SYSTEM KILL SESSION '12,102,@1' IMMEDIATE", 30},  // wrong instance
      {"ALTER SYSTEM KILL SESSION 'twelve' IMMEDIATE", 26},
      {"ALTER SYSTEM KILL SESSION '12,102,@2' IMMEDIATE", 0},
      {"ALTER SYSTEM KILL SESSION '11,101'", 0},
      {"ALTER SYSTEM KILL SESSION '11,101' IMMEDIATE", 30},  // already gone
  };
  for (const auto& tc : cases) {
    int32_t rc = admin.Exec(tc.sql);
    if (tc.code == 0) {
      EXPECT_EQ(rc, kSuccess) << tc.sql << ": " << admin.ErrorText();
    } else {
      EXPECT_EQ(rc, kError) << tc.sql;
      EXPECT_EQ(admin.ErrorCode(), tc.code) << tc.sql;
    }
  }
  EXPECT_TRUE(Sessions(admin, "gv$session", "ALICE").empty());
  // The refused kills and those aimed at ALICE must leave the other user's session on instance 2
  // alone.
  EXPECT_EQ(Sessions(admin, "gv$session", "OTHER").size(), 1u);
  Rows own = Sessions(admin, "v$session", "SYSTEM");
  ASSERT_EQ(own.size(), 1u);
  // These rows come from v$session, so index 0 is the sid and index 1 the serial#. A session may
  // not kill itself.
  EXPECT_EQ(admin.Exec("ALTER SYSTEM KILL SESSION '" + *own[0][0] + "," + *own[0][1] + "'"),
            kError);
  EXPECT_EQ(admin.ErrorCode(), 27);
}

TEST_F(SessionsTest, TheKillBlockEndsEverySessionOfTheUser) {
  Load(kClusterSessions);
  StandinClient admin;
  Admin(&admin);
  StandinClient alice1, alice2;
  ASSERT_EQ(alice1.Connect("alice", "alice-pw"), kSuccess);
  ASSERT_EQ(alice2.Connect("alice", "alice-pw"), kSuccess);
  // Two rows from the state and two live logins.
  ASSERT_EQ(Sessions(admin, "gv$session", "ALICE").size(), 4u);
  ASSERT_EQ(admin.Exec(KillBlock("ALICE")), kSuccess) << admin.ErrorText();
  EXPECT_TRUE(Sessions(admin, "gv$session", "ALICE").empty());
  EXPECT_EQ(Sessions(admin, "gv$session", "OTHER").size(), 1u);
  // The victims learn on their next call, then their connections are gone.
  EXPECT_EQ(alice1.Exec("SELECT 1 FROM dual"), kError);
  EXPECT_EQ(alice1.ErrorCode(), 28);
  EXPECT_EQ(Status(alice1), kServerNotConnected);
  EXPECT_EQ(alice1.Exec("SELECT 1 FROM dual"), kError);
  EXPECT_EQ(alice1.ErrorCode(), 3114);
  // The second victim finds out through a ping, which has to report the kill just as a statement
  // does.
  EXPECT_EQ(OCIPing(alice2.svc, alice2.err, 0), kError);
  EXPECT_EQ(alice2.ErrorCode(), 28);
  // Now the user can be dropped; with sessions left it could not.
  EXPECT_EQ(admin.Exec("DROP USER alice"), kSuccess) << admin.ErrorText();
}

TEST_F(SessionsTest, UnreadableViewsAreMissing) {
  Load(R"({"faults": {"unreadable_views": ["gv$session"]}})");
  StandinClient admin;
  Admin(&admin);
  Rows rows;
  EXPECT_EQ(admin.Query("SELECT sid FROM gv$session", {}, &rows), kError);
  EXPECT_EQ(admin.ErrorCode(), 942);
  // Only the listed view is missing; v$session still answers, with the administrator's own session
  // as its one row.
  EXPECT_EQ(admin.Query("SELECT sid FROM v$session", {}, &rows), kSuccess);
  EXPECT_EQ(rows.size(), 1u);
}

TEST_F(SessionsTest, FailingPingsLoseTheConnection) {
  Load(R"({"faults": {"ping_fails": true}})");
  StandinClient c;
  Admin(&c);
  // Logging in does not ping, so the fault has not struck yet.
  EXPECT_EQ(Status(c), kServerNormal);
  EXPECT_EQ(OCIPing(c.svc, c.err, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 3113);
  EXPECT_EQ(Status(c), kServerNotConnected);
  EXPECT_EQ(c.Exec("SELECT 1 FROM dual"), kError);
  EXPECT_EQ(c.ErrorCode(), 3114);
  // A fresh connection is needed: the first is already lost and would answer ORA-03114 without
  // trying the ping.
  StandinClient other;
  Admin(&other);
  unsigned char buf[128];
  EXPECT_EQ(OCIServerVersion(other.svc, other.err, buf, sizeof(buf), kHtypeSvcCtx), kError);
  EXPECT_EQ(other.ErrorCode(), 3113);
}

TEST_F(SessionsTest, AConnectionLostMidCallStaysDead) {
  // "after": 1 lets one matching statement through. CREATE TABLE does not match, the first INSERT
  // passes, and the second loses the connection.
  Load(R"({"faults": {"lose_connection": {"after": 1, "match": "insert"}}})");
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE lost (id NUMBER)");
  ExecAdmin(c, "INSERT INTO lost VALUES (1)");
  EXPECT_EQ(c.Exec("INSERT INTO lost VALUES (2)"), kError);
  EXPECT_EQ(c.ErrorCode(), 3113);
  EXPECT_EQ(c.Exec("SELECT 1 FROM dual"), kError);
  EXPECT_EQ(c.ErrorCode(), 3114);
  EXPECT_EQ(Status(c), kServerNotConnected);
  // The server rolled the lost connection's transaction back; the fault is spent.
  StandinClient other;
  Admin(&other);
  ExecAdmin(other, "INSERT INTO lost VALUES (3)");
  Rows rows;
  ASSERT_EQ(other.Query("SELECT id FROM lost", {}, &rows), kSuccess);
  // Row 1 was rolled back with the lost connection and row 2 was never stored, which leaves 3.
  EXPECT_EQ(rows, (Rows{{"3"}}));
}

// Runs `sql` on `c` in a thread; meanwhile runs `meanwhile`, then breaks the statement from
// this thread until it returns. The Oracle error number of the statement, 0 on success.
int BreakWhileRunning(
    StandinClient& c, const std::string& sql, const std::function<void()>& meanwhile = [] {}) {
  base::Notification done;
  // Needs no lock: the runner writes it before it ends, and it is read only after the join.
  int code = 0;
  // The runner alone uses the client's own error handle until it is joined.
  std::thread runner([&] {
    if (c.Exec(sql) != kSuccess) code = c.ErrorCode();
    done.Notify();
  });
  meanwhile();
  void* break_err = nullptr;  // OCIBreak takes an error handle the busy thread is not using
  OCIHandleAlloc(c.env, &break_err, kHtypeError, 0, nullptr);
  // A break that comes before the statement starts waiting finds no call to interrupt: repeat
  // it until the statement has returned.
  while (!done.HasBeenNotified()) {
    EXPECT_EQ(OCIBreak(c.svc, break_err), kSuccess);
    // Waits at most 5 ms between breaks, and less when the statement returns sooner.
    done.WaitForNotificationWithTimeout(std::chrono::milliseconds(5));
  }
  // The runner holds references to this function's locals, so it must end before they go.
  runner.join();
  OCIHandleFree(break_err, kHtypeError);
  return code;
}

TEST_F(SessionsTest, BreakInterruptsSlowStatements) {
  // With sleep_scale 1 the sleeps last their real time, so the 3600 seconds can only end early
  // through a break.
  Load(R"({"sleep_scale": 1, "faults": {"slow_statements": [{"match": "slow_marker",
          "seconds": 3600}]}})");
  StandinClient c;
  Admin(&c);
  StandinClient other;
  Admin(&other);
  // Another session works while the slow one sleeps: nothing holds a lock meanwhile.
  auto meanwhile = [&] { ExecAdmin(other, "CREATE USER parallel_user IDENTIFIED BY pw"); };
  // ORA-01013 is the error of a call cancelled by the user.
  EXPECT_EQ(BreakWhileRunning(c, "SELECT 'slow_marker' FROM dual", meanwhile), 1013);
  EXPECT_EQ(BreakWhileRunning(c, "BEGIN DBMS_SESSION.SLEEP(3600); END;"), 1013);
  EXPECT_EQ(BreakWhileRunning(c, "begin dbms_lock.sleep(3600); end;"), 1013);
  // The interrupted connection stays usable.
  EXPECT_EQ(c.Exec("SELECT 1 FROM dual"), kSuccess) << c.ErrorText();
}

TEST_F(SessionsTest, StuckServicesHangOnlyTheirStatements) {
  // sleep_scale 0 would make every sleep instant; a stuck service waits all the same.
  Load(R"({"sleep_scale": 0, "faults": {"stuck_services": ["stuck"]}})");
  StandinClient stuck;
  // The state names the service in lower case and the connect string in upper case; they still
  // match.
  ASSERT_EQ(stuck.Connect("system", "manager", "dbhost:1521/STUCK"), kSuccess) << stuck.ErrorText();
  // Login and ping work on a stuck service, so a client cannot tell before its first statement.
  ASSERT_EQ(OCIPing(stuck.svc, stuck.err, 0), kSuccess) << stuck.ErrorText();
  StandinClient healthy;
  Admin(&healthy);
  auto meanwhile = [&] { ExecAdmin(healthy, "CREATE USER beside_the_stuck IDENTIFIED BY pw"); };
  EXPECT_EQ(BreakWhileRunning(stuck, "SELECT 1 FROM dual", meanwhile), 1013);
  // A cancelled statement must leave nothing behind; the state read below has to lack this user.
  EXPECT_EQ(BreakWhileRunning(stuck, "CREATE USER never_made IDENTIFIED BY pw"), 1013);
  uint32_t ms = 20;
  ASSERT_EQ(OCIAttrSet(stuck.svc, kHtypeSvcCtx, &ms, sizeof(ms), kAttrCallTimeout, stuck.err),
            kSuccess);
  // With no break coming, only the 20 ms time-out can end this wait, and it gives ORA-03156 where
  // a break gives 1013.
  EXPECT_EQ(stuck.Exec("SELECT 1 FROM dual"), kError);
  EXPECT_EQ(stuck.ErrorCode(), 3156);
  // The time-out is still set, but a commit is not a statement and does not hang.
  EXPECT_EQ(OCITransCommit(stuck.svc, stuck.err, 0), kSuccess) << stuck.ErrorText();

  char buf[1 << 16];
  // The length must stay below the buffer's 65536 bytes, or the text would be cut and fail to
  // parse.
  ASSERT_LT(standin_state_json(buf, sizeof(buf)), sizeof(buf));
  const json state = json::parse(buf);
  EXPECT_EQ(state["faults"]["stuck_services"], json({"stuck"}));
  std::vector<std::string> users;
  for (const json& a : state["accounts"]) users.push_back(a["username"]);
  EXPECT_EQ(std::count(users.begin(), users.end(), "BESIDE_THE_STUCK"), 1);
  EXPECT_EQ(std::count(users.begin(), users.end(), "NEVER_MADE"), 0);
  // The list must be an array; a bare string is refused as malformed.
  EXPECT_NE(standin_reset(StateWith(R"({"faults": {"stuck_services": "stuck"}})").dump().c_str()),
            0);
  // Without a state document the list comes from the environment.
  ::setenv("ORACLE_STANDIN_STUCK_SERVICES", "ONE,two", 1);
  // The variable is read during the reset, so it can be removed right after.
  ASSERT_EQ(standin_reset(nullptr), 0);
  ::unsetenv("ORACLE_STANDIN_STUCK_SERVICES");
  ASSERT_LT(standin_state_json(buf, sizeof(buf)), sizeof(buf));
  // The names keep their order and their case.
  EXPECT_EQ(json::parse(buf)["faults"]["stuck_services"], json({"ONE", "two"}));
}

TEST_F(SessionsTest, CallTimeoutEndsASleep) {
  Load(R"({"sleep_scale": 1})");
  StandinClient c;
  Admin(&c);
  uint32_t ms = 20;
  ASSERT_EQ(OCIAttrSet(c.svc, kHtypeSvcCtx, &ms, sizeof(ms), kAttrCallTimeout, c.err), kSuccess);
  // The sleep asks for an hour, and the 20 ms set on the service context cuts it short.
  EXPECT_EQ(c.Exec("BEGIN DBMS_LOCK.SLEEP(3600); END;"), kError);
  EXPECT_EQ(c.ErrorCode(), 3156);
}

TEST_F(SessionsTest, ServerCallsWaitTheRoundTrip) {
  Load(R"({"sleep_scale": 1, "round_trip_ms": 30})");
  StandinClient c;
  Admin(&c);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  ASSERT_EQ(c.Exec("SELECT 1 FROM dual"), kSuccess) << c.ErrorText();
  ASSERT_EQ(OCITransCommit(c.svc, c.err, 0), kSuccess);
  // One round trip for the statement and one for the commit, 30 ms each, make at least 60. There
  // is no upper bound, as a busy machine may take longer.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(60));

  // A call's time-out bounds each round trip on the service context, a commit's too; the
  // connection stays usable, and without the time-out the commit waits and succeeds.
  uint32_t ms = 10;
  // 10 ms is shorter than the 30 ms round trip, so every call that makes one must time out.
  ASSERT_EQ(OCIAttrSet(c.svc, kHtypeSvcCtx, &ms, sizeof(ms), kAttrCallTimeout, c.err), kSuccess);
  EXPECT_EQ(c.Exec("SELECT 1 FROM dual"), kError);
  EXPECT_EQ(c.ErrorCode(), 3156);
  EXPECT_EQ(OCITransCommit(c.svc, c.err, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 3156);
  // Zero switches the time-out off.
  ms = 0;
  ASSERT_EQ(OCIAttrSet(c.svc, kHtypeSvcCtx, &ms, sizeof(ms), kAttrCallTimeout, c.err), kSuccess);
  EXPECT_EQ(OCITransCommit(c.svc, c.err, 0), kSuccess) << c.ErrorText();

  for (const char* bad : {R"({"round_trip_ms": -1})", R"({"round_trip_ms": "fast"})"}) {
    EXPECT_NE(standin_reset(StateWith(bad).dump().c_str()), 0) << bad;
  }
}

TEST_F(SessionsTest, ConnectStrings) {
  Load(R"({"services": ["ORCLPDB1", "SALES"]})");
  // Code 0 means the connection succeeds. ORA-12514 is a well-formed address with an unknown
  // service; ORA-12154 is a text that cannot be read or an alias that is not known.
  struct Case {
    const char* dsn;
    int code;
  } cases[] = {
      {"dbhost:1521/ORCLPDB1", 0},
      {"//dbhost/orclpdb1", 0},
      {"tcps://db1,db2:2484/sales?connect_timeout=5", 0},
      {"[2001:db8::1]:1521/SALES:dedicated/inst1", 0},
      {"SALES", 0},
      {"(DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=h)(PORT=1521))"
       "(CONNECT_DATA=(SERVICE_NAME=sales)))",
       0},
      {"dbhost:1521/OTHER", 12514},
      {"UNKNOWN_ALIAS", 12154},
      {"dbhost:port/ORCLPDB1", 12154},
      {"(DESCRIPTION=(ADDRESS=(HOST=h)", 12154},
      {"dbhost/ORCLPDB1:bogus", 12154},
  };
  for (const auto& tc : cases) {
    // A new client for each case, so that a refused attach cannot affect the next one.
    StandinClient c;
    int32_t rc = c.Connect("system", "manager", tc.dsn);
    if (tc.code == 0) {
      EXPECT_EQ(rc, kSuccess) << tc.dsn << ": " << c.ErrorText();
    } else {
      EXPECT_EQ(rc, kError) << tc.dsn;
      EXPECT_EQ(c.ErrorCode(), tc.code) << tc.dsn;
    }
  }
}

TEST_F(SessionsTest, MisuseIsReported) {
  StandinClient c;
  Admin(&c);
  // The checks below use the difference from this count, so earlier notes do not matter.
  int before = standin_misuse_count();
  uint32_t rows = 10;
  // Wrong handle type, NULL handle, freed handle.
  EXPECT_EQ(OCIAttrSet(c.svc, kHtypeServer, &rows, 0, kAttrSendTimeout, c.err), kInvalidHandle);
  EXPECT_EQ(OCIPing(nullptr, c.err, 0), kInvalidHandle);
  void* err2 = nullptr;
  ASSERT_EQ(OCIHandleAlloc(c.env, &err2, kHtypeError, 0, nullptr), kSuccess);
  // The connected client holds five handles and err2 is the sixth.
  EXPECT_EQ(standin_live_handles(), 6);
  ASSERT_EQ(OCIHandleFree(err2, kHtypeError), kSuccess);
  EXPECT_EQ(OCIPing(c.svc, err2, 0), kInvalidHandle);
  // Statements from OCIStmtPrepare2 are released, not freed; and only once.
  void* stmt = nullptr;
  ASSERT_EQ(c.Prepare("SELECT 1 FROM dual", &stmt), kSuccess);
  EXPECT_EQ(OCIHandleFree(stmt, kHtypeStmt), kInvalidHandle);
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, 0), kSuccess);
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, 0), kInvalidHandle);
  // The error record type must match the handle.
  int32_t code = 0;
  EXPECT_EQ(OCIErrorGet(c.err, 1, nullptr, &code, nullptr, 0, kHtypeEnv), kInvalidHandle);
  // Wrong type, null handle, freed error handle, statement freed by OCIHandleFree, second release,
  // and error record of the wrong type: six in all.
  EXPECT_EQ(standin_misuse_count() - before, 6);
  char note[256];
  standin_last_misuse(note, sizeof(note));
  // The last misuse asked for an environment's record, so the note has to name that type.
  EXPECT_NE(std::string(note).find("environment"), std::string::npos) << note;

  // Wrong sizes are refused with an Oracle error.
  ASSERT_EQ(c.Prepare("SELECT 1 FROM dual", &stmt), kSuccess);
  // The attribute is a 32-bit number, so a size of 2 is refused and not read in part.
  EXPECT_EQ(OCIAttrSet(stmt, kHtypeStmt, &rows, 2, kAttrPrefetchRows, c.err), kError);
  EXPECT_EQ(c.ErrorCode(), 24328);
  EXPECT_EQ(OCIAttrSet(stmt, kHtypeStmt, &rows, sizeof(rows), kAttrPrefetchRows, c.err), kSuccess);
  // The size is right here, but a statement handle has no user name attribute.
  EXPECT_EQ(OCIAttrSet(stmt, kHtypeStmt, &rows, sizeof(rows), kAttrUsername, c.err), kError);
  EXPECT_EQ(c.ErrorCode(), 24315);
  // Zero iterations is valid for a query: it runs without fetching a row.
  EXPECT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess);
  // This refusal leaves the statement unreleased, which is why the plain release below succeeds.
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, kStrlsCacheDelete), kError);
  EXPECT_EQ(c.ErrorCode(), 24300);
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, 0), kSuccess);
  ASSERT_EQ(c.Prepare("INSERT INTO nowhere VALUES (1)", &stmt), kSuccess);
  // An INSERT needs at least one iteration. That is checked before the table is looked up, as the
  // missing table would give another error.
  EXPECT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 24333);
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, 0), kSuccess);
  ASSERT_EQ(standin_reset(kTestState), 0);  // clears the misuse notes for TearDown
}

TEST_F(SessionsTest, HandlesNeverFreedAreCounted) {
  void* env = nullptr;
  ASSERT_EQ(OCIEnvNlsCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 873, 873),
            kSuccess);
  void* err = nullptr;
  void* srv = nullptr;
  OCIHandleAlloc(env, &err, kHtypeError, 0, nullptr);
  OCIHandleAlloc(env, &srv, kHtypeServer, 0, nullptr);
  // The environment counts as well as its two children.
  EXPECT_EQ(standin_live_handles(), 3);
  char report[256];
  standin_handle_report(report, sizeof(report));
  EXPECT_EQ(std::string(report), "1 environment, 1 error, 1 server");
  // Freeing the environment frees its children with it; they are gone, not leaked.
  ASSERT_EQ(OCIHandleFree(env, kHtypeEnv), kSuccess);
  EXPECT_EQ(standin_live_handles(), 0);
  EXPECT_EQ(standin_misuse_count(), 0);
  // `err` went with its environment, so freeing it again is a misuse even though this test never
  // freed it itself.
  EXPECT_EQ(OCIHandleFree(err, kHtypeError), kInvalidHandle);  // a freed handle
  EXPECT_EQ(standin_misuse_count(), 1);
  ASSERT_EQ(standin_reset(kTestState), 0);  // clears the misuse note, for the tests that follow
}

// ---------------------------------------------------------------------------------------------
// File mode.

class FileStateTest : public SessionsTest {
 protected:
  void SetUp() override {
    SessionsTest::SetUp();
    // The process id keeps test processes that run at the same time off each other's file.
    path_ = ::testing::TempDir() + "standin-state-" + std::to_string(getpid()) + ".json";
    // A file left by an earlier process with the same id would otherwise be loaded as the state.
    std::remove(path_.c_str());
    setenv("ORACLE_STANDIN_STATE", path_.c_str(), 1);
  }
  void TearDown() override {
    // Unset before the base TearDown, so that it no longer works on the file.
    unsetenv("ORACLE_STANDIN_STATE");
    std::remove(path_.c_str());
    std::remove((path_ + ".lock").c_str());
    SessionsTest::TearDown();
  }
  // Writes a side file and renames it over the real one. The rename replaces the file in one step,
  // so a reader sees the old document or the new one and never half of one.
  void Write(const json& state) {
    std::ofstream out(path_ + ".new");
    out << state.dump();
    // Closing flushes the text; renaming before that could publish an incomplete file.
    out.close();
    std::rename((path_ + ".new").c_str(), path_.c_str());
  }
  json Read() {
    std::ifstream in(path_);
    std::stringstream buf;
    buf << in.rdbuf();
    return json::parse(buf.str());
  }
  std::vector<std::string> SessionUsers() {
    std::vector<std::string> users;
    // Kept in a variable because a loop directly over Read()["sessions"] would refer into a
    // temporary that is already destroyed.
    json state = Read();
    for (const auto& s : state["sessions"]) users.push_back(s["username"]);
    return users;
  }
  std::string path_;
};

TEST_F(FileStateTest, TwoEnvironmentsShareTheFile) {
  Write(StateWith(R"({"accounts": [{"username": "BOB", "password": "bob-pw",
                                    "grants": ["CONNECT"]}]})"));
  StandinClient bob;
  ASSERT_EQ(bob.Connect("bob", "bob-pw"), kSuccess) << bob.ErrorText();
  json state = Read();
  EXPECT_EQ(SessionUsers(), std::vector<std::string>{"BOB"}) << state.dump();
  // The row of a live login carries the process id of its owner.
  EXPECT_EQ(state["sessions"][0]["pid"], getpid());
  // Passwords are kept as verifiers only.
  EXPECT_EQ(state.dump().find("bob-pw"), std::string::npos);
  // rfind with position 0 tests for a prefix: the result is 0 only if the text starts with
  // "sha256:".
  EXPECT_EQ(state["accounts"][0]["password_hash"].get<std::string>().rfind("sha256:", 0), 0u);

  StandinClient admin;  // a second environment, reading the same file
  Admin(&admin);
  Rows rows = Sessions(admin, "gv$session", "bob");
  ASSERT_EQ(rows.size(), 1u);
  // Rows of gv$session hold inst_id, sid and serial#, so indexes 1, 2 and 0 fill the
  // sid,serial#,@instance form.
  ASSERT_EQ(admin.Exec("ALTER SYSTEM KILL SESSION '" + *rows[0][1] + "," + *rows[0][2] + ",@" +
                       *rows[0][0] + "' IMMEDIATE"),
            kSuccess)
      << admin.ErrorText();
  EXPECT_EQ(SessionUsers(), std::vector<std::string>{"SYSTEM"});
  EXPECT_EQ(bob.Exec("SELECT 1 FROM dual"), kError);
  // Bob's environment did not do the kill; it learns of it through the shared file.
  EXPECT_EQ(bob.ErrorCode(), 28);

  // A change made by hand while both run is seen by the next call.
  json edited = Read();
  // This row has no "pid", as no process owns it.
  edited["sessions"].push_back({{"inst_id", 1}, {"sid", 5}, {"serial#", 9}, {"username", "BOB"}});
  edited["faults"] = {{"unreadable_views", {"v$session"}}};
  Write(edited);
  EXPECT_EQ(Sessions(admin, "gv$session", "bob").size(), 1u);
  EXPECT_EQ(admin.Query("SELECT sid FROM v$session", {}, &rows), kError);
  EXPECT_EQ(admin.ErrorCode(), 942);

  ExecAdmin(admin, "CREATE USER carol IDENTIFIED BY \"c-pw\"");
  ExecAdmin(admin, "GRANT CREATE SESSION TO carol");
  // Closing the administrator takes the SYSTEM session out of the file, so the last check sees
  // only what is left.
  admin.Close();
  StandinClient carol;
  EXPECT_EQ(carol.Connect("carol", "c-pw"), kSuccess) << carol.ErrorText();
  carol.Close();
  EXPECT_EQ(SessionUsers(), std::vector<std::string>{"BOB"});  // the hand-written row stays
}

extern "C" char** environ;

// The plugin and a demo tool are two processes sharing the file: the tool's session shows in
// this process's views, and killing it here ends the tool.
TEST_F(FileStateTest, AnotherProcessSessionCanBeKilled) {
  Write(StateWith(R"({"accounts": [{"username": "DEMO", "password": "demo-pw",
                                    "grants": ["CONNECT"]}]})"));
  // posix_spawn needs the argument list to end with a null pointer.
  const char* argv[] = {STANDIN_CTL_PATH, "login", "demo", "demo-pw", nullptr};
  pid_t child = 0;
  // Passing `environ` hands the child ORACLE_STANDIN_STATE as set in SetUp, which makes it open
  // the same file.
  ASSERT_EQ(
      posix_spawn(&child, STANDIN_CTL_PATH, nullptr, nullptr, const_cast<char**>(argv), environ),
      0);
  StandinClient admin;
  Admin(&admin);
  Rows rows;
  for (int i = 0; i < 3000 && rows.empty(); ++i) {  // up to 30 s for the tool to log in
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rows = Sessions(admin, "gv$session", "demo");
  }
  ASSERT_EQ(rows.size(), 1u);
  // The administrator's session here and the tool's.
  EXPECT_EQ(Read()["sessions"].size(), 2u);
  ASSERT_EQ(admin.Exec("ALTER SYSTEM KILL SESSION '" + *rows[0][1] + "," + *rows[0][2] + "'"),
            kSuccess)
      << admin.ErrorText();
  int status = 0;
  // Blocks until the tool ends, so a kill that does not reach it would hang the test here.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Exit status 0 shows that the tool ended by itself and was not stopped by a signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(SessionUsers(), std::vector<std::string>{"SYSTEM"});
}

TEST_F(FileStateTest, AMalformedFileIsReported) {
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // client connects.
  std::ofstream(path_) << "{ not json";
  StandinClient c;
  EXPECT_EQ(c.Connect("system", "manager"), kError);
  EXPECT_EQ(c.ErrorCode(), 600);
  EXPECT_NE(c.ErrorText().find("not valid JSON"), std::string::npos) << c.ErrorText();
}

// ---------------------------------------------------------------------------------------------
// Parallel connections.

TEST_F(SessionsTest, ParallelConnectionsKeepEveryChange) {
  StandinClient setup;
  Admin(&setup);
  // Made before the threads start, since each of them inserts into it.
  ExecAdmin(setup, "CREATE TABLE counter (worker NUMBER, n NUMBER)");
  constexpr int kWorkers = 8, kRows = 50;
  std::vector<std::thread> workers;
  // Atomic because all the workers may add to it at once.
  std::atomic<int> failures{0};
  for (int w = 0; w < kWorkers; ++w) {
    // `w` is captured by value, as the loop changes it while the threads run; the rest is shared
    // by reference.
    workers.emplace_back([&, w] {
      // Each thread has its own client, because the handles of one connection may be used by one
      // thread at a time.
      StandinClient c;
      if (c.Connect("system", "manager") != kSuccess) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRows; ++i) {
        if (c.Exec("INSERT INTO counter VALUES (" + std::to_string(w) + ", " + std::to_string(i) +
                   ")") != kSuccess) {
          ++failures;
        }
      }
      // One commit covers the worker's 50 rows, so the eight transactions can be open side by
      // side.
      if (OCITransCommit(c.svc, c.err, 0) != kSuccess) ++failures;
    });
  }
  // The count below is complete only when every worker has committed.
  for (auto& t : workers) t.join();
  EXPECT_EQ(failures, 0);
  Rows rows;
  ASSERT_EQ(setup.Query("SELECT COUNT(*) FROM counter", {}, &rows), kSuccess);
  // Eight workers with 50 rows each must give 400; a smaller count means one connection overwrote
  // another's change.
  EXPECT_EQ(rows, (Rows{{std::to_string(kWorkers * kRows)}}));
}

}  // namespace
}  // namespace oracle_standin
