// The network driver against the stand-in's listener in this process: logins with both
// verifier types on 19c and 23 server layouts, statements with binds and every column type
// the driver reads, transactions, breaks and time-outs, the connection phase's refusals,
// redirects and resends, TCPS with the server's certificate and name checked, and what only
// the client library can do.
#include "ocinet/driver.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "ocinet/connection.h"
#include "ocinet/limits.h"
#include "ocinet/net_channel.h"
#include "tls/cert.h"
#include "tools/oracle_standin/net/listener.h"
#include "tools/oracle_standin/net_verifiers.h"
#include "tools/oracle_standin/state.h"

namespace ocinet {
namespace {

using nlohmann::json;
using sql::Value;

// Has no deadline and is not cancelled, so calls made with it are ended only by their answer or by
// the driver's own limits.
const base::Context kCtx = base::Context::Background();

// Each test starts with Serve, which loads accounts and faults into an in-memory database and puts
// a listener in front of it. Connections are mostly opened through the real Driver, so a test runs
// the whole way from connection string to reply. Serve can be called again to change the server's
// state while the listener, and so its port, stays the same.
class NetworkDriverTest : public ::testing::Test {
 protected:
  // Runs once, before the suite's first test, so the default is in place before any state is
  // built.
  static void SetUpTestSuite() {
    oracle_standin::SetDefaultVerifierTypes(oracle_standin::kVerifierType11g |
                                            oracle_standin::kVerifierType12c);
  }

  // ALICE has only a 12C verifier and BOB only an 11G one, so the choice of user decides which
  // login exchange a test runs. tls counts only on the first call of a test, since later calls
  // return before the listener is set up.
  void Serve(json extra = json::object(), bool tls = false) {
    json doc = {{"admin", {{"username", "SYSTEM"}, {"password", "manager"}}},
                {"accounts",
                 {{{"username", "ALICE"},
                   {"password", "alice pw"},
                   {"verifier_types", {"12C"}},
                   {"grants", {"CONNECT"}}},
                  {{"username", "BOB"},
                   {"password", "bob pw"},
                   {"verifier_types", {"11G"}},
                   {"grants", {"CONNECT"}}},
                  {{"username", "FRED"},
                   {"password", "fred pw"},
                   {"in_grace", true},
                   {"grants", {"CONNECT"}}}}},
                {"verifier_types", {"11G", "12C"}},
                {"services", {"XEPDB1"}},
                {"sleep_scale", 0.01}};
    // Replaces whole top-level keys and does not merge below them: an extra with "faults" adds
    // that key, while one with "accounts" would drop the three users above.
    doc.update(extra);
    std::string why;
    auto state = oracle_standin::StateFromJson(doc, &why);
    ASSERT_TRUE(state) << why;
    if (!db_) db_ = oracle_standin::Database::Memory();
    // Reset gives a true value on failure, hence ASSERT_FALSE. It runs on every call, so a
    // repeated Serve swaps the state under a listener that keeps running.
    ASSERT_FALSE(db_->Reset(*state));
    if (listener_) return;
    oracle_standin::net::Listener::Options options;
    if (tls) {
      // One certificate for the process: the driver reads its CA file once.
      static const auto* cert = new base::Result<tls::GeneratedCert>(tls::GenerateCert());
      ASSERT_TRUE(cert->ok());
      // Port 0 lets the system pick a free port; tests read the real one from tls_port().
      options.tls_port = 0;
      options.cert_pem = (*cert)->cert_pem;
      options.key_pem = (*cert)->key_pem;
      // The server's own certificate doubles as the CA that a client has to trust.
      ca_pem_ = (*cert)->cert_pem;
    }
    auto l = oracle_standin::net::Listener::Start(db_, options);
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener_ = std::move(*l);
  }
  // The limits are shared by the whole process, so a test that shortened them must not pass them
  // on to the next one.
  void TearDown() override {
    listener_.reset();
    SetLimitsForTesting(Limits{});
  }

  // Changes only the fault, keeping the sessions.
  void SetBlackHole(bool on) {
    // Starts from a snapshot because Reset replaces everything: a freshly built state would lose
    // the sessions that are logged in.
    oracle_standin::State state;
    ASSERT_FALSE(db_->Snapshot(&state));
    state.faults.black_hole = on;
    ASSERT_FALSE(db_->Reset(std::move(state)));
  }

