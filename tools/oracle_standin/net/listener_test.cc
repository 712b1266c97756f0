/*
 * Drives the listener over real loopback sockets with a test client, covering login, malformed
 * requests, the connection phase, statements, breaks and shutdown. Each test calls Serve to build
 * an in-memory database from JSON and start a listener on a free port, then connects and usually
 * logs in through LogIn. CallOk checks only that a reply came back, so the tests read the Oracle
 * error number from the reply themselves. A test may call Serve again, which replaces both
 * database and listener, so the port must then be read anew.
 */
#include "tools/oracle_standin/net/listener.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/stress.h"
#include "oranet/oracle_number.h"
#include "oranet/ttc_call.h"
#include "tools/oracle_standin/net/testing/net_test_client.h"
#include "tools/oracle_standin/net_verifiers.h"
#include "tools/oracle_standin/state.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;
using testing::ConnectResult;
using testing::NetTestClient;
using testing::Reply;

// `key` selects how the database is named: by SERVICE_NAME, or by SID for the test that expects
// the other refusal code.
std::string Descriptor(int port, const std::string& service,
                       const std::string& key = "SERVICE_NAME") {
  return "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(port) +
         "))(CONNECT_DATA=(" + key + "=" + service + ")(CID=(PROGRAM=net_test))))";
}

class ListenerTest : public ::testing::Test {
 protected:
  // A database with accounts of every verifier kind, served by a fresh listener.
  void Serve(nlohmann::json extra = nlohmann::json::object()) {
    // The accounts differ in one respect each: ALICE and BOB hold a single verifier kind, CAROL
    // takes the database's default list, DAVE has only a stored password hash, ERIN's password has
    // expired and FRED's is in its grace period.
    nlohmann::json doc = {
        {"admin", {{"username", "SYSTEM"}, {"password", "manager"}}},
        {"accounts",
         {{{"username", "ALICE"},
           {"password", "alice pw"},
           {"verifier_types", {"12C"}},
           {"grants", {"CONNECT"}}},
          {{"username", "BOB"},
           {"password", "bob pw"},
           {"verifier_types", {"11G"}},
           {"grants", {"CONNECT"}}},
          {{"username", "CAROL"}, {"password", "carol pw"}, {"grants", {"CONNECT"}}},
          {{"username", "DAVE"},
           {"password_hash", MakeVerifier("dave pw")},
           {"grants", {"CONNECT"}}},
          {{"username", "ERIN"},
           {"password", "erin pw"},
           {"expired", true},
           {"grants", {"CONNECT"}}},
          {{"username", "FRED"},
           {"password", "fred pw"},
           {"in_grace", true},
           {"grants", {"CONNECT"}}}}},
        {"verifier_types", {"11G", "12C"}},
        {"sleep_scale", 1.0}};
    // The update replaces whole top-level keys and does not merge below them: passing
    // `verifier_types` with only 11G leaves one entry, not three.
    doc.update(extra);
    std::string why;
    auto state = StateFromJson(doc, &why);
    // A fatal assertion leaves only this helper, not the test that called it, so after a failure
    // here the test body still runs on.
    ASSERT_TRUE(state) << why;
    db_ = Database::Memory();
    ASSERT_FALSE(db_->Reset(*state));
    auto l = Listener::Start(db_, Listener::Options{});
    ASSERT_TRUE(l.ok()) << l.error().text();
    // In a repeated call the new listener is already running when this assignment destroys the old
    // one, which ends the old connections.
    listener_ = std::move(*l);
  }
  void TearDown() override { listener_.reset(); }

  // A client logged in as `user`.
  void LogIn(NetTestClient* c, const std::string& user, const std::string& password,
             const std::string& fast_user = "") {
    ConnectResult r = c->Connect(listener_->port(), Descriptor(listener_->port(), "XEPDB1"));
    ASSERT_EQ(r.kind, ConnectResult::Kind::kAccepted) << r.detail;
    ASSERT_TRUE(c->SetUp(fast_user).ok());
    auto login = c->Login(user, password);
    ASSERT_TRUE(login.ok()) << login.error().text();
    // The error record also comes with a successful reply, where its number is 0, so the message
    // can be read here without a check for presence.
    ASSERT_EQ(login->number(), 0u) << login->error->message;
  }

  // An Oracle error still counts as a reply here; only a failed exchange fails the expectation. As
  // the function returns a value it can't use a fatal assertion, and it hands back an empty reply
  // instead so that the caller can go on.
  Reply CallOk(NetTestClient* c, const std::string& payload) {
    auto r = c->Call(payload);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : Reply{};
  }

