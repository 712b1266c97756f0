// Speed of the stand-in's listener on loopback, seen from a client made of the shared
// protocol code: a whole login (connection phase, network services, set-up, both login phases)
// with each verifier type, and one round trip of a ping and of a bound session lookup. The
// plugin's network driver is measured against these figures; the listener must not be what
// its benchmarks measure.
#include <benchmark/benchmark.h>

#include "oranet/ttc_constants.h"
#include "tools/oracle_standin/net/listener.h"
#include "tools/oracle_standin/net/testing/bench_listener.h"
#include "tools/oracle_standin/net/testing/net_test_client.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;

Listener* Serve() {
  static Listener* listener = [] {
    auto l = testing::StartBenchListener();
    return l.ok() ? l->release() : nullptr;
  }();
  return listener;
}

std::string Descriptor(int port) {
  return "(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=127.0.0.1)(PORT=" + std::to_string(port) +
         "))(CONNECT_DATA=(SERVICE_NAME=XEPDB1)))";
}

bool LogIn(testing::NetTestClient* c, const char* user, const char* password) {
  Listener* l = Serve();
  if (!l) return false;
  if (c->Connect(l->port(), Descriptor(l->port())).kind !=
      testing::ConnectResult::Kind::kAccepted) {
    return false;
  }
  if (!c->SetUp().ok()) return false;
  auto r = c->Login(user, password);
  return r.ok() && r->number() == 0;
}

void BM_Login(benchmark::State& state, const char* user, const char* password) {
  for (auto _ : state) {
    testing::NetTestClient c;
    if (!LogIn(&c, user, password)) return state.SkipWithError("login failed");
    c.Close();
  }
}
BENCHMARK_CAPTURE(BM_Login, verifier_11g, "V11", "pw 11")->UseRealTime();
BENCHMARK_CAPTURE(BM_Login, verifier_12c, "V12", "pw 12")->UseRealTime();

void BM_PingRoundTrip(benchmark::State& state) {
  testing::NetTestClient c;
  if (!LogIn(&c, "SYSTEM", "manager")) return state.SkipWithError("login failed");
  for (auto _ : state) {
    std::string out;
    oranet::Writer w(&out);
    ttc::EncodeSimpleCall(ttc::kFuncPing, c.NextSequence(), c.dialect(), w);
    auto r = c.Call(out);
    if (!r.ok() || !r->status) return state.SkipWithError("ping failed");
  }
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

void BM_SessionLookupRoundTrip(benchmark::State& state) {
  testing::NetTestClient c;
  if (!LogIn(&c, "SYSTEM", "manager")) return state.SkipWithError("login failed");
  ttc::BindMetadata text;
  text.max_size = 128;
  text.charset = ttc::kCharsetUtf8;
  text.csform = ttc::kCsformImplicit;
  // As a client with a statement cache does: one full execute, then re-executes of the cursor.
  const std::vector<ttc::BindRow> rows{{std::string("system")}};
  auto first = c.Call(c.ExecuteSql(
      "SELECT inst_id, sid, serial#, username FROM gv$session WHERE username = UPPER(:1)", 10,
      {text}, rows));
  // Sessions of earlier benchmarks may still be ending: at least our own is there.
  if (!first.ok() || first->rows.empty()) return state.SkipWithError("lookup failed");
  const uint32_t cursor = first->error->cursor_id;
  for (auto _ : state) {
    std::string out;
    oranet::Writer w(&out);
    ttc::Encode(
        ttc::ReexecuteRequest{ttc::kFuncReexecuteAndFetch, cursor, 10, ttc::kExecExecute, 0, rows},
        {text}, c.NextSequence(), c.dialect(), w);
    auto r = c.Call(out);
    if (!r.ok() || r->rows.empty()) return state.SkipWithError("lookup failed");
  }
}
BENCHMARK(BM_SessionLookupRoundTrip)->UseRealTime();

}  // namespace
}  // namespace oracle_standin::net

BENCHMARK_MAIN();