  // Gives credentials@host:port/service followed by params, so params must bring its own question
  // mark, as in "?as=sysdba".
  std::string Dsn(const std::string& credentials, const std::string& params = "",
                  const std::string& service = "XEPDB1") {
    return credentials + "@127.0.0.1:" + std::to_string(listener_->port()) + "/" + service + params;
  }

  base::Result<std::unique_ptr<sql::driver::Conn>> Open(const std::string& dsn,
                                                        const base::Context& ctx = kCtx) {
    // The Driver is a temporary: the connection it returns has to work after the driver object is
    // gone.
    return Driver().Open(ctx, dsn);
  }

  // Uses EXPECT and a null result because ASSERT needs a function that returns void. Callers that
  // go on to use the connection check for null themselves.
  std::unique_ptr<sql::driver::Conn> MustOpen(const std::string& dsn) {
    auto c = Open(dsn);
    EXPECT_TRUE(c.ok()) << c.error().text();
    return c.ok() ? std::move(*c) : nullptr;
  }

  // Prepares, runs and closes in one go. The statement is closed before the result is looked at,
  // so a failed execution gives up its cursor as well.
  static base::Status Exec(sql::driver::Conn& c, const std::string& text,
                           const std::vector<Value>& args = {}, const base::Context& ctx = kCtx) {
    ASSIGN_OR_RETURN(auto st, c.Prepare(ctx, text));
    auto r = st->Exec(ctx, args);
    (void)st->Close();
    if (!r.ok()) return r.error();
    return base::OkStatus();
  }

  // Runs `text` (a call that only a break ends) and cancels its context once its round trip
  // has begun, so that the break ends it.
  static base::Status ExecBroken(sql::driver::Conn& c, const std::string& text) {
    auto [ctx, cancel] = base::Context::WithCancel(kCtx);
    const Session& session = static_cast<Connection&>(c).session();
    // Read before the thread starts; read later, it could already include the call's own round
    // trip, and the loop would wait for one more that does not come.
    const uint32_t before = session.round_trips();
    // Ends the canceller's loop when Exec returns without having made a round trip; otherwise join
    // would wait forever.
    std::atomic<bool> returned{false};
    // cancel is copied by name because it is a structured binding, which a C++17 lambda cannot
    // capture by reference.
    std::thread canceller([&, cancel = cancel] {
      while (session.round_trips() == before && !returned) std::this_thread::yield();
      cancel();
    });
    base::Status st = Exec(c, text, {}, ctx);
    returned = true;
    // The thread uses locals of this function, so it must be finished before they go out of scope.
    canceller.join();
    return st;
  }

  // Reads until Next fails. ErrEOF is the normal end and yields the rows collected so far; another
  // error discards them and is returned.
  static base::Result<std::vector<std::vector<Value>>> Rows(sql::driver::Conn& c,
                                                            const std::string& text,
                                                            const std::vector<Value>& args = {}) {
    ASSIGN_OR_RETURN(auto st, c.Prepare(kCtx, text));
    auto rows = st->Query(kCtx, args);
    if (!rows.ok()) return rows.error();
    std::vector<std::vector<Value>> out;
    while (true) {
      std::vector<Value> row;
      auto st2 = (*rows)->Next(&row);
      if (!st2.ok()) {
        (void)(*rows)->Close();
        (void)st->Close();
        if (st2.error().Is(base::ErrEOF())) return out;
        return st2.error();
      }
      out.push_back(std::move(row));
    }
  }

