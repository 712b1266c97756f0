/*
 * Runs a prepared statement in one of two ways, chosen by whether its core has a transaction. With
 * one, it uses the driver statement already prepared on the transaction's connection and reports
 * failures to Note. Without one, WithRetry supplies a pooled connection and the query text runs on
 * that.
 */
#include "sql/cores.h"
#include "sql/db.h"

namespace sql {

Stmt::~Stmt() { (void)Close(); }

base::Status Stmt::Close() {
  internal::StmtCore& s = *core_;
  if (s.closed.exchange(true)) return base::OkStatus();
  // The closer registered with the transaction holds a raw pointer to this core, so it must be
  // removed before the core can go away. If the transaction ended first, that closer has already
  // set closed and the exchange above returns early.
  if (s.tx != nullptr) s.tx->RemoveChild(s.child);
  s.ds.reset();
  return base::OkStatus();
}

base::Result<ExecResult> Stmt::ExecContext(const base::Context& ctx,
                                           const std::vector<Value>& args) {
  internal::StmtCore& s = *core_;
  if (s.tx != nullptr) {
    // Ending the transaction also sets closed, so done is tested too: the caller then gets
    // ErrTxDone from Ready, not ErrStmtClosed.
    if (s.closed && !s.tx->done) return ErrStmtClosed();
    RETURN_IF_ERROR(s.tx->Ready(ctx));
    base::Result<ExecResult> r = s.ds->Exec(ctx, args);
    if (!r.ok()) {
      s.tx->Note(r.error());
      return r;
    }
    RETURN_IF_ERROR(s.tx->Check());
    return r;
  }
  if (s.closed) return ErrStmtClosed();
  return s.db->WithRetry<ExecResult>(ctx, false, [&](std::shared_ptr<internal::PooledConn> pc) {
    return internal::ExecOn(*pc->conn, ctx, s.query, args);
  });
}

base::Result<std::unique_ptr<Rows>> Stmt::QueryContext(const base::Context& ctx,
                                                       const std::vector<Value>& args) {
  internal::StmtCore& s = *core_;
  if (s.tx != nullptr) {
    if (s.closed && !s.tx->done) return ErrStmtClosed();
    RETURN_IF_ERROR(s.tx->Ready(ctx));
    auto parts = internal::QueryStmt(s.ds, ctx, args);
    if (!parts.ok()) {
      s.tx->Note(parts.error());
      return parts.error();
    }
    if (s.tx->ctx.Done()) (*parts)->CloseDriverObjects();  // before Check gives back the conn
    RETURN_IF_ERROR(s.tx->Check());
    return internal::TxRows(std::move(*parts), s.tx);
  }
  if (s.closed) return ErrStmtClosed();
  return s.db->WithRetry<std::unique_ptr<Rows>>(
      ctx, true,
      [&](std::shared_ptr<internal::PooledConn> pc) -> base::Result<std::unique_ptr<Rows>> {
        ASSIGN_OR_RETURN(auto parts, internal::QueryOn(*pc->conn, ctx, s.query, args));
        return internal::PoolRows(std::move(parts), s.db, std::move(pc));
      });
}

}  // namespace sql
