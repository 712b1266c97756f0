// The network driver held to Oracle's own thin client (npm oracledb, run by Node.js): both run
// the same plan of operations (the logins with each verifier type, the ping, DDL and a PL/SQL
// block without binds, the session lookup with one text bind returning NUMBER columns, ALTER
// SYSTEM KILL SESSION, the transaction start for `isolation`, commit, rollback, a break and
// the logoff) against the stand-in's listener, whose trace decodes everything each client
// sends. Message by message, the decoded contents must agree: connect packets and their
// connect data, the network services request, the set-up messages, function codes, execute
// options, al8i4 entries, bind and define metadata, bind values, statement texts, login modes
// and the login's key/value pairs, markers, closed cursors. Both must also refuse a listener
// that cannot prove it knows the password's verifier.
//
// What legitimately differs is reduced before the comparison, each for a reason:
// - the client's identity: its program, machine, process id and OS user (connect data CID,
//   AUTH_TERMINAL, AUTH_PROGRAM_NM, AUTH_MACHINE, AUTH_PID, AUTH_SID), its driver name and
//   version (the protocol message, SESSION_CLIENT_DRIVER_NAME, SESSION_CLIENT_VERSION, the
//   version of the network services request and of each of its services): a server records
//   them and decides nothing by them;
// - the client's own transport, as the connect packet describes it (the characteristics of
//   its TCP implementation and the largest transport unit it takes): the listener answers
//   with what both sides can do, and the data packets follow the SDU, which agrees;
// - values that are random on every login: the connection id of the connect data (which ours
//   leaves out: it only names the connection in the listener's log) and of the network
//   services request, the encrypted session key, password and speedy key (their sizes must
//   agree; that the server could decrypt them shows in both logins succeeding);
// - the session settings of AUTH_ALTER_SESSION: Oracle's client sets only the time zone, ours
//   the language and territory as well, as the client library does; both are a statement the
//   server runs, NUL-terminated;
// - two bits of al8i4[9]: Oracle's client asks for result sets a PL/SQL block returns with
//   DBMS_SQL.RETURN_RESULT, which ours does not read, and keeps a pooled server session (a
//   connection broker's) through the first execution of a block, which ours never uses;
// - capabilities and data types ours does not declare: a capability byte ours leaves at zero
//   asks the server for the baseline form of that part of the protocol, which is the form
//   ours reads, and ours declares only the types it reads. Where ours declares a capability
//   or a type, it must be declared exactly as Oracle's client declares it (the field version
//   included, which both lower to the server's);
// - sequence numbers and the 23 header token, which the trace does not carry.
// Whatever else differs fails the test, naming the message and printing both decodings.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/format.h"
#include "base/mutex.h"
#include "base/testing/child_process.h"
#include "ocinet/connection.h"
#include "ocinet/driver.h"
#include "oranet/connect_descriptor.h"
#include "oranet/nv_pair.h"
#include "oranet/ttc_constants.h"
#include "tools/oracle_standin/net/listener.h"
#include "tools/oracle_standin/state.h"

extern char** environ;