  std::string Ping(NetTestClient* c) {
    std::string out;
    oranet::Writer w(&out);
    ttc::EncodeSimpleCall(ttc::kFuncPing, c->NextSequence(), c->dialect(), w);
    return out;
  }

  std::shared_ptr<Database> db_;
  std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, LoginsCheckTheVerifiersAnAccountHas) {
  // Nine logins run in both the two-step and the fast form on each of two server versions, 36 in
  // all. The Oracle error must be the same in each combination; only the fast-login flag in the
  // accept packet depends on the version.
  for (int release : {19, 23}) {
    Serve({{"server_version", release}});
    struct Case {
      const char* user;
      const char* password;
      uint32_t expect;
    } cases[] = {
        {"alice", "alice pw", 0},     // 12c only
        {"BOB", "bob pw", 0},         // 11g only
        {"carol", "carol pw", 0},     // both: the 12c one is used
        {"carol", "Carol pw", 1017},  // passwords are case-sensitive
        {"dave", "dave pw", 1017},    // only the client library's hash: no network login
        {"nobody", "x", 1017},       {"erin", "erin pw", 28001},  // the password has expired
        {"fred", "fred pw", 0},  // in its grace period: a login with ORA-28002
        {"system", "manager", 0},
    };
    for (const auto& c : cases) {
      for (bool fast : {false, true}) {
        NetTestClient client;
        ConnectResult r =
            client.Connect(listener_->port(), Descriptor(listener_->port(), "XEPDB1"));
        ASSERT_EQ(r.kind, ConnectResult::Kind::kAccepted) << r.detail;
        // The accept packet must offer fast login for version 23 and must not for 19.
        EXPECT_EQ((r.accept.flags2 & oranet::kAcceptFastAuth) != 0, release == 23);
        ASSERT_TRUE(client.SetUp(fast ? c.user : "").ok());
        auto login = client.Login(c.user, c.password);
        ASSERT_TRUE(login.ok()) << c.user << ": " << login.error().text();
        EXPECT_EQ(login->number(), c.expect) << release << " " << c.user << " " << c.password;
        const bool grace = std::string(c.user) == "fred";
        // Only FRED's login may carry a warning. It stands beside the error number, which stays 0
        // because the login succeeded.
        EXPECT_EQ(login->warning.has_value(), grace) << c.user;
        if (grace && login->warning) EXPECT_EQ(login->warning->number, 28002);
      }
    }
  }
}

TEST_F(ListenerTest, StrictDecodingRejectsWhatClientsDoNotSend) {
  Serve();
  NetTestClient c;
  LogIn(&c, "system", "manager");
  // Builds a request whose header is well formed, so that a rejection is due to the function code
  // or the body and not to a damaged start.
  auto with_header = [&](uint8_t type, uint8_t function, const std::string& body) {
    std::string out;
    oranet::Writer w(&out);
    ttc::Encode(ttc::FunctionHeader{type, function, c.NextSequence(), 0}, c.dialect(), w);
    out += body;
    return out;
  };
  // Apart from its option bits the execute request stays the same, so the two cases built from it
  // differ only in the bit under test.
  auto execute_with = [&](uint32_t options) {
    ttc::ExecuteRequest e;
    e.options = options;
    e.sql = "SELECT 1 FROM dual";
    e.al8i4[0] = 1;
    e.al8i4[7] = 1;
    std::string out;
    oranet::Writer w(&out);
    ttc::Encode(e, c.NextSequence(), c.dialect(), w);
    return out;
  };
  // Where a case adds a ping, the ping itself is valid: after the piggyback it supplies the call
  // that should follow, and before the extra byte it is complete, which leaves one thing wrong in
  // each payload.
  struct Case {
    const char* what;
    std::string payload;
  } cases[] = {
      {"an unknown function code", with_header(ttc::kMsgFunction, 201, "")},
      {"an unknown message type", std::string("\x33", 1)},
      {"an unknown piggyback", with_header(ttc::kMsgPiggyback, ttc::kFuncSetSchema, "") + Ping(&c)},
      {"bytes after a call", Ping(&c) + "x"},
      {"an unknown execute option", execute_with(ttc::kExecParse | ttc::kExecExecute | 0x01000000)},
      {"array errors, which the stand-in does not serve",
       execute_with(ttc::kExecParse | ttc::kExecExecute | ttc::kExecBatchErrors)},
  };
  for (const auto& k : cases) {
    Reply r = CallOk(&c, k.payload);
    EXPECT_EQ(r.number(), 3137u) << k.what;
    // The presence check must be fatal, as the next line dereferences the record.
    ASSERT_TRUE(r.error.has_value());
    EXPECT_NE(r.error->message.find("ORA-03137: malformed TTC packet"), std::string::npos)
        << r.error->message;
    // One failure stays one failure: the connection serves the next call.
    EXPECT_TRUE(CallOk(&c, Ping(&c)).status) << "after " << k.what;
  }
}

