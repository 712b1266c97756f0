// Tests of libclntsh.so (the stand-in) through its C interface, in the call sequences the
// driver uses: environment, logins, statements, transactions, sessions and kills.
#include "tools/oracle_standin/oci_standin.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tools/oracle_standin/standin_fixture.h"

namespace oracle_standin {
namespace {

// Only the exact value 1 opens the gate: with the variable unset or set to "yes", environment
// creation fails. The test leaves the variable at 1 when it ends.
TEST_F(StandinTest, RefusesEnvironmentWithoutTheTestVariable) {
  unsetenv("ORACLE_STANDIN_ENABLE");
  // A junk non-null start value makes the null check below meaningful: the refused call itself
  // must have cleared the output pointer.
  void* env = reinterpret_cast<void*>(1);
  EXPECT_EQ(OCIEnvNlsCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 873, 873),
            kError);
  EXPECT_EQ(env, nullptr);
  EXPECT_EQ(OCIEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), kError);
  setenv("ORACLE_STANDIN_ENABLE", "yes", 1);
  EXPECT_EQ(OCIEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), kError);
  setenv("ORACLE_STANDIN_ENABLE", "1", 1);
  ASSERT_EQ(OCIEnvCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr), kSuccess);
  EXPECT_EQ(OCIHandleFree(env, kHtypeEnv), kSuccess);
  // Just one environment was created and freed, so a zero count also shows that the three refused
  // calls left no handle behind.
  EXPECT_EQ(standin_live_handles(), 0);
}

TEST_F(StandinTest, ReportsAVersionNoRealClientHas) {
  int32_t v[5] = {-1, -1, -1, -1, -1};
  OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
  EXPECT_EQ(v[0], 99);
  StandinClient c;
  Admin(&c);
  unsigned char buf[256];
  uint32_t number = 0;
  ASSERT_EQ(OCIServerRelease2(c.svc, c.err, buf, sizeof(buf), kHtypeSvcCtx, &number, 0), kSuccess);
  EXPECT_NE(std::string(reinterpret_cast<char*>(buf)).find("stand-in"), std::string::npos);
  // The packed release number carries the major version in its top eight bits, so shifting right
  // by 24 must give the same 99 that OCIClientVersion reports.
  EXPECT_EQ(number >> 24, 99u);
}

// One charset argument is 873 and the other 0, and that mix is refused. Unlike the refusal for the
// missing variable, this failure still hands back a handle, which the caller must free.
TEST_F(StandinTest, MismatchedCharsetsFailWithAnEnvironmentToReadAndFree) {
  void* env = nullptr;
  ASSERT_EQ(OCIEnvNlsCreate(&env, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 873, 0),
            kError);
  ASSERT_NE(env, nullptr);
  int32_t code = 0;
  unsigned char text[256];
  // No error handle exists this early, so the error record is read from the environment handle
  // itself, which is why the type passed is kHtypeEnv.
  ASSERT_EQ(OCIErrorGet(env, 1, nullptr, &code, text, sizeof(text), kHtypeEnv), kSuccess);
  EXPECT_EQ(code, 12715);
  EXPECT_EQ(OCIHandleFree(env, kHtypeEnv), kSuccess);
}

// User names match in either case, passwords only in the exact case. A quoted name keeps its lower
// case and so finds no user. An unknown user and a wrong password share code 1017, while an empty
// password has its own, 1005.
TEST_F(StandinTest, Logins) {
  struct Case {
    const char* user;
    const char* password;
    int code;  // 0: success
  } cases[] = {
      {"system", "manager", 0},        {"SYSTEM", "manager", 0}, {"system", "Manager", 1017},
      {"nobody", "manager", 1017},     {"alice", "alice-pw", 0}, {"alice", "wrong", 1017},
      {"locked", "pw", 28000},         {"nogrant", "pw", 1045},  {"alice", "", 1005},
      {"\"alice\"", "alice-pw", 1017},
  };
  for (const auto& tc : cases) {
    // Each case gets a new client, so a session or error from one login cannot affect the next.
    StandinClient c;
    int32_t rc = c.Connect(tc.user, tc.password);
    if (tc.code == 0) {
      EXPECT_EQ(rc, kSuccess) << tc.user << ": " << c.ErrorText();
    } else {
      EXPECT_EQ(rc, kError) << tc.user;
      EXPECT_EQ(c.ErrorCode(), tc.code) << tc.user << ": " << c.ErrorText();
    }
  }
  StandinClient c;
  ASSERT_EQ(c.Connect("alice", "wrong"), kError);
  // The full text is compared, including the newline that ends the message.
  EXPECT_EQ(c.ErrorText(), "ORA-01017: invalid username/password; logon denied\n");
}