  // Shared with the listener and kept across calls of Serve, so tables made earlier in a test are
  // still there.
  std::shared_ptr<oracle_standin::Database> db_;
  std::unique_ptr<oracle_standin::net::Listener> listener_;
  std::string ca_pem_;
};

TEST_F(NetworkDriverTest, LogsInWithEitherVerifierOnEveryServerLayout) {
  // Four releases times three logins make twelve sessions, all through the one listener that the
  // first Serve started.
  for (int release : {12, 19, 21, 23}) {
    Serve({{"server_version", release}});
    const struct {
      const char* credentials;
      // BOB's entry separates user and password with a colon, so both separators are covered. The
      // names are sent in lower case and come back from the server in upper case.
      const char* user;
    } cases[] = {{"alice/alice pw", "ALICE"}, {"bob:bob pw", "BOB"}, {"system/manager", "SYSTEM"}};
    for (const auto& c : cases) {
      auto conn = MustOpen(Dsn(c.credentials));
      ASSERT_NE(conn, nullptr) << release << " " << c.user;
      EXPECT_TRUE(conn->Ping(kCtx).ok());
      auto rows = Rows(*conn, "SELECT USER FROM dual");
      ASSERT_TRUE(rows.ok()) << rows.error().text();
      ASSERT_EQ(rows->size(), 1u);
      // Asking the server who is logged in shows that the session belongs to the right account,
      // which a successful login alone would not.
      EXPECT_EQ((*rows)[0][0], Value(c.user)) << release;
      EXPECT_TRUE(conn->Close().ok());
    }
  }
}

TEST_F(NetworkDriverTest, AServerThatCannotProveItKnowsTheVerifierIsRefused) {
  // Separate set-up and login messages (19c), and fast authentication (23).
  for (int release : {19, 23}) {
    // The passwords below are correct, so the login can fail only on the client's check of the
    // server's proof. Both verifier types are tried.
    Serve({{"server_version", release}, {"faults", {{"net_wrong_server_proof", true}}}});
    for (const char* credentials : {"alice/alice pw", "bob/bob pw"}) {
      auto conn = Open(Dsn(credentials));
      ASSERT_FALSE(conn.ok()) << release << " " << credentials;
      EXPECT_NE(conn.error().text().find("did not prove that it knows the password's verifier"),
                std::string::npos)
          << conn.error().text();
    }
  }
}

TEST_F(NetworkDriverTest, LoginFailuresCarryOracleErrors) {
  Serve();
  // A wrong password and an unknown user must give the same code, ORA-01017. The other two rows
  // have valid credentials and fail on the privilege and on the service name.
  const struct {
    std::string dsn;
    const char* want;
  } cases[] = {
      {Dsn("alice/wrong"), "ORA-01017"},
      {Dsn("nobody/x"), "ORA-01017"},
      {Dsn("alice/alice pw", "?as=sysdba"), "ORA-01031"},
      {Dsn("alice/alice pw", "", "OTHER"), "ORA-12514"},
  };
  for (const auto& c : cases) {
    auto conn = Open(c.dsn);
    ASSERT_FALSE(conn.ok()) << c.dsn;
    EXPECT_NE(conn.error().text().find(c.want), std::string::npos) << conn.error().text();
  }
  // The administrator may ask for SYSDBA.
  EXPECT_NE(MustOpen(Dsn("system/manager", "?as=sysdba")), nullptr);
}

TEST_F(NetworkDriverTest, RedirectsAndResendsAreFollowed) {
  // Both faults are on at once, so a single login has to get through a redirect as well as a
  // resend.
  Serve({{"faults", {{"net_redirect", true}, {"net_resend", true}}}});
  auto conn = MustOpen(Dsn("alice/alice pw"));
  ASSERT_NE(conn, nullptr);
  // The ping shows that the session works on the channel that was left after the redirect.
  EXPECT_TRUE(conn->Ping(kCtx).ok());
}

TEST_F(NetworkDriverTest, WhatOnlyTheClientLibraryDoesSaysToInstallIt) {
  // This fault matters only to the first case, the one that reaches the listener with a complete
  // connection string.
  Serve({{"faults", {{"net_encryption_required", true}}}});
  // A TNS_ADMIN set on the machine could let the driver look up ORCL_ALIAS and fail with a
  // different error.
  unsetenv("TNS_ADMIN");
  const std::string port = std::to_string(listener_->port());
  // The rows for external credentials, the default database, the alias and the wallet are turned
  // away in DescriptorFor, before anything is dialled.
  const struct {
    std::string dsn;
    const char* names;
  } cases[] = {
      {Dsn("alice/alice pw"), "ORA-12660"},
      {"127.0.0.1:" + port + "/XEPDB1", "external credentials"},
      {"alice/alice pw@", "default local database"},
      {"alice/alice pw@ORCL_ALIAS", "ORCL_ALIAS"},
      {"alice/alice pw@(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + port +
           "))(SECURITY=(MY_WALLET_DIRECTORY=/w))(CONNECT_DATA=(SERVICE_NAME=XEPDB1)))",
       "wallet"},
      {"alice/alice "
       "pw@(DESCRIPTION=(ADDRESS=(PROTOCOL=SDP)(HOST=127.0.0.1)(PORT=1))(CONNECT_DATA=(SID=X)))",
       "SDP"},
  };
  // Each message must name the feature that is missing as well as the remedy, so that a user can
  // tell why the network path did not do.
  for (const auto& c : cases) {
    auto conn = Open(c.dsn);
    ASSERT_FALSE(conn.ok()) << c.dsn;
    const std::string& text = conn.error().text();
    EXPECT_NE(text.find(c.names), std::string::npos) << text;
    EXPECT_NE(text.find("install Oracle Instant Client"), std::string::npos) << text;
  }
}

TEST_F(NetworkDriverTest, BindsAndColumnsOfEveryTypeTheDriverReads) {
  Serve();
  // A DATE carries no time zone, so the zone is pinned to UTC for the value to come back as the
  // same instant.
  auto conn = MustOpen(Dsn("system/manager", "?loc=UTC"));
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(Exec(*conn,
                   "CREATE TABLE typed (id NUMBER(10), name VARCHAR2(30), code CHAR(4), "
                   "born DATE, ratio NUMBER)")
                  .ok());
  const sql::Time born = sql::Time(std::chrono::seconds(1580702706));  // 2020-02-03 04:05:06
  // -12.375 is a sum of powers of two (12 + 1/4 + 1/8), so the exact comparison below is not upset
  // by rounding.
  auto st = Exec(*conn, "INSERT INTO typed VALUES (:1, :2, :3, :4, :5)",
                 {int64_t{1}, "one", "ab", born, -12.375});
  ASSERT_TRUE(st.ok()) << st.error().text();
  // Value() binds NULL. The true goes into a NUMBER column and is expected back as the integer 1.
  ASSERT_TRUE(Exec(*conn, "INSERT INTO typed VALUES (:1, :2, :3, :4, :5)",
                   {int64_t{2}, Value(), Value(), Value(), true})
                  .ok());
  auto rows = Rows(*conn, "SELECT id, name, code, born, ratio FROM typed WHERE name = :1", {"one"});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  // CHAR(4) pads with blanks, so "ab" comes back as "ab" and two spaces, while the VARCHAR2 value
  // stays as it was.
  const std::vector<Value> want = {int64_t{1}, "one", "ab  ", born, -12.375};
  EXPECT_EQ((*rows)[0], want);
  rows = Rows(*conn, "SELECT name, code, born, ratio FROM typed WHERE id = :1", {int64_t{2}});
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0], (std::vector<Value>{Value(), Value(), Value(), int64_t{1}}));
}