TEST_F(ListenerTest, ConnectionPhaseRefusesRedirectsAndResends) {
  Serve({{"services", {"XEPDB1"}}});
  const int port = listener_->port();
  // The codes tell three failures apart: 12514 for an unknown service name, 12505 for an unknown
  // SID, and 12154 for a descriptor that breaks off before it can be parsed.
  struct Case {
    std::string descriptor;
    int refuse_code;
  } refusals[] = {{Descriptor(port, "OTHER"), 12514},
                  {Descriptor(port, "NOSID", "SID"), 12505},
                  {"(DESCRIPTION=(ADDRESS=", 12154}};
  for (const auto& k : refusals) {
    NetTestClient c;
    ConnectResult r = c.Connect(port, k.descriptor);
    EXPECT_EQ(r.kind, ConnectResult::Kind::kRefused) << k.descriptor;
    EXPECT_EQ(r.refuse_code, k.refuse_code) << k.descriptor;
  }
  // With both faults on, the client is first asked to send its connect packet again and then
  // redirected, so one Connect shows both. The redirect names the listener's own port, and the
  // client reports it without following it.
  Serve({{"services", {"XEPDB1"}}, {"faults", {{"net_redirect", true}, {"net_resend", true}}}});
  NetTestClient c;
  // The service is configured in upper case and asked for in lower case, so a redirect instead of
  // a refusal also shows that case does not matter.
  ConnectResult r = c.Connect(listener_->port(), Descriptor(listener_->port(), "xepdb1"));
  EXPECT_EQ(r.resends, 1);
  ASSERT_EQ(r.kind, ConnectResult::Kind::kRedirected);
  EXPECT_EQ(r.redirect_to, "(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" +
                               std::to_string(listener_->port()) + "))");

  Serve({{"faults", {{"net_encryption_required", true}}}});
  NetTestClient refused;
  ConnectResult e = refused.Connect(listener_->port(), Descriptor(listener_->port(), "XEPDB1"));
  // The connection is still accepted at this level; the refusal comes in the negotiation that
  // follows, which is why it is read from `na_error` and not from a refuse code.
  ASSERT_EQ(e.kind, ConnectResult::Kind::kAccepted);
  EXPECT_NE(refused.na_error().find("ORA-12660"), std::string::npos) << refused.na_error();
}