// The steps build on each other: bob is created, locked, unlocked, stripped of his login privilege
// and dropped, and each login check depends on the state left by the step before.
TEST_F(StandinTest, AccountStatementsAndTheirErrors) {
  StandinClient admin;
  Admin(&admin);
  ExecAdmin(admin, "CREATE USER bob IDENTIFIED BY \"Pw-1\"");
  ExecAdmin(admin, "GRANT CREATE SESSION TO bob");
  {
    StandinClient bob;
    EXPECT_EQ(bob.Connect("bob", "Pw-1"), kSuccess) << bob.ErrorText();
  }
  // These cases rely on bob existing with CREATE SESSION granted directly and nothing else.
  // Revoking the role CONNECT therefore gives 1951, and revoking the privilege CREATE TABLE gives
  // 1952. Code 1920 covers a name already used by a user or by a role.
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"CREATE USER bob IDENTIFIED BY x", 1920},
      {"CREATE USER connect IDENTIFIED BY x", 1920},
      {"DROP USER nobody", 1918},
      {"ALTER USER nobody IDENTIFIED BY x", 1918},
      {"GRANT CONNECT TO nobody", 1917},
      {"GRANT NOSUCHROLE TO bob", 1919},
      {"GRANT CREATE NOTHING TO bob", 990},
      {"REVOKE CONNECT FROM bob", 1951},
      {"REVOKE CREATE TABLE FROM bob", 1952},
      {"SELECT * FROM missing_table", 942},
      {"FROB THE DATABASE", 900},
      {"SELECT 1 FROM DUAL extra words", 933},
      {"SELECT 1 FROM DUAL;", 911},
      {"SELECT ? FROM DUAL", 911},
      {"CREATE TABLE bt (id NUMBER DEFAULT :1)", 1027},
      {"BEGIN no_such_proc(1); END;", 6550},
  };
  // All the failing statements run in one admin session, so an error must leave that session
  // usable for the next statement.
  for (const auto& tc : cases) {
    EXPECT_EQ(admin.Exec(tc.sql), kError) << tc.sql;
    EXPECT_EQ(admin.ErrorCode(), tc.code) << tc.sql << ": " << admin.ErrorText();
  }
  // Password and lock change in one statement. The login below uses the new, correct password, so
  // the 28000 comes from the lock alone.
  ExecAdmin(admin, "ALTER USER bob IDENTIFIED BY newpw ACCOUNT LOCK");
  {
    StandinClient bob;
    EXPECT_EQ(bob.Connect("bob", "newpw"), kError);
    EXPECT_EQ(bob.ErrorCode(), 28000);
  }
  // Unlocking without IDENTIFIED BY must keep the password: newpw works afterwards and Pw-1 stays
  // refused.
  ExecAdmin(admin, "ALTER USER bob ACCOUNT UNLOCK");
  {
    StandinClient old_password;
    EXPECT_EQ(old_password.Connect("bob", "Pw-1"), kError);
    StandinClient bob;
    EXPECT_EQ(bob.Connect("bob", "newpw"), kSuccess) << bob.ErrorText();
    // A user without the privilege cannot create users.
    EXPECT_EQ(bob.Exec("CREATE USER carol IDENTIFIED BY x"), kError);
    EXPECT_EQ(bob.ErrorCode(), 1031);
    // Connected users cannot be dropped.
    EXPECT_EQ(admin.Exec("DROP USER bob"), kError);
    EXPECT_EQ(admin.ErrorCode(), 1940);
  }
  // The account and its password are still valid here. Only the privilege is gone, so the login
  // fails with 1045 and not 1017.
  ExecAdmin(admin, "REVOKE CREATE SESSION FROM bob");
  {
    StandinClient bob;
    EXPECT_EQ(bob.Connect("bob", "newpw"), kError);
    EXPECT_EQ(bob.ErrorCode(), 1045);
  }
  // This succeeds where the earlier DROP failed with 1940, because bob's session ended with the
  // block that held his client.
  ExecAdmin(admin, "DROP USER bob CASCADE");
  StandinClient bob;
  EXPECT_EQ(bob.Connect("bob", "newpw"), kError);
  EXPECT_EQ(bob.ErrorCode(), 1017);
}

