/*
 * Implements the database handle over a shared pool core. Operations that need a connection pass a
 * closure to WithRetry, which supplies one. Ping, prepare and exec are done with it when the
 * closure returns and pass false; Begin and QueryContext pass true, because on success the
 * connection moves into the transaction or the open rows and stays in use after the call.
 */
#include "sql/db.h"

#include "sql/cores.h"
#include "sql/pool.h"
#include "sql/registry.h"

namespace sql {

namespace {

const base::Error& Sentinel(const char* text) {
  return *new base::Error(base::Error::New(text));  // one per call site, never destroyed
}

}  // namespace

// The function-local static is initialised once, even when first calls race, so every call returns
// the same object. The three functions below work the same way.
const base::Error& ErrDBClosed() {
  static const base::Error& e = Sentinel("sql: database is closed");
  return e;
}
const base::Error& ErrTxDone() {
  static const base::Error& e =
      Sentinel("sql: transaction has already been committed or rolled back");
  return e;
}
const base::Error& ErrStmtClosed() {
  static const base::Error& e = Sentinel("sql: statement is closed");
  return e;
}
const base::Error& ErrRowsClosed() {
  static const base::Error& e = Sentinel("sql: Rows are closed");
  return e;
}

// A failed driver lookup returns before a pool core exists. This function asks for no connection
// itself; PingContext does.
base::Result<std::shared_ptr<DB>> Open(std::string_view driver_name, std::string dsn) {
  ASSIGN_OR_RETURN(std::shared_ptr<driver::Driver> drv, internal::LookupDriver(driver_name));
  auto core = std::make_shared<internal::Core>(std::move(drv), std::move(dsn));
  return std::shared_ptr<DB>(new DB(std::move(core)));
}

// A destructor cannot report an error, so the result is dropped; call Close first to see it.
DB::~DB() { (void)core_->Close(); }

void DB::SetMaxOpenConns(int n) { core_->SetMaxOpen(n); }
void DB::SetMaxIdleConns(int n) { core_->SetMaxIdle(n); }
void DB::SetConnMaxLifetime(std::chrono::nanoseconds d) { core_->SetLifetime(d); }
base::Status DB::Close() { return core_->Close(); }
DBStats DB::Stats() const { return core_->Stats(); }

void DB::SetNowFuncForTesting(std::function<std::chrono::steady_clock::time_point()> now) {
  // The pool shares its clock between threads, so it is replaced under the pool's lock.
  base::MutexLock lock(&core_->mu);
  core_->now = std::move(now);
}

base::Status DB::PingContext(const base::Context& ctx) {
  // The bool carries no information: WithRetry needs a value type, and only the error is used.
  auto r = core_->WithRetry<bool>(
      ctx, false, [&](std::shared_ptr<internal::PooledConn> pc) -> base::Result<bool> {
        RETURN_IF_ERROR(pc->conn->Ping(ctx));
        return true;
      });
  if (!r.ok()) return r.error();
  return base::OkStatus();
}

// Here ctx serves twice: it limits the start and stays with the transaction, which is rolled back
// if it ends later.
base::Result<std::unique_ptr<Tx>> DB::BeginTx(const base::Context& ctx, const TxOptions& opts) {
  return Begin(ctx, ctx, opts);
}

// Here ctx limits the start alone. The transaction keeps a background context, so the end of ctx
// does not roll it back.
base::Result<std::unique_ptr<Tx>> DB::BeginDetachedTx(const base::Context& ctx,
                                                      const TxOptions& opts) {
  return Begin(ctx, base::Context::Background(), opts);
}

base::Result<std::unique_ptr<Tx>> DB::Begin(const base::Context& ctx, const base::Context& tx_ctx,
                                            const TxOptions& opts) {
  // Carries the connection out of the closure, whose result has room for the driver transaction
  // alone. It is filled on success only, so a failed attempt leaves nothing held.
  std::shared_ptr<internal::PooledConn> held;
  auto r = core_->WithRetry<std::unique_ptr<driver::Tx>>(
      ctx, true, [&](std::shared_ptr<internal::PooledConn> pc) {
        auto tx = pc->conn->Begin(ctx, opts);
        if (tx.ok()) held = std::move(pc);
        return tx;
      });
  if (!r.ok()) return r.error();
  auto core = std::make_shared<internal::TxCore>();
  core->db = core_;
  core->pc = std::move(held);
  core->tx = std::move(*r);
  core->ctx = tx_ctx;
  return std::unique_ptr<Tx>(new Tx(std::move(core)));
}

base::Result<std::unique_ptr<Stmt>> DB::PrepareContext(const base::Context& ctx,
                                                       std::string_view query) {
  // Preparing once here reports a bad text or an unusable database now rather than at the
  // first run; the statement itself is prepared again wherever it runs.
  auto r = core_->WithRetry<bool>(
      ctx, false, [&](std::shared_ptr<internal::PooledConn> pc) -> base::Result<bool> {
        ASSIGN_OR_RETURN(std::unique_ptr<driver::Stmt> ds, pc->conn->Prepare(ctx, query));
        // This trial statement belongs to one connection and is not kept. An error from closing it
        // fails the whole call.
        RETURN_IF_ERROR(ds->Close());
        return true;
      });
  if (!r.ok()) return r.error();
  auto core = std::make_shared<internal::StmtCore>();
  core->db = core_;
  // Copied because the view may dangle after this call, while later runs prepare from this text.
  core->query = std::string(query);
  return std::unique_ptr<Stmt>(new Stmt(std::move(core)));
}

base::Result<ExecResult> DB::ExecContext(const base::Context& ctx, std::string_view query,
                                         const std::vector<Value>& args) {
  return core_->WithRetry<ExecResult>(ctx, false, [&](std::shared_ptr<internal::PooledConn> pc) {
    return internal::ExecOn(*pc->conn, ctx, query, args);
  });
}

base::Result<std::unique_ptr<Rows>> DB::QueryContext(const base::Context& ctx,
                                                     std::string_view query,
                                                     const std::vector<Value>& args) {
  return core_->WithRetry<std::unique_ptr<Rows>>(
      ctx, true,
      [&](std::shared_ptr<internal::PooledConn> pc) -> base::Result<std::unique_ptr<Rows>> {
        // On failure this returns before pc is moved. On success the rows take pc, so rows left
        // open keep a connection out of the pool.
        ASSIGN_OR_RETURN(auto parts, internal::QueryOn(*pc->conn, ctx, query, args));
        return internal::PoolRows(std::move(parts), core_, std::move(pc));
      });
}

namespace internal {

base::Result<ExecResult> ExecOn(driver::Conn& conn, const base::Context& ctx,
                                std::string_view query, const std::vector<Value>& args) {
  ASSIGN_OR_RETURN(std::unique_ptr<driver::Stmt> ds, conn.Prepare(ctx, query));
  base::Result<ExecResult> r = ds->Exec(ctx, args);
  // Closes whether or not Exec succeeded. An Exec error takes precedence; a close error after a
  // successful Exec is returned although the statement has already run.
  base::Status closed = ds->Close();
  if (r.ok() && !closed.ok()) return closed.error();
  return r;
}

base::Result<std::unique_ptr<Rows::Parts>> QueryStmt(const SharedDriverStmt& stmt,
                                                     const base::Context& ctx,
                                                     const std::vector<Value>& args) {
  ASSIGN_OR_RETURN(std::unique_ptr<driver::Rows> rows, stmt->Query(ctx, args));
  auto parts = std::make_unique<Rows::Parts>();
  // Must precede the move below, which leaves rows null.
  parts->columns = rows->Columns();
  parts->rows = std::move(rows);
  // The parts keep a share of the statement so that it outlives the driver rows reading from it.
  parts->stmt = stmt;
  return parts;
}

base::Result<std::unique_ptr<Rows::Parts>> QueryOn(driver::Conn& conn, const base::Context& ctx,
                                                   std::string_view query,
                                                   const std::vector<Value>& args) {
  ASSIGN_OR_RETURN(std::unique_ptr<driver::Stmt> ds, conn.Prepare(ctx, query));
  // The temporary share ends with this line: after success the parts keep the statement alive, and
  // after a failed query it is released here.
  return QueryStmt(ShareDriverStmt(std::move(ds)), ctx, args);
}

}  // namespace internal
}  // namespace sql