TEST_F(ListenerTest, StatementsBindFetchInBatchesAndSpanPackets) {
  Serve();
  NetTestClient c;
  LogIn(&c, "system", "manager");
  EXPECT_EQ(CallOk(&c, c.ExecuteSql("CREATE TABLE t (id NUMBER, name VARCHAR2(20), "
                                    "code CHAR(3), born DATE)"))
                .number(),
            0u);
  ttc::BindMetadata number;
  number.type = ttc::kTypeNumber;
  number.max_size = 22;
  ttc::BindMetadata text;
  text.max_size = 20;
  text.charset = ttc::kCharsetUtf8;
  text.csform = ttc::kCsformImplicit;
  std::vector<ttc::BindRow> rows;
  // The rows hold 1.5 to 5.5 with name1 to name5. All five travel in a single execute, so the
  // insert must report a row count of 5.
  for (int i = 1; i <= 5; ++i) {
    rows.push_back(
        {*oranet::EncodeNumber(std::to_string(i) + ".5"), std::string("name") + std::to_string(i)});
  }
  Reply insert =
      CallOk(&c, c.ExecuteSql("INSERT INTO t (id, name, code, born) VALUES (:1, :2, 'ab', "
                              "'2020-02-03 04:05:06')",
                              0, {number, text}, rows));
  EXPECT_EQ(insert.number(), 0u);
  EXPECT_EQ(insert.error->row_count, 5u);

  // The 2 asks for two rows with the execute itself; the other three have to be fetched through
  // the cursor number taken from this reply.
  Reply first = CallOk(&c, c.ExecuteSql("SELECT id, name, code, born FROM t ORDER BY id", 2));
  ASSERT_TRUE(first.describe.has_value());
  ASSERT_EQ(first.describe->columns.size(), 4u);
  EXPECT_EQ(first.describe->columns[0].type, ttc::kTypeNumber);
  EXPECT_EQ(first.describe->columns[1].type, ttc::kTypeVarchar);
  EXPECT_EQ(first.describe->columns[2].type, ttc::kTypeChar);
  EXPECT_EQ(first.describe->columns[3].type, ttc::kTypeDate);
  ASSERT_EQ(first.rows.size(), 2u);
  EXPECT_EQ(*oranet::DecodeNumber(*first.rows[0][0]), "1.5");
  EXPECT_EQ(*first.rows[1][1], "name2");
  // A CHAR(3) column pads its value with blanks, so the two letters inserted come back as three
  // characters.
  EXPECT_EQ(*first.rows[0][2], "ab ");
  // A DATE travels in Oracle's seven-byte form and not as the text that was inserted.
  EXPECT_EQ(first.rows[0][3]->size(), 7u);
  EXPECT_EQ(first.number(), 0u) << "rows remain";
  const uint16_t cursor = first.error->cursor_id;
  // Starts at 2 for the rows that came with the execute; batches of two then add 2 and 1 to reach
  // 5.
  size_t fetched = 2;
  while (true) {
    std::string out;
    oranet::Writer w(&out);
    ttc::Encode(ttc::FetchRequest{cursor, 2}, c.NextSequence(), c.dialect(), w);
    Reply more = CallOk(&c, out);
    // Rows are counted before the end is tested, because the reply that reports the end of the
    // data may still carry the last row.
    fetched += more.rows.size();
    if (more.number() == ttc::kErrNoDataFound) break;
    // Without this fatal check, a reply with some other error would keep the loop fetching
    // forever.
    ASSERT_EQ(more.number(), 0u);
  }
  EXPECT_EQ(fetched, 5u);

  // A statement longer than several packets.
  std::string sql = "SELECT COUNT(*) FROM t /* " + std::string(30000, 'x') + " */";
  Reply count = CallOk(&c, c.ExecuteSql(sql, 1));
  ASSERT_EQ(count.rows.size(), 1u);
  // The right count shows that the statement was put together again from its packets, since a cut
  // comment would not have parsed.
  EXPECT_EQ(*oranet::DecodeNumber(*count.rows[0][0]), "5");

  Reply bad = CallOk(&c, c.ExecuteSql("SELECT * FROM nosuch", 2));
  EXPECT_EQ(bad.number(), 942u);
  EXPECT_NE(bad.error->message.find("ORA-00942"), std::string::npos);
}

TEST_F(ListenerTest, BreakInterruptsTheRunningCallAndTheConnectionGoesOn) {
  for (int release : {19, 23}) {
    Serve({{"server_version", release}});
    NetTestClient c;
    LogIn(&c, "system", "manager");
    // The call and the break travel back to back: the break wins whether it arrives before
    // the statement starts or while it sleeps.
    ASSERT_TRUE(c.Send(c.ExecuteSql("BEGIN DBMS_LOCK.SLEEP(600); END;")).ok());
    ASSERT_TRUE(c.SendBreak().ok());
    // The sleep would last 600 seconds, so a reply with error 1013 can only come from the break.
    auto r = c.Receive();
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->broke) << "the break/reset exchange precedes the reply";
    EXPECT_EQ(r->number(), 1013u) << release;
    // The ping shows that both sides are in step again: a packet left over from the break exchange
    // would be taken for its reply.
    EXPECT_TRUE(CallOk(&c, Ping(&c)).status);
    // A break between calls is answered the same way.
    ASSERT_TRUE(c.SendBreak().ok());
    auto idle = c.Receive();
    ASSERT_TRUE(idle.ok()) << idle.error().text();
    EXPECT_TRUE(idle->broke);
    EXPECT_EQ(idle->number(), 1013u);
    EXPECT_TRUE(CallOk(&c, Ping(&c)).status);
  }
}

