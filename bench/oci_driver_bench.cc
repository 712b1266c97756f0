// What the "oci8" driver costs on top of the client library: the same statement executed
// through the client calls directly (prepare, statement type, execute, row count, release)
// and through the driver's connection, and through the pool, all against the stand-in.
// Connections are opened once and reused.
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "oci/client_library.h"
#include "oci/connection.h"
#include "oci/driver.h"
#include "oci/dsn.h"
#include "sql/db.h"

namespace {

constexpr char kDSN[] = "bench/bench-pw@dbhost:1521/ORCLPDB1";
constexpr char kQuery[] = "UPDATE bench SET id = 1 WHERE id = 2";
const base::Context kBg = base::Context::Background();

// Points the driver at the stand-in built beside this benchmark (unless another library is
// named) and creates the table the statements use; once per process.
void SetUpOnce() {
  static const bool kDone = [] {
    setenv(oci::kClientLibraryEnv, STANDIN_LIBRARY, 0);
    setenv("ORACLE_STANDIN_ENABLE", "1", 1);
    setenv("ORACLE_STANDIN_ADMIN_USER", "bench", 1);
    setenv("ORACLE_STANDIN_ADMIN_PASSWORD", "bench-pw", 1);
    if (!oci::RegisterDriver().ok()) std::exit(1);
    auto db = sql::Open(oci::kDriverName, kDSN).value();
    auto r = db->ExecContext(kBg, "CREATE TABLE bench (id NUMBER(10))");
    if (!r.ok()) {
      std::fprintf(stderr, "setup: %s\n", r.error().text().c_str());
      std::exit(1);
    }
    (void)db->Close();
    // The environment lives as long as the process; free it on the way out so the stand-in's
    // exit report of leftover handles stays quiet.
    std::atexit([] {
      if (auto lib = oci::Client(); lib.ok())
        (*lib)->api.handle_free((*lib)->env, oci::kOCI_HTYPE_ENV);
    });
    return true;
  }();
  (void)kDone;
}

std::unique_ptr<oci::Connection> Connect() {
  SetUpOnce();
  auto lib = oci::Client();
  if (!lib.ok()) {
    std::fprintf(stderr, "%s\n", lib.error().text().c_str());
    std::exit(1);
  }
  auto conn = oci::Connection::Open(*lib, oci::ParseDSN(kDSN).value(), kBg);
  if (!conn.ok()) {
    std::fprintf(stderr, "%s\n", conn.error().text().c_str());
    std::exit(1);
  }
  return std::move(*conn);
}

void BM_DirectClientCalls(benchmark::State& state) {
  auto conn = Connect();
  const oci::Api& api = conn->api();
  const auto* text = reinterpret_cast<const unsigned char*>(kQuery);
  const uint32_t len = sizeof kQuery - 1;
  for (auto _ : state) {
    void* stmt = nullptr;
    api.stmt_prepare2(conn->svc(), &stmt, conn->err(), text, len, nullptr, 0, oci::kOCI_NTV_SYNTAX,
                      oci::kOCI_DEFAULT);
    uint16_t type = 0;
    api.attr_get(stmt, oci::kOCI_HTYPE_STMT, &type, nullptr, oci::kOCI_ATTR_STMT_TYPE, conn->err());
    if (api.stmt_execute(conn->svc(), stmt, conn->err(), 1, 0, nullptr, nullptr,
                         oci::kOCI_COMMIT_ON_SUCCESS) != oci::kOCI_SUCCESS) {
      state.SkipWithError("execute failed");
    }
    uint32_t rows = 0;
    api.attr_get(stmt, oci::kOCI_HTYPE_STMT, &rows, nullptr, oci::kOCI_ATTR_ROW_COUNT, conn->err());
    api.stmt_release(stmt, conn->err(), nullptr, 0, oci::kOCI_DEFAULT);
  }
  (void)conn->Close();
}
BENCHMARK(BM_DirectClientCalls);

void RunDriver(benchmark::State& state, const base::Context& ctx) {
  auto conn = Connect();
  for (auto _ : state) {
    auto stmt = conn->Prepare(ctx, kQuery).value();
    if (!stmt->Exec(ctx, {}).ok()) state.SkipWithError("execute failed");
    (void)stmt->Close();
  }
  (void)conn->Close();
}

void BM_Driver(benchmark::State& state) { RunDriver(state, kBg); }
BENCHMARK(BM_Driver);

void BM_DriverCancellableContext(benchmark::State& state) {
  auto [ctx, cancel] =
      base::Context::WithDeadline(kBg, std::chrono::steady_clock::now() + std::chrono::hours(1));
  RunDriver(state, ctx);
  cancel();
}
BENCHMARK(BM_DriverCancellableContext);

void BM_PoolAndDriver(benchmark::State& state) {
  SetUpOnce();
  auto db = sql::Open(oci::kDriverName, kDSN).value();
  for (auto _ : state) {
    if (!db->ExecContext(kBg, kQuery).ok()) state.SkipWithError("execute failed");
  }
  (void)db->Close();
}
BENCHMARK(BM_PoolAndDriver);

}  // namespace

BENCHMARK_MAIN();