TEST_F(NetworkDriverTest, ManyRowsComeOverSeveralFetches) {
  Serve();
  // The first pass uses the default prefetch. With 7 rows at a time the last batch is a partial
  // one: 35 x 7 = 245, which leaves 5.
  for (const char* prefetch : {"", "?prefetch_rows=7"}) {
    auto conn = MustOpen(Dsn("system/manager", prefetch));
    ASSERT_NE(conn, nullptr);
    (void)Exec(*conn, "DROP TABLE many");
    // The table survives the first pass because Serve ran only once. The drop before this line
    // fails on that pass, where there is no table yet, and its result is ignored.
    ASSERT_TRUE(Exec(*conn, "CREATE TABLE many (n NUMBER)").ok());
    for (int i = 1; i <= 250; ++i) {
      ASSERT_TRUE(Exec(*conn, "INSERT INTO many VALUES (:1)", {int64_t{i}}).ok());
    }
    auto rows = Rows(*conn, "SELECT n FROM many ORDER BY n");
    ASSERT_TRUE(rows.ok()) << rows.error().text();
    ASSERT_EQ(rows->size(), 250u) << prefetch;
    // The inserted values run from 1 to 250 and the query sorts them, so row i must hold i + 1; a
    // lost, repeated or misplaced row shows up here.
    for (int i = 0; i < 250; ++i) EXPECT_EQ((*rows)[i][0], Value(int64_t{i + 1}));
  }
}