namespace ocinet {
namespace {

using nlohmann::json;
using oracle_standin::net::TracedRequest;
namespace ttc = oranet::ttc;

// Events are awaited with bounds this generous; nothing depends on how fast they come.
constexpr std::chrono::seconds kEventTimeout(60);
constexpr char kIdentity[] = "<client identity>";
constexpr char kRandom[] = "<random>";
constexpr char kTransport[] = "<the client's own transport>";

const base::Context kCtx = base::Context::Background();

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ---- The decoded requests, reduced to what must agree ----

// A name-value tree as JSON: lists become objects by upper-case name (order does not matter
// to a listener), repeated names arrays.
json Tree(const oranet::NvPair& p) {
  if (!p.is_list) return p.atom;
  json o = json::object();
  for (const auto& c : p.list) {
    const std::string name = Upper(c.name);
    json v = Tree(c);
    if (!o.contains(name)) {
      o[name] = std::move(v);
    } else {
      if (!o[name].is_array()) o[name] = json::array({o[name]});
      o[name].push_back(std::move(v));
    }
  }
  return o;
}

json ConnectData(const std::string& text) {
  auto tree = oranet::ParseNvPair(text);
  if (!tree.ok()) return "does not parse: " + text;
  json j = Tree(*tree);
  json* data = j.contains("CONNECT_DATA") ? &j["CONNECT_DATA"] : nullptr;
  if (data && data->is_object()) {
    if (data->contains("CID")) {
      for (auto& [key, value] : (*data)["CID"].items()) value = kIdentity;
    }
    data->erase("CONNECTION_ID");
  }
  return j;
}

json Connect(const oranet::ConnectPacket& c) {
  return {{"version", c.version},
          {"min_version", c.min_version},
          {"options", c.options},
          {"sdu", c.sdu},
          {"tdu", kTransport},
          {"nt_characteristics", kTransport},
          {"na_flags0", c.na_flags0},
          {"na_flags1", c.na_flags1},
          {"compression", c.compression},
          {"flags2", c.flags2},
          {"header_flags", c.header_flags},
          {"connect_data", ConnectData(c.connect_data)}};
}

json Services(const oranet::NaMessage& m) {
  json services = json::array();
  for (const auto& s : m.services) {
    json subpackets = json::array();
    for (const auto& p : s.subpackets) {
      // Each service starts with the client's version; the supervisor's second sub-packet is
      // the connection id, random for each connection.
      json value = Hex(p.value);
      if (subpackets.empty()) value = kIdentity;
      if (s.service == oranet::kNaSupervisor && subpackets.size() == 1) value = kRandom;
      subpackets.push_back({{"type", p.type}, {"value", value}});
    }
    services.push_back({{"service", s.service}, {"error", s.error}, {"subpackets", subpackets}});
  }
  return {{"version", kIdentity}, {"flags", m.flags}, {"services", services}};
}

json Caps(const std::string& caps) {
  json bytes = json::array();
  for (unsigned char c : caps) bytes.push_back(c);
  return bytes;
}

json DataTypes(const ttc::DataTypesRequest& d) {
  // By type number: the order of the list means nothing to a server.
  std::map<uint16_t, json> by_type;
  for (const auto& t : d.types) by_type[t.type] = {t.type, t.conv_type, t.representation};
  json types = json::array();
  for (auto& [type, entry] : by_type) types.push_back(std::move(entry));
  return {{"charset", d.charset},
          {"ncharset", d.ncharset},
          {"encoding", d.encoding},
          {"compile_caps", Caps(d.compile_caps)},
          {"runtime_caps", Caps(d.runtime_caps)},
          {"types", types}};
}

json PairValue(const ttc::KeyValue& kv) {
  static const char* const kIdentityKeys[] = {"AUTH_TERMINAL",
                                              "AUTH_PROGRAM_NM",
                                              "AUTH_MACHINE",
                                              "AUTH_PID",
                                              "AUTH_SID",
                                              "SESSION_CLIENT_DRIVER_NAME",
                                              "SESSION_CLIENT_VERSION"};
  static const char* const kSecretKeys[] = {"AUTH_SESSKEY", "AUTH_PASSWORD",
                                            "AUTH_PBKDF2_SPEEDY_KEY"};
  for (const char* k : kIdentityKeys) {
    if (kv.key == k) return kIdentity;
  }
  for (const char* k : kSecretKeys) {
    if (kv.key == k) return base::Format("<%d random characters>", kv.value.size());
  }
  if (kv.key == "AUTH_ALTER_SESSION") {
    const bool statement = kv.value.rfind("ALTER SESSION SET ", 0) == 0 && !kv.value.empty() &&
                           kv.value.back() == '\0';
    return statement ? "<session settings, NUL-terminated>" : "not a statement: " + kv.value;
  }
  return kv.value;
}

json Auth(const ttc::AuthRequest& a) {
  json pairs = json::object();
  for (const auto& kv : a.pairs) pairs[kv.key] = {{"value", PairValue(kv)}, {"flags", kv.flags}};
  return {{"user", a.user}, {"mode", base::Format("0x%x", a.mode)}, {"pairs", pairs}};
}

json Binds(const std::vector<ttc::BindMetadata>& binds) {
  json out = json::array();
  for (const auto& b : binds) {
    out.push_back({{"type", b.type},
                   {"flags", b.flags},
                   {"max_size", b.max_size},
                   {"max_elements", b.max_elements},
                   {"cont_flags", b.cont_flags},
                   {"oid", Hex(b.oid)},
                   {"version", b.version},
                   {"charset", b.charset},
                   {"csform", b.csform},
                   {"lob_prefetch", b.lob_prefetch},
                   {"oaccolid", b.oaccolid}});
  }
  return out;
}

json Rows(const std::vector<ttc::BindRow>& rows) {
  json out = json::array();
  for (const auto& row : rows) {
    json r = json::array();
    for (const auto& v : row) r.push_back(v ? json(Hex(*v)) : json(nullptr));
    out.push_back(r);
  }
  return out;
}

json Execute(const ttc::ExecuteRequest& e) {
  json al8i4 = json::array();
  for (size_t i = 0; i < e.al8i4.size(); ++i) {
    uint32_t v = e.al8i4[i];
    if (i == 9) v &= ~(ttc::kExecImplicitResultSet | ttc::kExecNoImplicitRelease);
    al8i4.push_back(v);
  }
  return {{"options", base::Format("0x%x", e.options)},
          {"cursor_id", e.cursor_id},
          {"sql", e.sql ? json(*e.sql) : json(nullptr)},
          {"prefetch_rows", e.prefetch_rows},
          {"max_long", e.max_long},
          {"dml_row_counts", e.dml_row_counts},
          {"al8i4", al8i4},
          {"binds", Binds(e.binds)},
          {"defines", Binds(e.defines)},
          {"rows", Rows(e.rows)}};
}

json Normal(const TracedRequest& t) {
  switch (t.kind) {
    case TracedRequest::Kind::kConnect:
      return {{"connect", Connect(*t.connect)}};
    case TracedRequest::Kind::kNetworkServices:
      return {{"network services", Services(*t.services)}};
    case TracedRequest::Kind::kMarker:
      return {{"marker", {{"type", t.marker->type}, {"data", t.marker->data}}}};
    case TracedRequest::Kind::kMessage:
      break;
  }
  json m = {{"message_type", t.message_type}, {"function", t.function}};
  if (!t.closed_cursors.empty()) m["closed_cursors"] = t.closed_cursors;
  if (t.protocol) {
    m["protocol"] = {{"versions", t.protocol->versions}, {"driver_name", kIdentity}};
  }
  if (t.data_types) m["data_types"] = DataTypes(*t.data_types);
  if (t.fast_auth) {
    const auto& f = *t.fast_auth;
    m["fast_auth"] = {{"version", f.version},
                      {"flags1", f.flags1},
                      {"flags2", f.flags2},
                      {"field_version", f.field_version},
                      {"protocol", {{"versions", f.protocol.versions}, {"driver_name", kIdentity}}},
                      {"data_types", DataTypes(f.data_types)}};
  }
  if (t.auth) m["auth"] = Auth(*t.auth);
  if (t.execute) m["execute"] = Execute(*t.execute);
  if (t.reexecute) m["reexecute"] = {{"cursor_id", t.reexecute->cursor_id}};
  if (t.fetch) m["fetch"] = {{"cursor_id", t.fetch->cursor_id}, {"rows", t.fetch->rows}};
  return m;
}

// Leaves out of Oracle's client's data type negotiation (`theirs`, from DataTypes()) what
// ours (`ours`) does not declare: capability bytes ours leaves at zero, types ours does not
// list.
void KeepWhatOursDeclares(const json& ours, json* theirs) {
  for (const char* caps : {"compile_caps", "runtime_caps"}) {
    json& t = (*theirs)[caps];
    const json& o = ours[caps];
    for (size_t i = 0; i < t.size(); ++i) {
      if (i >= o.size() || o[i] == 0) t[i] = 0;
    }
  }
  std::set<json> listed;
  for (const auto& entry : ours["types"]) listed.insert(entry[0]);
  json kept = json::array();
  for (const auto& entry : (*theirs)["types"]) {
    if (listed.count(entry[0])) kept.push_back(entry);
  }
  (*theirs)["types"] = std::move(kept);
}

// Oracle's client's request `theirs` reduced to what ours must send alike.
json Comparable(json theirs, const json& ours) {
  if (theirs.contains("data_types") && ours.contains("data_types")) {
    KeepWhatOursDeclares(ours["data_types"], &theirs["data_types"]);
  }
  if (theirs.contains("fast_auth") && ours.contains("fast_auth")) {
    KeepWhatOursDeclares(ours["fast_auth"]["data_types"], &theirs["fast_auth"]["data_types"]);
  }
  return theirs;
}

// A short name for a request in failure messages.
std::string Label(const TracedRequest& t) {
  switch (t.kind) {
    case TracedRequest::Kind::kConnect:
      return "connect packet";
    case TracedRequest::Kind::kNetworkServices:
      return "network services request";
    case TracedRequest::Kind::kMarker:
      return "marker";
    case TracedRequest::Kind::kMessage:
      break;
  }
  if (t.execute && t.execute->sql) return "execute \"" + t.execute->sql->substr(0, 60) + "\"";
  return base::Format("message type %d, function %d", t.message_type, t.function);
}

// ---- Node.js running Oracle's client ----

// This process's environment with the plan added, for the script.
std::vector<std::string> ThinClientEnvironment(const json& plan) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("DRIVER_PLAN=" + plan.dump());
  return env;
}

// ---- The plan ----

const char kSleep[] = "BEGIN DBMS_LOCK.SLEEP(6000); END;";

struct Account {
  const char* user;
  const char* password;
};
constexpr Account kAdmin12c = {"SYSTEM", "manager pw"};
constexpr Account kUser11g = {"V11", "v11 pw"};
constexpr Account kVictim = {"AGREE_VICTIM", "victim pw"};

json StateFor(int release) {
  return {{"admin",
           {{"username", kAdmin12c.user},
            {"password", kAdmin12c.password},
            {"verifier_types", {"12C"}}}},
          {"accounts",
           {{{"username", kUser11g.user},
             {"password", kUser11g.password},
             {"verifier_types", {"11G"}},
             {"grants", {"CONNECT"}}},
            {{"username", kVictim.user},
             {"password", kVictim.password},
             {"verifier_types", {"12C"}},
             {"grants", {"CONNECT"}}}}},
          {"verifier_types", {"11G", "12C"}},
          {"services", {"XEPDB1"}},
          {"sleep_scale", 0.01},
          {"server_version", release}};
}

// What the plugin's engine sends, in the order it sends it, with the `kill` statement for
// the session to disconnect.
json PlanFor(int port, const std::string& kill) {
  const json admin_steps = json::array({
      {{"op", "ping"}},
      {{"op", "begin"}, {"sql", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
      {{"op", "exec"}, {"sql", "CREATE USER AGREE_USER IDENTIFIED BY \"agree pw\""}},
      {{"op", "exec"},
       {"sql", "BEGIN EXECUTE IMMEDIATE 'GRANT CREATE SESSION TO AGREE_USER'; END;"}},
      {{"op", "commit"}},
      {{"op", "query"},
       {"sql", "SELECT inst_id, sid, serial#, username FROM gv$session WHERE username = UPPER(:1)"},
       {"binds", {"agree_victim"}}},
      {{"op", "exec"}, {"sql", kill}, {"autoCommit", true}},
      {{"op", "begin"}, {"sql", "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE"}},
      {{"op", "break"}, {"sql", kSleep}},
      {{"op", "rollback"}},
  });
  return {{"connect", "127.0.0.1:" + std::to_string(port) + "/XEPDB1"},
          {"connections",
           {{{"user", kAdmin12c.user}, {"password", kAdmin12c.password}, {"steps", admin_steps}},
            {{"user", kUser11g.user},
             {"password", kUser11g.password},
             {"steps", json::array({{{"op", "ping"}}})}}}}};
}

class ThinClientTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    db_ = oracle_standin::Database::Memory();
    oracle_standin::net::Listener::Options options;
    options.trace = [this](const TracedRequest& t) {
      base::MutexLock lock(&mu_);
      traced_.push_back(t);
      cv_.SignalAll();
    };
    auto l = oracle_standin::net::Listener::Start(db_, options);
    ASSERT_TRUE(l.ok()) << l.error().text();
    listener_ = std::move(*l);
  }
  // The victim's logoff and the listener's sessions trace into the members below: both end
  // (the listener joins its sessions' threads) before those members go.
  void TearDown() override {
    victim_.reset();
    listener_.reset();
  }

  // A fresh database, the same for every run, with a session of the victim open on it;
  // returns the statement that kills that session. What the listener traced is dropped.
  std::string Prepare(int release) {
    victim_.reset();
    std::string why;
    auto state = oracle_standin::StateFromJson(StateFor(release), &why);
    EXPECT_TRUE(state) << why;
    if (!state) return "";
    EXPECT_FALSE(db_->Reset(*state));
    auto victim = Driver().Open(kCtx, Dsn(kVictim));
    EXPECT_TRUE(victim.ok()) << victim.error().text();
    if (!victim.ok()) return "";
    victim_ = std::move(*victim);
    const ServerInfo& info = dynamic_cast<Connection&>(*victim_).server();
    base::MutexLock lock(&mu_);
    traced_.clear();
    return base::Format("ALTER SYSTEM KILL SESSION '%d,%d,@1' IMMEDIATE", info.sid, info.serial);
  }

  std::string Dsn(const Account& a) const {
    return std::string(a.user) + "/" + a.password +
           "@127.0.0.1:" + std::to_string(listener_->port()) + "/XEPDB1?isolation=SERIALIZABLE";
  }

  // Waits until the listener has traced an execute of `sql`.
  bool WaitForExecute(const std::string& sql) {
    const auto deadline = base::CondVar::Clock::now() + kEventTimeout;
    base::MutexLock lock(&mu_);
    while (true) {
      for (const auto& t : traced_) {
        if (t.execute && t.execute->sql == sql) return true;
      }
      if (!cv_.WaitUntil(&mu_, deadline)) return false;
    }
  }

  // What the listener traced since Prepare, by connection (the victim's left out), in the
  // order the connections came.
  std::vector<std::vector<TracedRequest>> Connections() {
    base::MutexLock lock(&mu_);
    std::map<uint32_t, std::vector<TracedRequest>> by_connection;
    for (const auto& t : traced_) by_connection[t.connection].push_back(t);
    std::vector<std::vector<TracedRequest>> out;
    for (auto& [id, requests] : by_connection) out.push_back(std::move(requests));
    return out;
  }

  void RunWithThinClient(const json& plan) {
    base::testing::ChildProcess node({NODE_EXECUTABLE, DRIVER_OPERATIONS_SCRIPT},
                                     ThinClientEnvironment(plan));
    ASSERT_TRUE(node.started()) << "cannot start " << NODE_EXECUTABLE;
    while (auto line = node.ReadLine(kEventTimeout)) {
      if (*line == "waiting for break") {
        ASSERT_TRUE(WaitForExecute(kSleep)) << "Oracle's client never sent " << kSleep;
        ASSERT_TRUE(node.WriteLine("break"));
      } else if (*line == "done") {
        break;
      }
    }
    ASSERT_EQ(node.Wait(kEventTimeout), 0)
        << "the thin client failed or did not end (its error is on standard error above)";
  }

  void RunWithDriver(const json& plan) {
    for (const auto& c : plan["connections"]) {
      const Account account{c["user"].get_ref<const std::string&>().c_str(),
                            c["password"].get_ref<const std::string&>().c_str()};
      auto conn = Driver().Open(kCtx, Dsn(account));
      ASSERT_TRUE(conn.ok()) << conn.error().text();
      std::unique_ptr<sql::driver::Tx> tx;
      for (const auto& step : c["steps"]) {
        SCOPED_TRACE(step.dump());
        RunStep(**conn, step, &tx);
        if (HasFatalFailure()) return;
      }
      EXPECT_TRUE((*conn)->Close().ok());
    }
  }

  void RunStep(sql::driver::Conn& conn, const json& step, std::unique_ptr<sql::driver::Tx>* tx) {
    const std::string op = step["op"];
    const std::string text = step.value("sql", "");
    if (op == "ping") {
      ASSERT_TRUE(conn.Ping(kCtx).ok());
    } else if (op == "begin") {
      auto t = conn.Begin(kCtx, {});
      ASSERT_TRUE(t.ok()) << t.error().text();
      *tx = std::move(*t);
    } else if (op == "commit" || op == "rollback") {
      ASSERT_NE(*tx, nullptr);
      const base::Status st = op == "commit" ? (*tx)->Commit() : (*tx)->Rollback();
      ASSERT_TRUE(st.ok()) << st.error().text();
      tx->reset();
    } else if (op == "exec") {
      // The driver commits with the statement exactly when no transaction is open.
      ASSERT_EQ(step.value("autoCommit", false), *tx == nullptr);
      auto st = conn.Prepare(kCtx, text);
      ASSERT_TRUE(st.ok()) << st.error().text();
      auto r = (*st)->Exec(kCtx, {});
      ASSERT_TRUE(r.ok()) << r.error().text();
      ASSERT_TRUE((*st)->Close().ok());
    } else if (op == "query") {
      std::vector<sql::Value> args;
      for (const auto& b : step["binds"]) args.emplace_back(b.get<std::string>());
      auto st = conn.Prepare(kCtx, text);
      ASSERT_TRUE(st.ok()) << st.error().text();
      auto rows = (*st)->Query(kCtx, args);
      ASSERT_TRUE(rows.ok()) << rows.error().text();
      std::vector<sql::Value> row;
      base::Status next;
      while ((next = (*rows)->Next(&row)).ok()) {
      }
      ASSERT_TRUE(next.error().Is(base::ErrEOF())) << next.error().text();
      ASSERT_TRUE((*rows)->Close().ok());
      ASSERT_TRUE((*st)->Close().ok());
    } else if (op == "break") {
      ASSERT_NE(*tx, nullptr);
      auto [ctx, cancel] = base::Context::WithCancel(kCtx);
      auto st = conn.Prepare(ctx, text);
      ASSERT_TRUE(st.ok()) << st.error().text();
      std::thread breaker([&, cancel = cancel] {
        if (WaitForExecute(text)) cancel();
      });
      auto r = (*st)->Exec(ctx, {});
      breaker.join();
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().text().find("ORA-01013"), std::string::npos) << r.error().text();
      ASSERT_TRUE((*st)->Close().ok());
    } else {
      FAIL() << "unknown step";
    }
  }

