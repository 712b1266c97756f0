// What the pool costs on top of its driver: each pair of benchmarks makes the same driver
// calls, once directly on a connection and once through the pool (checkout, call, return).
// The driver does nothing, so the difference is the pool's own cost per checkout and return.
#include <benchmark/benchmark.h>

#include "sql/db.h"

namespace {

// The no-op driver classes chain together: the driver opens a connection, and the connection hands
// out statements and transactions whose calls return at once. The direct benchmarks put a
// connection on the stack and call it themselves, while the pool benchmarks reach the same classes
// through the database handle that Pool() opens. Handles are made before the timed loop, so
// opening them is left out of the figures.
class NoopStmt : public sql::driver::Stmt {
 public:
  base::Result<sql::ExecResult> Exec(const base::Context&,
                                     const std::vector<sql::Value>&) override {
    return sql::ExecResult{1};
  }
  base::Result<std::unique_ptr<sql::driver::Rows>> Query(const base::Context&,
                                                         const std::vector<sql::Value>&) override {
    // No benchmark here runs a query, so an error is enough to satisfy the interface.
    return base::Error::New("no rows");
  }
  base::Status Close() override { return base::OkStatus(); }
};

class NoopTx : public sql::driver::Tx {
 public:
  base::Status Commit() override { return base::OkStatus(); }
  base::Status Rollback() override { return base::OkStatus(); }
};

class NoopConn : public sql::driver::Conn {
 public:
  base::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(const base::Context&,
                                                           std::string_view) override {
    // Each call allocates a statement on the heap, and BM_DirectExec pays for that too, so the
    // allocation cancels out when it is compared with BM_PoolExec.
    return std::unique_ptr<sql::driver::Stmt>(new NoopStmt);
  }
  base::Result<std::unique_ptr<sql::driver::Tx>> Begin(const base::Context&,
                                                       const sql::TxOptions&) override {
    return std::unique_ptr<sql::driver::Tx>(new NoopTx);
  }
  base::Status Ping(const base::Context&) override { return base::OkStatus(); }
  base::Status Close() override { return base::OkStatus(); }
};

class NoopDriver : public sql::driver::Driver {
 public:
  base::Result<std::unique_ptr<sql::driver::Conn>> Open(const base::Context&,
                                                        std::string_view) override {
    return std::unique_ptr<sql::driver::Conn>(new NoopConn);
  }
};

std::shared_ptr<sql::DB> Pool() {
  // The driver name is registered once per process, though every pool benchmark calls this
  // function. Initialization of a function-local static is serialized, so the four threads of
  // BM_PoolPing can arrive here together.
  static bool registered = sql::Register("noop", std::make_shared<NoopDriver>()).ok();
  (void)registered;
  auto db = sql::Open("noop", "").value();
  db->SetMaxOpenConns(4);
  // The idle limit equals the open limit, so returned connections need not be closed for exceeding
  // it and reopened inside the timed loop.
  db->SetMaxIdleConns(4);
  return db;
}

const base::Context kBg = base::Context::Background();

void BM_DirectPing(benchmark::State& state) {
  NoopConn conn;
  for (auto _ : state) benchmark::DoNotOptimize(conn.Ping(kBg));
}
BENCHMARK(BM_DirectPing);

void BM_PoolPing(benchmark::State& state) {
  auto db = Pool();
  for (auto _ : state) benchmark::DoNotOptimize(db->PingContext(kBg));
}
BENCHMARK(BM_PoolPing);
BENCHMARK(BM_PoolPing)->Threads(4);

void BM_DirectExec(benchmark::State& state) {
  NoopConn conn;
  for (auto _ : state) {
    // Prepare, execute and close are spelled out here because the pool's ExecContext takes the SQL
    // text in one call.
    auto stmt = conn.Prepare(kBg, "UPDATE t SET a = 1").value();
    benchmark::DoNotOptimize(stmt->Exec(kBg, {}));
    benchmark::DoNotOptimize(stmt->Close());
  }
}
BENCHMARK(BM_DirectExec);

void BM_PoolExec(benchmark::State& state) {
  auto db = Pool();
  for (auto _ : state) benchmark::DoNotOptimize(db->ExecContext(kBg, "UPDATE t SET a = 1"));
}
BENCHMARK(BM_PoolExec);

void BM_DirectTx(benchmark::State& state) {
  NoopConn conn;
  for (auto _ : state) {
    auto tx = conn.Begin(kBg, {}).value();
    benchmark::DoNotOptimize(tx->Commit());
  }
}
BENCHMARK(BM_DirectTx);

void BM_PoolTx(benchmark::State& state) {
  auto db = Pool();
  for (auto _ : state) {
    auto tx = db->BeginTx(kBg).value();
    benchmark::DoNotOptimize(tx->Commit());
  }
}
BENCHMARK(BM_PoolTx);

// Each pass also runs a statement inside the transaction, so the gap to BM_PoolTx covers that
// statement as well as the cancellable context.
void BM_PoolTxWithCancellableContext(benchmark::State& state) {
  auto db = Pool();
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  for (auto _ : state) {
    auto tx = db->BeginTx(ctx).value();
    benchmark::DoNotOptimize(tx->ExecContext(ctx, "UPDATE t SET a = 1"));
    benchmark::DoNotOptimize(tx->Commit());
  }
  // Cancelled only after the loop, so every timed transaction runs under a live context.
  cancel();
}
BENCHMARK(BM_PoolTxWithCancellableContext);

}  // namespace

BENCHMARK_MAIN();