TEST_F(StandinTest, RollbackUndoesRowChangesButNotDefinitions) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE t (id NUMBER NOT NULL, name VARCHAR2(10))");
  ExecAdmin(c, "INSERT INTO t VALUES (1, 'one')");
  ExecAdmin(c, "INSERT INTO t (id) VALUES (2)");
  // Fixes rows 1 and 2 as the starting point, so that the later changes form a transaction of
  // their own.
  ASSERT_EQ(OCITransCommit(c.svc, c.err, 0), kSuccess);
  ExecAdmin(c, "DELETE FROM t WHERE id = 1");
  EXPECT_EQ(c.last_row_count, 1u);
  ExecAdmin(c, "UPDATE t SET name = 'two' WHERE id = 2");
  ExecAdmin(c, "INSERT INTO t VALUES (3, 'three')");
  ExecAdmin(c, "CREATE USER dave IDENTIFIED BY pw");
  // CREATE USER committed the open transaction first, as Oracle does.
  ASSERT_EQ(OCITransRollback(c.svc, c.err, 0), kSuccess);
  Rows rows;
  ASSERT_EQ(c.Query("SELECT id, name FROM t ORDER BY id", {}, &rows), kSuccess);
  // After the commit the table held (1, one) and (2, NULL). The delete, update and insert turned
  // that into (2, two) and (3, three), and the rollback finds nothing left to undo.
  EXPECT_EQ(rows, (Rows{{"2", "two"}, {"3", "three"}}));

  // No definition statement follows these two changes, so this time the rollback must bring back
  // both deleted rows and remove row 9.
  ExecAdmin(c, "DELETE FROM t");
  ExecAdmin(c, "INSERT INTO t VALUES (9, 'nine')");
  ASSERT_EQ(OCITransRollback(c.svc, c.err, 0), kSuccess);
  ASSERT_EQ(c.Query("SELECT id, name FROM t ORDER BY id", {}, &rows), kSuccess);
  EXPECT_EQ(rows, (Rows{{"2", "two"}, {"3", "three"}}));
  // The unquoted name dave is stored in upper case. The user must still be there after both
  // rollbacks.
  ASSERT_EQ(c.Query("SELECT username FROM dba_users WHERE username = 'DAVE'", {}, &rows), kSuccess);
  EXPECT_EQ(rows.size(), 1u);

  // Each statement breaks one rule of table t. For example, 'much too long' has 13 characters for
  // a VARCHAR2(10), and the last case reuses the name of the existing table.
  struct Case {
    const char* sql;
    int code;
  } cases[] = {
      {"INSERT INTO t VALUES (NULL, 'x')", 1400},
      {"INSERT INTO t VALUES (4, 'much too long')", 12899},
      {"INSERT INTO t VALUES ('four', 'x')", 1722},
      {"INSERT INTO t VALUES (4)", 947},
      {"INSERT INTO t VALUES (4, 'a', 'b')", 913},
      {"UPDATE t SET nosuch = 1", 904},
      {"CREATE TABLE t (x NUMBER)", 955},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(c.Exec(tc.sql), kError) << tc.sql;
    EXPECT_EQ(c.ErrorCode(), tc.code) << tc.sql << ": " << c.ErrorText();
  }
}

