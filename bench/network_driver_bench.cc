// The network driver on loopback against the stand-in's listener in this process: logins with
// each verifier type (median and 99th percentile), the client's own CPU time per statement
// (encoding the call and decoding its reply, without the round trip), one statement and one
// ping over loopback, and the round trips that the engine's NewUser and DeleteUser make,
// counted at the listener.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "dbplugin/database.h"
#include "ocinet/driver.h"
#include "ocinet/reply.h"
#include "ocinet/values.h"
#include "oracle/oracle.h"
#include "oranet/oracle_number.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_reply.h"
#include "sql/db.h"
#include "tools/oracle_standin/net/listener.h"
#include "tools/oracle_standin/net/testing/bench_listener.h"

namespace {

namespace ttc = oranet::ttc;
using Clock = std::chrono::steady_clock;

std::atomic<int> requests{0};

oracle_standin::net::Listener* Serve() {
  static oracle_standin::net::Listener* listener = [] {
    oracle_standin::net::Listener::Options options;
    options.trace = [](const oracle_standin::net::TracedRequest& r) {
      if (r.kind == oracle_standin::net::TracedRequest::Kind::kMessage) requests++;
    };
    auto l = oracle_standin::net::testing::StartBenchListener(options);
    (void)sql::Register("oci8", std::make_shared<ocinet::Driver>());
    return l.ok() ? l->release() : nullptr;
  }();
  return listener;
}

std::string Dsn(const char* credentials) {
  return std::string(credentials) + "@127.0.0.1:" + std::to_string(Serve()->port()) + "/XEPDB1";
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * v.size()))];
}

void BM_Login(benchmark::State& state, const char* credentials) {
  if (!Serve()) return state.SkipWithError("no listener");
  ocinet::Driver driver;
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto conn = driver.Open(base::Context::Background(), Dsn(credentials));
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!conn.ok()) return state.SkipWithError(conn.error().text().c_str());
    state.PauseTiming();
    (void)(*conn)->Close();
    state.ResumeTiming();
  }
  state.counters["median_us"] = Percentile(us, 0.5);
  state.counters["p99_us"] = Percentile(us, 0.99);
}
BENCHMARK_CAPTURE(BM_Login, verifier_11g, "v11/pw 11")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Login, verifier_12c, "v12/pw 12")->Unit(benchmark::kMicrosecond);

// The client's own work for the session lookup: the execute call with its text bind encoded,
// then a reply of a describe with three NUMBER columns, one row and the error information
// decoded and read into values. No socket is involved.
void BM_StatementClientCpu(benchmark::State& state) {
  ttc::Dialect d{ttc::kFieldVersion19_1};
  std::string reply;
  {
    oranet::Writer w(&reply);
    ttc::DescribeInfo describe;
    for (const char* name : {"INST_ID", "SID", "SERIAL#"}) {
      ttc::ColumnInfo c;
      c.type = ttc::kTypeNumber;
      c.max_size = 22;
      c.name = name;
      describe.columns.push_back(c);
    }
    ttc::Encode(describe, d, w);
    ttc::Encode(ttc::RowHeader{}, w);
    ttc::EncodeRow(
        {*oranet::EncodeNumber("1"), *oranet::EncodeNumber("123"), *oranet::EncodeNumber("45678")},
        w);
    ttc::ErrorInfo e;
    e.number = ttc::kErrNoDataFound;
    e.cursor_id = 3;
    e.row_count = 1;
    e.message = "ORA-01403: no data found\n";
    ttc::Encode(e, d, w);
  }
  const std::string sql = "SELECT inst_id, sid, serial# FROM gv$session WHERE username = :1";
  for (auto _ : state) {
    ttc::ExecuteRequest e;
    e.options =
        ttc::kExecParse | ttc::kExecExecute | ttc::kExecFetch | ttc::kExecNotPlsql | ttc::kExecBind;
    e.sql = sql;
    e.prefetch_rows = 100;
    ttc::BindMetadata meta;
    std::optional<std::string> bytes;
    (void)ocinet::EncodeBind(sql::Value("Q_APP_USER_1234"), *oci::Zone::UTC(), &meta, &bytes);
    e.binds.push_back(meta);
    e.rows.push_back({std::move(bytes)});
    e.al8i4[0] = 1;
    e.al8i4[7] = 1;
    std::string out;
    oranet::Writer w(&out);
    ttc::Encode(e, 7, d, w);
    benchmark::DoNotOptimize(out);
    ocinet::ReplyReader reader(d, false);
    auto done = reader.Feed(reply);
    if (!done.ok() || !*done) return state.SkipWithError("reply did not decode");
    const ocinet::Reply& r = reader.reply();
    for (size_t i = 0; i < r.describe->columns.size(); ++i) {
      auto v = ocinet::DecodeColumn(r.describe->columns[i], r.rows[0][i], *oci::Zone::UTC());
      benchmark::DoNotOptimize(v);
    }
  }
}
BENCHMARK(BM_StatementClientCpu);

