/*
 * Runs statements on the one connection a transaction holds and gives it back when the transaction
 * ends. Operations pass Ready first, then send errors to Note or successes through Check; each of
 * these may find the transaction's context done and roll back through End. End closes the
 * registered children, finishes the driver transaction and releases the connection.
 */
#include "sql/cores.h"
#include "sql/db.h"

namespace sql {
namespace internal {

base::Status TxCore::Check() {
  // Tested first because End must run just once: it resets tx and moves pc away.
  if (done) return ErrTxDone();
  if (std::optional<base::Error> err = ctx.Err()) {
    (void)End(false);
    return *err;
  }
  return base::OkStatus();
}

base::Status TxCore::Ready(const base::Context& stmt_ctx) {
  RETURN_IF_ERROR(Check());
  if (std::optional<base::Error> err = stmt_ctx.Err()) return *err;
  return base::OkStatus();
}

void TxCore::Note(const base::Error& err) {
  if (driver::IsBadConn(err)) bad = true;
  if (!done && ctx.Done()) (void)End(false);
}

base::Status TxCore::End(bool commit) {
  // Children are closed newest first, so rows go before the statement they came from.
  std::map<uint64_t, std::function<void()>> open;
  // Emptying children first means a closer that calls RemoveChild cannot disturb the loop.
  open.swap(children);
  for (auto it = open.rbegin(); it != open.rend(); ++it) it->second();
  base::Status s = commit ? tx->Commit() : tx->Rollback();
  done = true;
  tx.reset();
  if (!s.ok() && driver::IsBadConn(s.error())) bad = true;
  // Even a successful end may leave an unusable connection, so it is asked before Release is told
  // its state.
  if (!pc->conn->IsValid()) bad = true;
  db->Release(std::move(pc), bad);
  return s;
}

uint64_t TxCore::AddChild(std::function<void()> closer) {
  // Ids grow, so the map is ordered by age: a statement with id 4 and its rows with id 5 close as
  // 5, then 4.
  const uint64_t id = next_child++;
  children.emplace(id, std::move(closer));
  return id;
}

void TxCore::RemoveChild(uint64_t id) { children.erase(id); }

}  // namespace internal

Tx::~Tx() {
  if (!core_->done) (void)core_->End(false);
}

base::Status Tx::Commit() {
  RETURN_IF_ERROR(core_->Check());
  return core_->End(true);
}

base::Status Tx::Rollback() {
  if (core_->done) return ErrTxDone();
  return core_->End(false);
}

base::Result<std::unique_ptr<Stmt>> Tx::PrepareContext(const base::Context& ctx,
                                                       std::string_view query) {
  RETURN_IF_ERROR(core_->Ready(ctx));
  base::Result<std::unique_ptr<driver::Stmt>> ds = core_->pc->conn->Prepare(ctx, query);
  if (!ds.ok()) {
    core_->Note(ds.error());
    return ds.error();
  }
  auto sc = std::make_shared<internal::StmtCore>();
  sc->tx = core_;
  sc->query = std::string(query);
  sc->ds = internal::ShareDriverStmt(std::move(*ds));
  if (auto err = core_->ctx.Err()) {  // ended while preparing
    // Not registered as a child yet, so End wouldn't close it; it must go while the connection is
    // still held.
    sc->ds.reset();
    (void)core_->End(false);
    return *err;
  }
  // A raw pointer, because a shared one would form a cycle: the core holds tx, which holds this
  // closer. Stmt::Close removes the closer in time.
  sc->child = core_->AddChild([s = sc.get()] {
    s->ds.reset();
    s->closed = true;
  });
  return std::unique_ptr<Stmt>(new Stmt(std::move(sc)));
}

base::Result<ExecResult> Tx::ExecContext(const base::Context& ctx, std::string_view query,
                                         const std::vector<Value>& args) {
  RETURN_IF_ERROR(core_->Ready(ctx));
  base::Result<ExecResult> r = internal::ExecOn(*core_->pc->conn, ctx, query, args);
  if (!r.ok()) {
    core_->Note(r.error());
    return r;
  }
  RETURN_IF_ERROR(core_->Check());
  return r;
}

base::Result<std::unique_ptr<Rows>> Tx::QueryContext(const base::Context& ctx,
                                                     std::string_view query,
                                                     const std::vector<Value>& args) {
  RETURN_IF_ERROR(core_->Ready(ctx));
  auto parts = internal::QueryOn(*core_->pc->conn, ctx, query, args);
  if (!parts.ok()) {
    core_->Note(parts.error());
    return parts.error();
  }
  if (core_->ctx.Done()) (*parts)->CloseDriverObjects();  // before Check gives back the conn
  RETURN_IF_ERROR(core_->Check());
  return internal::TxRows(std::move(*parts), core_);
}

}  // namespace sql