TEST_F(NetworkDriverTest, ClosedStatementsCloseTheirCursorsOnTheServer) {
  Serve();
  auto conn = MustOpen(Dsn("system/manager"));
  ASSERT_NE(conn, nullptr);
  // Far more statements than the server keeps cursors open for one session.
  for (int i = 0; i < 1000; ++i) {
    // Alternates a query that is closed without fetching with a PL/SQL block, so that cursors of
    // both kinds have to be released.
    auto st = Exec(*conn, i % 2 ? "SELECT 1 FROM dual" : "BEGIN NULL; END;");
    ASSERT_TRUE(st.ok()) << i << ": " << st.error().text();
  }
  // Unlike the loop above, these queries are read to their end before they are closed.
  for (int i = 0; i < 400; ++i) {
    auto rows = Rows(*conn, "SELECT :1 FROM dual", {int64_t{i}});
    ASSERT_TRUE(rows.ok()) << i << ": " << rows.error().text();
  }
  // A statement that fails still has its cursor on the server.
  for (int i = 0; i < 1000; ++i) {
    // The statement is meant to fail; which error it gives does not matter as long as it is not
    // ORA-01000, the one for too many open cursors.
    auto st = Exec(*conn, "REVOKE DBA FROM alice");
    ASSERT_FALSE(st.ok());
    ASSERT_EQ(st.error().text().find("ORA-01000"), std::string::npos)
        << i << ": " << st.error().text();
  }
  // So does a call that a break ended: the server names its cursor in the break's answer.
  for (int i = 0; i < 310; ++i) {
    auto st = ExecBroken(*conn, "BEGIN DBMS_LOCK.SLEEP(600000); END;");
    ASSERT_FALSE(st.ok());
    // Leaked cursors would show here as ORA-01000 in place of the break's ORA-01013.
    ASSERT_NE(st.error().text().find("ORA-01013"), std::string::npos)
        << i << ": " << st.error().text();
  }
  // One last plain call shows that the session still answers after hundreds of breaks.
  EXPECT_TRUE(Exec(*conn, "BEGIN NULL; END;").ok());
}

TEST_F(NetworkDriverTest, TransactionsCommitRollBackAndStartAsTheStringSays) {
  Serve();
  auto conn = MustOpen(Dsn("system/manager"));
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(Exec(*conn, "CREATE TABLE tx_t (n NUMBER)").ok());
  auto tx = conn->Begin(kCtx, {});
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(Exec(*conn, "INSERT INTO tx_t VALUES (1)").ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  // A new Begin on the same connection works because Commit cleared the connection's transaction
  // flag.
  tx = conn->Begin(kCtx, {});
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE(Exec(*conn, "INSERT INTO tx_t VALUES (2)").ok());
  ASSERT_TRUE((*tx)->Rollback().ok());
  ASSERT_TRUE(Exec(*conn, "INSERT INTO tx_t VALUES (3)").ok());  // outside: commits at once
  // A second session sees only committed rows: 1 from the commit and 3 from the insert outside a
  // transaction. The 2 was rolled back.
  auto other = MustOpen(Dsn("system/manager"));
  auto rows = Rows(*other, "SELECT n FROM tx_t ORDER BY n");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ(*rows, (std::vector<std::vector<Value>>{{int64_t{1}}, {int64_t{3}}}));

  auto read_only = MustOpen(Dsn("system/manager", "?isolation=READONLY"));
  ASSERT_NE(read_only, nullptr);
  // No option is passed to Begin, so the read-only mode can only come from the connection string.
  // ORA-01456 on the insert shows that the server was told of it.
  tx = read_only->Begin(kCtx, {});
  ASSERT_TRUE(tx.ok()) << tx.error().text();
  auto st = Exec(*read_only, "INSERT INTO tx_t VALUES (4)");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("ORA-01456"), std::string::npos) << st.error().text();
  // The refused insert leaves the transaction open, so it can still be ended in the normal way.
  EXPECT_TRUE((*tx)->Rollback().ok());
}