double ThreadCpuUs() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// One round trip over loopback: a ping, and the bound session lookup; the counter gives the
// calling thread's CPU per call (its share of the socket calls included).
void BM_OverLoopback(benchmark::State& state, bool lookup) {
  if (!Serve()) return state.SkipWithError("no listener");
  auto conn = ocinet::Driver().Open(base::Context::Background(), Dsn("system/manager"));
  if (!conn.ok()) return state.SkipWithError(conn.error().text().c_str());
  const base::Context ctx = base::Context::Background();
  const double cpu0 = ThreadCpuUs();
  for (auto _ : state) {
    if (!lookup) {
      if (!(*conn)->Ping(ctx).ok()) return state.SkipWithError("ping failed");
      continue;
    }
    auto st =
        (*conn)->Prepare(ctx, "SELECT inst_id, sid, serial# FROM gv$session WHERE username = :1");
    auto rows = (*st)->Query(ctx, {sql::Value("NOBODY")});
    if (!rows.ok()) return state.SkipWithError(rows.error().text().c_str());
    std::vector<sql::Value> row;
    while ((*rows)->Next(&row).ok()) {
    }
    (void)(*rows)->Close();
    (void)(*st)->Close();
  }
  state.counters["client_cpu_us"] =
      benchmark::Counter((ThreadCpuUs() - cpu0) / static_cast<double>(state.iterations()));
  (void)(*conn)->Close();
}
BENCHMARK_CAPTURE(BM_OverLoopback, ping, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_OverLoopback, session_lookup, true)->Unit(benchmark::kMicrosecond);

// Round trips per engine operation, counted at the listener: NewUser with the two creation
// statements, DeleteUser with the default revocation.
void BM_EngineRoundTrips(benchmark::State& state) {
  if (!Serve()) return state.SkipWithError("no listener");
  auto engine = oracle::New(oracle::EngineOptions{});
  if (!engine.ok()) return state.SkipWithError("no engine");
  const base::Context ctx = base::Context::Background();
  nlohmann::json config = {{"connection_url", "{{username}}/{{password}}@127.0.0.1:" +
                                                  std::to_string(Serve()->port()) + "/XEPDB1"},
                           {"username", "system"},
                           {"password", "manager"}};
  if (!(*engine)->Initialize(ctx, dbplugin::InitializeRequest{config, true}).ok()) {
    return state.SkipWithError("initialize failed");
  }
  int new_user = 0, delete_user = 0, n = 0;
  for (auto _ : state) {
    dbplugin::NewUserRequest r;
    r.username_config = {"bench", "role"};
    r.statements.commands = {"CREATE USER {{name}} IDENTIFIED BY \"{{password}}\"",
                             "GRANT CONNECT TO {{name}}"};
    r.password = "bench-Pw1";
    int before = requests.load();
    auto user = (*engine)->NewUser(ctx, r);
    if (!user.ok()) return state.SkipWithError(user.error().text().c_str());
    new_user += requests.load() - before;
    before = requests.load();
    auto del = (*engine)->DeleteUser(ctx, dbplugin::DeleteUserRequest{user->username, {}});
    if (!del.ok()) return state.SkipWithError(del.error().text().c_str());
    delete_user += requests.load() - before;
    ++n;
  }
  state.counters["new_user_round_trips"] = static_cast<double>(new_user) / n;
  state.counters["delete_user_round_trips"] = static_cast<double>(delete_user) / n;
  (void)(*engine)->Close();
}
BENCHMARK(BM_EngineRoundTrips)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