  std::shared_ptr<oracle_standin::Database> db_;
  std::unique_ptr<oracle_standin::net::Listener> listener_;
  std::unique_ptr<sql::driver::Conn> victim_;
  base::Mutex mu_;
  base::CondVar cv_;
  std::vector<TracedRequest> traced_ GUARDED_BY(mu_);
};

TEST_P(ThinClientTest, TheDriverSendsWhatOraclesClientSends) {
  const int release = GetParam();
  const std::string kill = Prepare(release);
  ASSERT_FALSE(kill.empty());
  RunWithThinClient(PlanFor(listener_->port(), kill));
  if (HasFatalFailure()) return;
  const auto theirs = Connections();

  ASSERT_EQ(Prepare(release), kill) << "the victim's session differs between the runs";
  RunWithDriver(PlanFor(listener_->port(), kill));
  if (HasFatalFailure()) return;
  const auto ours = Connections();

  ASSERT_EQ(theirs.size(), 2u);
  ASSERT_EQ(ours.size(), theirs.size());
  for (size_t c = 0; c < theirs.size(); ++c) {
    const auto& a = theirs[c];
    const auto& b = ours[c];
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      const std::string where = base::Format("connection %d, request %d: ", c + 1, i + 1);
      if (i >= a.size()) {
        ADD_FAILURE() << where << "only ours sends " << Label(b[i]) << "\n" << Normal(b[i]).dump(2);
        continue;
      }
      if (i >= b.size()) {
        ADD_FAILURE() << where << "only Oracle's client sends " << Label(a[i]) << "\n"
                      << Normal(a[i]).dump(2);
        continue;
      }
      const json got = Normal(b[i]);
      const json want = Comparable(Normal(a[i]), got);
      EXPECT_TRUE(got == want) << where << Label(a[i]) << "\nOracle's client: " << want.dump()
                               << "\nours: " << got.dump()
                               << "\nours differs by: " << json::diff(want, got).dump();
    }
  }
}