TEST_F(NetworkDriverTest, ErrorsKeepTheConnectionUsable) {
  Serve();
  auto conn = MustOpen(Dsn("system/manager"));
  ASSERT_NE(conn, nullptr);
  const struct {
    const char* sql;
    const char* want;
  } cases[] = {{"SELECT * FROM no_such_table", "ORA-00942"},
               {"SELEC 1 FROM dual", "ORA-00900"},
               {"CREATE USER alice IDENTIFIED BY x", "ORA-01920"}};
  // All cases share one connection, so each also checks that the error before it left the session
  // in order.
  for (const auto& c : cases) {
    auto st = Exec(*conn, c.sql);
    ASSERT_FALSE(st.ok()) << c.sql;
    // rfind with position 0 tests for a prefix: the text must begin with the Oracle code, with
    // nothing in front of it.
    EXPECT_EQ(st.error().text().rfind(c.want, 0), 0u) << st.error().text();
    EXPECT_TRUE(conn->IsValid());
  }
  EXPECT_TRUE(conn->Ping(kCtx).ok());
}

TEST_F(NetworkDriverTest, CancellingTheContextBreaksTheRunningCall) {
  Serve();
  auto conn = MustOpen(Dsn("system/manager"));
  ASSERT_NE(conn, nullptr);
  // The sleep lasts 100 minutes at this state's scale: only the break ends it.
  auto st = ExecBroken(*conn, "BEGIN DBMS_LOCK.SLEEP(600000); END;");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("ORA-01013"), std::string::npos) << st.error().text();
  // The same error must carry the server's ORA-01013 and match the context's cancel;
  // Connection::Fail wraps the two together.
  EXPECT_TRUE(st.error().Is(base::ErrCanceled()));
  EXPECT_TRUE(conn->IsValid());
  // A reply to the break left unread would surface here as the answer to the wrong call.
  auto rows = Rows(*conn, "SELECT 1 FROM dual");
  ASSERT_TRUE(rows.ok()) << rows.error().text();
  EXPECT_EQ((*rows)[0][0], Value(int64_t{1}));
}

TEST_F(NetworkDriverTest, ADeadlineEndsTheCallWithTheContextsError) {
  Serve();
  auto conn = MustOpen(Dsn("system/manager"));
  ASSERT_NE(conn, nullptr);
  // 200 ms is far below the length of the sleep, so the deadline is what ends the call, with no
  // cancel from another thread.
  auto [ctx, cancel] = base::Context::WithDeadline(
      kCtx, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  auto st = Exec(*conn, "BEGIN DBMS_LOCK.SLEEP(600000); END;", {}, ctx);
  // The call has already returned, so this only releases the context.
  cancel();
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(base::ErrDeadlineExceeded())) << st.error().text();
  // The break was answered in time, so the deadline cost the call but not the connection.
  auto ping = conn->Ping(kCtx);
  EXPECT_TRUE(ping.ok()) << ping.error().text();
}

TEST_F(NetworkDriverTest, AServerThatNeverAnswersLosesTheConnectionWithinTheLimits) {
  Serve();
  auto conn = MustOpen(Dsn("system/manager"));
  ASSERT_NE(conn, nullptr);
  // Set after the login, which therefore ran under the normal limits. Call reads the limits anew
  // each time, so the open connection picks these up.
  Limits limits;
  limits.connect = std::chrono::milliseconds(200);
  limits.round_trip = std::chrono::milliseconds(100);
  limits.break_answer = std::chrono::milliseconds(100);
  SetLimitsForTesting(limits);
  SetBlackHole(true);
  // A call made on the connection: its own time-out ends it, the break goes unanswered.
  auto st = conn->Ping(kCtx);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error().Is(base::ErrDeadlineExceeded())) << st.error().text();
  // A ping is a kControl call, so its loss is marked as a bad connection that the pool may
  // replace. The deadline error must still be found inside.
  EXPECT_TRUE(sql::driver::IsBadConn(st.error())) << st.error().text();
  EXPECT_FALSE(conn->IsValid());
  // A login: the connect limit ends it.
  auto login = Open(Dsn("alice/alice pw"));
  ASSERT_FALSE(login.ok());
  // The context has no deadline, so it is the connect limit that yields both the deadline error
  // and the ORA-12170 text.
  EXPECT_TRUE(login.error().Is(base::ErrDeadlineExceeded())) << login.error().text();
  EXPECT_NE(login.error().text().find("ORA-12170"), std::string::npos) << login.error().text();
  SetBlackHole(false);  // lets the listener's sessions end
}

