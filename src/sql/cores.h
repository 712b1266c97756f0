// Internals behind sql::Tx, sql::Stmt and sql::Rows: what each holds of the pool and of the
// driver, and the steps shared by pool and transaction operations. Not synchronised: each
// object is used from one thread at a time, as db.h says.
#ifndef SQL_CORES_H_
#define SQL_CORES_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "sql/db.h"
#include "sql/pool.h"

namespace sql {

struct Rows::Parts {
  std::unique_ptr<driver::Rows> rows;
  internal::SharedDriverStmt stmt;  // the statement the rows came from
  std::vector<std::string> columns;
  // Rows of a pool query hold their connection and give it back on close.
  std::shared_ptr<internal::Core> db;
  std::shared_ptr<internal::PooledConn> pc;
  // Rows of a transaction are closed with it.
  std::shared_ptr<internal::TxCore> tx;
  uint64_t child = 0;
  bool bad = false;  // the driver reported the connection lost

  // Closes the driver rows, then lets go of the statement.
  void CloseDriverObjects();
};

namespace internal {

struct TxCore {
  std::shared_ptr<Core> db;
  std::shared_ptr<PooledConn> pc;
  std::unique_ptr<driver::Tx> tx;
  base::Context ctx = base::Context::Background();
  bool done = false;
  bool bad = false;
  uint64_t next_child = 1;
  std::map<uint64_t, std::function<void()>> children;  // closers of open statements and rows

  // OK while the transaction may run a statement; ErrTxDone after its end; the context's
  // error once that is done (the transaction is then rolled back).
  base::Status Check();
  // Check(), and also the end of the statement's own context `stmt_ctx`.
  base::Status Ready(const base::Context& stmt_ctx);
  // Records a failed statement: a lost connection is remembered, and a context that ended
  // meanwhile rolls the transaction back (the failed statement left nothing open).
  void Note(const base::Error& err);
  // Closes the open statements and rows, then commits or rolls back and gives back the
  // connection.
  base::Status End(bool commit);
  uint64_t AddChild(std::function<void()> closer);
  void RemoveChild(uint64_t id);
};

struct StmtCore {
  // A statement of the pool: prepared afresh on whichever connection runs it (drivers with a
  // statement cache make that cheap).
  std::shared_ptr<Core> db;
  std::string query;
  // A statement of a transaction: prepared once on its connection.
  std::shared_ptr<TxCore> tx;
  SharedDriverStmt ds;
  uint64_t child = 0;
  std::atomic<bool> closed{false};  // a pool statement may run on several threads at once
};

// Prepares, runs and closes `query` on `conn`.
base::Result<ExecResult> ExecOn(driver::Conn& conn, const base::Context& ctx,
                                std::string_view query, const std::vector<Value>& args);
// Runs `stmt` as a query; the parts hold the statement and the driver rows.
base::Result<std::unique_ptr<Rows::Parts>> QueryStmt(const SharedDriverStmt& stmt,
                                                     const base::Context& ctx,
                                                     const std::vector<Value>& args);
// Prepares `query` on `conn` and runs it as a query.
base::Result<std::unique_ptr<Rows::Parts>> QueryOn(driver::Conn& conn, const base::Context& ctx,
                                                   std::string_view query,
                                                   const std::vector<Value>& args);
// Rows of a pool query that hold `pc` until closed.
std::unique_ptr<Rows> PoolRows(std::unique_ptr<Rows::Parts> parts, std::shared_ptr<Core> db,
                               std::shared_ptr<PooledConn> pc);
// Rows that belong to `tx` and are closed with it.
std::unique_ptr<Rows> TxRows(std::unique_ptr<Rows::Parts> parts, const std::shared_ptr<TxCore>& tx);

}  // namespace internal
}  // namespace sql

#endif  // SQL_CORES_H_