// A listener that proves its knowledge of the verifier under the wrong key, as an impostor
// must: Oracle's client refuses it (NJS-173), and so does ours.
TEST_P(ThinClientTest, BothRefuseAServerThatCannotProveItKnowsTheVerifier) {
  json state = StateFor(GetParam());
  state["faults"] = {{"net_wrong_server_proof", true}};
  std::string why;
  auto s = oracle_standin::StateFromJson(state, &why);
  ASSERT_TRUE(s) << why;
  ASSERT_FALSE(db_->Reset(*s));
  json connections = json::array();
  for (const Account& a : {kAdmin12c, kUser11g}) {
    connections.push_back({{"user", a.user}, {"password", a.password}, {"refusedWith", "NJS-173"}});
  }
  RunWithThinClient({{"connect", "127.0.0.1:" + std::to_string(listener_->port()) + "/XEPDB1"},
                     {"connections", connections}});
  if (HasFatalFailure()) return;
  for (const Account& a : {kAdmin12c, kUser11g}) {
    auto conn = Driver().Open(kCtx, Dsn(a));
    ASSERT_FALSE(conn.ok()) << a.user;
    EXPECT_NE(conn.error().text().find("did not prove that it knows the password's verifier"),
              std::string::npos)
        << conn.error().text();
  }
}

// 19c: protocol and data types negotiated one by one; 23: fast authentication, end of
// request markers and the header token; 12.1: the oldest layout the driver speaks.
INSTANTIATE_TEST_SUITE_P(ServerLayouts, ThinClientTest, ::testing::Values(12, 19, 23),
                         [](const auto& info) { return "Oracle" + std::to_string(info.param); });

}  // namespace
}  // namespace ocinet