TEST_F(StandinTest, ReadOnlyTransactionsRefuseChanges) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE r (id NUMBER)");
  // The read-only flag alone is refused; it has to be combined with kTransNew, as in the next
  // call.
  ASSERT_EQ(OCITransStart(c.svc, c.err, 0, kTransReadonly), kError);
  EXPECT_EQ(c.ErrorCode(), 24752);
  ASSERT_EQ(OCITransStart(c.svc, c.err, 0, kTransNew | kTransReadonly), kSuccess);
  EXPECT_EQ(c.Exec("INSERT INTO r VALUES (1)"), kError);
  EXPECT_EQ(c.ErrorCode(), 1456);
  // The commit ends the read-only mode along with the transaction, so the insert that was just
  // refused then works in the same session.
  ASSERT_EQ(OCITransCommit(c.svc, c.err, 0), kSuccess);
  EXPECT_EQ(c.Exec("INSERT INTO r VALUES (1)"), kSuccess) << c.ErrorText();
}

TEST_F(StandinTest, QueryWithBoundTextAndTypedColumns) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE people (id NUMBER(10), name VARCHAR2(20))");
  ExecAdmin(c, "INSERT INTO people VALUES (1, 'ann')");
  ExecAdmin(c, "INSERT INTO people VALUES (2, NULL)");
  ExecAdmin(c, "INSERT INTO people VALUES (3, 'Ann')");
  void* stmt = nullptr;
  // Binding by position counts placeholders in order of appearance, so :who is position 1 and :2
  // is position 2, whatever their names say.
  ASSERT_EQ(
      c.Prepare("SELECT id, name FROM people WHERE UPPER(name) = UPPER(:who) OR id = :2", &stmt),
      kSuccess);
  uint16_t type = 0;
  // The statement type is available after the prepare, before anything has been executed.
  ASSERT_EQ(OCIAttrGet(stmt, kHtypeStmt, &type, nullptr, kAttrStmtType, c.err), kSuccess);
  EXPECT_EQ(type, kStmtSelect);
  char who[] = "ANN";
  int64_t id = 2;
  void* b1 = nullptr;
  void* b2 = nullptr;
  // The length 3 leaves out the terminating zero of the array. With UPPER on both sides, ANN
  // matches rows 1 and 3, and the second bind adds row 2, whose name is NULL.
  ASSERT_EQ(
      OCIBindByPos(stmt, &b1, c.err, 1, who, 3, kSqltChr, nullptr, nullptr, nullptr, 0, nullptr, 0),
      kSuccess);
  ASSERT_EQ(OCIBindByPos(stmt, &b2, c.err, 2, &id, sizeof(id), kSqltInt, nullptr, nullptr, nullptr,
                         0, nullptr, 0),
            kSuccess);
  // An iteration count of 0 runs the query without fetching a row, which lets the test read the
  // column descriptions and set up its output buffers first.
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess)
      << c.ErrorText();
  uint32_t columns = 0;
  ASSERT_EQ(OCIAttrGet(stmt, kHtypeStmt, &columns, nullptr, kAttrParamCount, c.err), kSuccess);
  ASSERT_EQ(columns, 2u);
  void* param = nullptr;
  ASSERT_EQ(OCIParamGet(stmt, kHtypeStmt, c.err, &param, 1), kSuccess);
  uint16_t dtype = 0;
  char* name = nullptr;
  uint32_t name_len = 0;
  OCIAttrGet(param, kDtypeParam, &dtype, nullptr, kAttrDataType, c.err);
  // The name comes back as a pointer and a length, so the string is built from both, before the
  // descriptor is freed.
  OCIAttrGet(param, kDtypeParam, &name, &name_len, kAttrName, c.err);
  int16_t precision = -1;
  int8_t scale = -1;
  OCIAttrGet(param, kDtypeParam, &precision, nullptr, kAttrPrecision, c.err);
  OCIAttrGet(param, kDtypeParam, &scale, nullptr, kAttrScale, c.err);
  EXPECT_EQ(dtype, kSqltNum);
  EXPECT_EQ(std::string(name, name_len), "ID");
  // NUMBER(10) has precision 10 and an implied scale of 0. Both variables start at -1, so an
  // attribute that was never written would fail the check.
  EXPECT_EQ(precision, 10);
  EXPECT_EQ(scale, 0);
  EXPECT_EQ(OCIDescriptorFree(param, kDtypeParam), kSuccess);

  int64_t got_id = 0;
  char text[8];
  int16_t ind = 0;
  uint16_t len = 0;
  void* d1 = nullptr;
  void* d2 = nullptr;
  ASSERT_EQ(OCIDefineByPos(stmt, &d1, c.err, 1, &got_id, sizeof(got_id), kSqltInt, nullptr, nullptr,
                           nullptr, 0),
            kSuccess);
  ASSERT_EQ(
      OCIDefineByPos(stmt, &d2, c.err, 2, text, sizeof(text), kSqltChr, &ind, &len, nullptr, 0),
      kSuccess);
  std::vector<std::pair<int64_t, Cell>> got;
  int32_t rc;
  // Every fetch writes into the same buffers, so each row is copied into the list before the next
  // call overwrites it.
  while ((rc = OCIStmtFetch2(stmt, c.err, 1, kFetchNext, 0, 0)) == kSuccess) {
    // An indicator of -1 marks NULL, and the text buffer is then ignored. Otherwise len gives the
    // size of the text, as no terminating zero is relied on.
    got.emplace_back(got_id, ind == -1 ? Cell() : Cell(std::string(text, len)));
  }
  EXPECT_EQ(rc, kNoData);
  // The query has no ORDER BY, so this also expects the rows in the order they were inserted.
  EXPECT_EQ(got, (std::vector<std::pair<int64_t, Cell>>{{1, "ann"}, {2, {}}, {3, "Ann"}}));
  uint32_t count = 0;
  OCIAttrGet(stmt, kHtypeStmt, &count, nullptr, kAttrRowCount, c.err);
  // For a query the row count is the number of rows fetched so far; the last call, which found no
  // data, adds nothing.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, 0), kSuccess);
}