// Stopping ends connections in the middle of a call: a sleeping statement does not hold the
// listener (were it to, the test would run into its time-out).
TEST_F(ListenerTest, StopEndsConnectionsWhoseCallsSleep) {
  // Stop is called here directly; the one that TearDown brings about through the destructor then
  // finds the work done.
  Serve();
  NetTestClient c;
  LogIn(&c, "system", "manager");
  ASSERT_TRUE(c.Send(c.ExecuteSql("BEGIN DBMS_LOCK.SLEEP(36000); END;")).ok());
  // The statement runs once its session row shows it logged in; Stop may come at any point.
  listener_->Stop();
  // Either a closed connection or an error reply is right, depending on how far the call had come;
  // only a reply without an error would mean that the ten-hour sleep counted as finished.
  auto r = c.Receive();
  EXPECT_FALSE(r.ok() && r->number() == 0) << "the sleep did not complete";
}

// Requests of random bytes, some after a plausible message start: each gets an error or ends its
// connection, and the listener goes on serving.
TEST_F(ListenerTest, GarbageRequestsNeverStopTheListener) {
  Serve();
  // The fixed seed makes each run produce the same requests, so a failure can be repeated.
  std::mt19937 random(20240601);
  auto fresh = [&] {
    auto c = std::make_unique<NetTestClient>();
    LogIn(c.get(), "system", "manager");
    return c;
  };
  auto c = fresh();
  const int rounds = base::testing::StressCount(300);
  int errors = 0, closed = 0;
  for (int i = 0; i < rounds; ++i) {
    std::string payload;
    const int starts[] = {ttc::kMsgFunction, ttc::kMsgPiggyback, -1};
    // About a third of the requests get -1 and are wholly random; the others begin with a real
    // message type, a function code and a sequence number, so they reach the decoders behind the
    // first check.
    const int start = starts[random() % 3];
    if (start >= 0) {
      payload.push_back(static_cast<char>(start));
      const uint8_t functions[] = {ttc::kFuncExecute, ttc::kFuncReexecute, ttc::kFuncFetch,
                                   ttc::kFuncCloseCursors, static_cast<uint8_t>(random())};
      payload.push_back(static_cast<char>(functions[random() % 5]));
      payload.push_back(static_cast<char>(c->NextSequence()));
    }
    // The length is 1 to 200 bytes, never 0, so a request always has some random content.
    const size_t n = 1 + random() % 200;
    for (size_t j = 0; j < n; ++j) payload.push_back(static_cast<char>(random()));
    if (!c->Send(payload).ok()) {
      ++closed;
      c = fresh();
      continue;
    }
    // A random request may also look like the start of a longer one; a ping completes it or
    // shows that the server still waits for the rest.
    auto r = c->Receive();
    if (r.ok()) {
      // A reply to garbage must carry an error. The same connection then takes the next round, so
      // the test also covers requests that follow a rejected one.
      ++errors;
      EXPECT_NE(r->number(), 0u) << "garbage was accepted";
    } else {
      ++closed;
      c = fresh();
    }
  }
  // Each round ends in exactly one of the two counters, so with 300 rounds they must add up to
  // 300.
  EXPECT_EQ(errors + closed, rounds);
  auto last = fresh();
  EXPECT_TRUE(CallOk(last.get(), Ping(last.get())).status);
}

TEST_F(ListenerTest, CreatedAccountsGetTheDatabasesVerifierTypes) {
  Serve({{"verifier_types", {"11G"}}});
  NetTestClient c;
  LogIn(&c, "system", "manager");
  // The name is not quoted and is stored as EVE, the key looked up below, while the quoted
  // password keeps its capital letter and blank.
  EXPECT_EQ(CallOk(&c, c.ExecuteSql("CREATE USER eve IDENTIFIED BY \"Eve pw\"")).number(), 0u);
  EXPECT_EQ(CallOk(&c, c.ExecuteSql("GRANT CREATE SESSION TO eve")).number(), 0u);
  State state;
  ASSERT_FALSE(db_->Snapshot(&state));
  const Account& eve = state.accounts.at("EVE");
  // The new account names no verifier kinds, so it follows the database's list, which here holds
  // only 11G.
  EXPECT_TRUE(eve.net.v11g.has_value());
  EXPECT_FALSE(eve.net.v12c.has_value());
  nlohmann::json doc = StateToJson(state);
  EXPECT_EQ(doc.dump().find("Eve pw"), std::string::npos) << "no password is kept";
  NetTestClient e;
  // Logging in over a second connection proves that the stored 11G verifier was made from the
  // right password.
  LogIn(&e, "eve", "Eve pw");
}

}  // namespace
}  // namespace oracle_standin::net