TEST_F(NetworkDriverTest, AKilledSessionIsALostConnection) {
  Serve();
  auto admin = MustOpen(Dsn("system/manager"));
  auto victim = MustOpen(Dsn("alice/alice pw"));
  ASSERT_TRUE(admin && victim);
  // The administrator is logged in as SYSTEM, so the filter leaves exactly one row, the victim's
  // session.
  auto sessions = Rows(*admin, "SELECT sid, serial# FROM v$session WHERE username = :1", {"ALICE"});
  ASSERT_TRUE(sessions.ok()) << sessions.error().text();
  ASSERT_EQ(sessions->size(), 1u);
  const std::string kill = "ALTER SYSTEM KILL SESSION '" +
                           std::to_string((*sessions)[0][0].int64()) + "," +
                           std::to_string((*sessions)[0][1].int64()) + "' IMMEDIATE";
  ASSERT_TRUE(Exec(*admin, kill).ok());
  // The victim learns of the kill only from its next call. ORA-00028 counts as a lost connection,
  // so the connection turns invalid instead of merely reporting the error.
  auto st = Exec(*victim, "SELECT 1 FROM dual");
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().text().find("ORA-00028"), std::string::npos) << st.error().text();
  EXPECT_FALSE(victim->IsValid());
}

TEST_F(NetworkDriverTest, TcpsVerifiesTheServerCertificateAndItsName) {
  Serve(json::object(), true);
  auto trusted = TlsClient::Make("");
  ASSERT_TRUE(trusted.ok());
  const std::string ca = ::testing::TempDir() + "ocinet_test_ca.pem";
  { std::ofstream(ca) << ca_pem_; }
  // The block above closes the stream, so the certificate is on disk before the file is read here.
  auto ours = TlsClient::Make(ca);
  ASSERT_TRUE(ours.ok()) << ours.error().text();
  const std::string port = std::to_string(listener_->tls_port());
  // Dials below the Driver, so that each case can bring its own trust settings. The 30 s are only
  // a backstop, and -1 means that nothing can wake the wait.
  auto dial = [&](const std::string& host, std::shared_ptr<const TlsClient> tls) {
    auto d = oranet::ResolveConnectString("tcps://" + host + ":" + port + "/XEPDB1");
    EXPECT_TRUE(d.ok());
    DialOptions options;
    options.tls = std::move(tls);
    return NetChannel::Dial(*d, options, WaitBound{Clock::now() + std::chrono::seconds(30), -1});
  };
  auto ok = dial("localhost", *ours);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_TRUE((*ok)->tls());
  // The certificate names localhost, not the address.
  auto wrong_name = dial("127.0.0.1", *ours);
  ASSERT_FALSE(wrong_name.ok());
  EXPECT_NE(wrong_name.error().text().find("not trusted"), std::string::npos)
      << wrong_name.error().text();
  // The system's store does not know the test CA.
  auto untrusted = dial("localhost", *trusted);
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().text().find("not trusted"), std::string::npos)
      << untrusted.error().text();
  // The driver reads the CA file from the environment and logs in over TLS.
  setenv(kTlsCaFileEnv, ca.c_str(), 1);
  // The variable has to be set before the driver's first TLS connection in this process, because
  // the CA file is read only once.
  auto conn = Open("alice/alice pw@tcps://localhost:" + port + "/XEPDB1");
  ASSERT_TRUE(conn.ok()) << conn.error().text();
  EXPECT_TRUE((*conn)->Ping(kCtx).ok());
}

}  // namespace
}  // namespace ocinet