TEST_F(StandinTest, WhereClauses) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE w (id NUMBER, name VARCHAR2(20))");
  ExecAdmin(c, "INSERT INTO w VALUES (1, 'ann')");
  ExecAdmin(c, "INSERT INTO w VALUES (2, 'bob')");
  ExecAdmin(c, "INSERT INTO w VALUES (3, NULL)");
  ExecAdmin(c, "INSERT INTO w VALUES (4, 'anna')");
  // Row 3 has a NULL name, and a comparison with NULL is neither true nor false, so NOT LIKE 'a%'
  // finds only row 2. Likewise id NOT IN (1, NULL) finds nothing. The long run of % signs matches
  // no row and would be very slow in a matcher that tries every split.
  struct Case {
    const char* where;
    const char* ids;
  } cases[] = {
      {"name LIKE 'an%'", "1,4"},
      {"name LIKE '_o_'", "2"},
      {"name LIKE '%n%a'", "4"},
      {"name NOT LIKE 'a%'", "2"},
      {"name LIKE '%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%z'", ""},
      {"name IS NULL", "3"},
      {"NOT (name = 'ann') AND id < 4", "2"},
      {"id IN (2, 4) OR name = 'ann'", "1,2,4"},
      {"id NOT IN (1, NULL)", ""},
      {"UPPER(name) = 'BOB' OR LENGTH(name) = 4", "2,4"},
      {"NVL(name, 'x') = 'x'", "3"},
      {"id * 2 - 1 = 5", "3"},
      {"name || '!' = 'bob!'", "2"},
  };
  for (const auto& tc : cases) {
    Rows rows;
    ASSERT_EQ(
        c.Query(std::string("SELECT id FROM w WHERE ") + tc.where + " ORDER BY id", {}, &rows),
        kSuccess)
        << tc.where << ": " << c.ErrorText();
    std::string ids;
    // Joins the ids with commas, as in "1,2,4". The cell can be dereferenced because no row in the
    // table has a NULL id.
    for (const auto& r : rows) ids += (ids.empty() ? "" : ",") + *r[0];
    EXPECT_EQ(ids, tc.ids) << tc.where;
  }
}

TEST_F(StandinTest, ArrayFetchAndBindByName) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE nums (n NUMBER(5))");
  for (int i = 1; i <= 5; ++i) ExecAdmin(c, "INSERT INTO nums VALUES (" + std::to_string(i) + ")");
  void* stmt = nullptr;
  // Placeholder names ignore case, so the single bind below fills both :low and :LOW. With the
  // value 1 the condition is n > 1 AND n < 11, which leaves 5, 4, 3, 2 in descending order.
  ASSERT_EQ(c.Prepare("SELECT n FROM nums WHERE n > :low AND n < :LOW + 10 ORDER BY n DESC", &stmt),
            kSuccess);
  int32_t low = 1;
  void* bind = nullptr;
  // The name length of 4 includes the colon.
  ASSERT_EQ(OCIBindByName(stmt, &bind, c.err, reinterpret_cast<const unsigned char*>(":low"), 4,
                          &low, sizeof(low), kSqltInt, nullptr, nullptr, nullptr, 0, nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess)
      << c.ErrorText();
  int16_t values[3] = {};
  void* def = nullptr;
  // The size passed is that of one element, not of the array. Rows of one fetch go into
  // consecutive elements, so the array needs room for as many rows as a fetch asks for.
  ASSERT_EQ(OCIDefineByPos(stmt, &def, c.err, 1, values, sizeof(values[0]), kSqltInt, nullptr,
                           nullptr, nullptr, 0),
            kSuccess);
  uint32_t fetched = 0;
  ASSERT_EQ(OCIStmtFetch2(stmt, c.err, 3, kFetchNext, 0, 0), kSuccess);
  OCIAttrGet(stmt, kHtypeStmt, &fetched, nullptr, kAttrRowsFetched, c.err);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ((std::vector<int16_t>(values, values + 3)), (std::vector<int16_t>{5, 4, 3}));
  // Asking for three rows with one left returns kNoData but still delivers that row. A caller must
  // read the fetched count before it stops, or it loses the last rows.
  EXPECT_EQ(OCIStmtFetch2(stmt, c.err, 3, kFetchNext, 0, 0), kNoData);  // one row was left
  OCIAttrGet(stmt, kHtypeStmt, &fetched, nullptr, kAttrRowsFetched, c.err);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(values[0], 2);
  // Fetching again after the end was reported is an error, 1002, and not a second kNoData.
  EXPECT_EQ(OCIStmtFetch2(stmt, c.err, 1, kFetchNext, 0, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 1002);
  EXPECT_EQ(OCIStmtRelease(stmt, c.err, nullptr, 0, 0), kSuccess);
}

TEST_F(StandinTest, BindsOfEveryDriverType) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE typed (t VARCHAR2(10), b RAW(10), d DATE, f NUMBER)");
  void* stmt = nullptr;
  ASSERT_EQ(c.Prepare("INSERT INTO typed VALUES (:1, :2, :3, :4)", &stmt), kSuccess);
  // A text bind of length 0 is stored as NULL, which is why the query below can find the row with
  // t IS NULL.
  char empty[1] = {0};
  // The zero byte in the middle shows that raw data is taken by its length and not cut at the
  // first zero.
  unsigned char raw[3] = {'a', 0, 'b'};
  // Century and year are stored plus 100, so 120 and 124 mean 2024. Month and day are stored as
  // they are, and hour, minute and second plus 1, so 6, 7, 8 mean 05:06:07.
  unsigned char date[7] = {120, 124, 3, 4, 6, 7, 8};  // 2024-03-04 05:06:07
  double f = 2.5;
  void* b[4] = {};
  ASSERT_EQ(OCIBindByPos(stmt, &b[0], c.err, 1, empty, 0, kSqltChr, nullptr, nullptr, nullptr, 0,
                         nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIBindByPos(stmt, &b[1], c.err, 2, raw, 3, kSqltBin, nullptr, nullptr, nullptr, 0,
                         nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIBindByPos(stmt, &b[2], c.err, 3, date, 7, kSqltDat, nullptr, nullptr, nullptr, 0,
                         nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIBindByPos(stmt, &b[3], c.err, 4, &f, sizeof(f), kSqltFlt, nullptr, nullptr, nullptr,
                         0, nullptr, 0),
            kSuccess);
  // An INSERT needs an iteration count of 1 to run once, unlike the queries executed with 0.
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kSuccess)
      << c.ErrorText();
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
  Rows rows;
  ASSERT_EQ(c.Query("SELECT t, b, d, f FROM typed WHERE t IS NULL", {}, &rows), kSuccess);
  EXPECT_EQ(rows, (Rows{{{}, std::string("a\0b", 3), "2024-03-04 05:06:07", "2.5"}}));

  ASSERT_EQ(c.Prepare("SELECT d FROM typed", &stmt), kSuccess);
  unsigned char back[7] = {};
  void* d = nullptr;
  // The output buffer is defined before the execute because an iteration count of 1 makes the
  // execute fetch the first row itself; no separate fetch call follows.
  ASSERT_EQ(OCIDefineByPos(stmt, &d, c.err, 1, back, 7, kSqltDat, nullptr, nullptr, nullptr, 0),
            kSuccess);
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kSuccess)
      << c.ErrorText();
  EXPECT_EQ(0, std::memcmp(back, date, sizeof(date)));
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
}

TEST_F(StandinTest, FetchIntoBuffersChecksSizesAndNulls) {
  StandinClient c;
  Admin(&c);
  ExecAdmin(c, "CREATE TABLE f (n NUMBER, s VARCHAR2(40))");
  ExecAdmin(c, "INSERT INTO f VALUES (NULL, 'a rather long text')");
  void* stmt = nullptr;
  ASSERT_EQ(c.Prepare("SELECT n, s FROM f", &stmt), kSuccess);
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 0, 0, nullptr, nullptr, 0), kSuccess);
  int64_t n = 0;
  void* d = nullptr;
  char small[4];
  // Three bytes is not a width an integer can have, so the define call itself is refused with
  // 1460, before any row is fetched.
  EXPECT_EQ(OCIDefineByPos(stmt, &d, c.err, 1, &n, 3, kSqltInt, nullptr, nullptr, nullptr, 0),
            kError);
  EXPECT_EQ(c.ErrorCode(), 1460);
  d = nullptr;
  ASSERT_EQ(
      OCIDefineByPos(stmt, &d, c.err, 1, &n, sizeof(n), kSqltInt, nullptr, nullptr, nullptr, 0),
      kSuccess);
  EXPECT_EQ(OCIStmtFetch2(stmt, c.err, 1, kFetchNext, 0, 0), kError);
  EXPECT_EQ(c.ErrorCode(), 1405);  // a NULL and no indicator
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);

  stmt = nullptr;
  ASSERT_EQ(c.Prepare("SELECT s FROM f", &stmt), kSuccess);
  int16_t ind = 0;
  uint16_t len = 0;
  d = nullptr;
  // The buffer holds 4 bytes and the stored text has 18, so the fetch has to cut the value.
  ASSERT_EQ(
      OCIDefineByPos(stmt, &d, c.err, 1, small, sizeof(small), kSqltChr, &ind, &len, nullptr, 0),
      kSuccess);
  // A cut value is reported as success with information, not as an error, and it comes from the
  // execute because that call fetches the row.
  ASSERT_EQ(OCIStmtExecute(c.svc, stmt, c.err, 1, 0, nullptr, nullptr, 0), kSuccessWithInfo);
  EXPECT_EQ(c.ErrorCode(), 1406);
  // On truncation the indicator holds the full length, 18, while len holds the 4 bytes actually
  // written, so a caller can tell how much room the value needs.
  EXPECT_EQ(ind, 18);
  EXPECT_EQ(std::string(small, len), "a ra");
  OCIStmtRelease(stmt, c.err, nullptr, 0, 0);
}

}  // namespace
}  // namespace oracle_standin
