// A pool of database connections over a registered driver: limits on open and idle
// connections and on their age, ping, transactions, prepared statements and result rows, with
// lost connections dropped and operations on the pool itself retried on another connection.
// Thread-safety contract: a DB may be used from any number of threads at once. A Tx, a Stmt
// and a Rows are each used from one thread at a time, except that a Stmt prepared on the DB may
// run on several threads at once; a Tx's context may be cancelled from any thread.
#ifndef SQL_DB_H_
#define SQL_DB_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "sql/driver.h"
#include "sql/value.h"

namespace sql {

// "sql: database is closed": any use of a closed pool.
const base::Error& ErrDBClosed();
// "sql: transaction has already been committed or rolled back".
const base::Error& ErrTxDone();
// "sql: statement is closed".
const base::Error& ErrStmtClosed();
// "sql: Rows are closed".
const base::Error& ErrRowsClosed();

// Makes `drv` available to Open under `name`. Registration is explicit (static libraries drop
// self-registering globals); registering a name twice fails and keeps the first driver.
base::Status Register(std::string name, std::shared_ptr<driver::Driver> drv);

class DB;
class Tx;
class Stmt;
class Rows;

// Opens a pool on the driver registered as `driver_name`. No connection is made and `dsn` is
// not looked at until the first operation needs a connection; fails only for an unknown name.
base::Result<std::shared_ptr<DB>> Open(std::string_view driver_name, std::string dsn);

// A snapshot of a pool's counters.
struct DBStats {
  int max_open_connections = 0;  // 0: no limit
  int open_connections = 0;      // in use + idle (+ being opened)
  int in_use = 0;
  int idle = 0;
  int64_t wait_count = 0;           // checkouts that had to wait for a connection
  int64_t max_idle_closed = 0;      // closed because the idle limit was reached
  int64_t max_lifetime_closed = 0;  // closed because they grew too old
  int64_t bad_closed = 0;           // dropped because the driver reported them lost
};

namespace internal {
struct Core;
struct PooledConn;
struct TxCore;
struct StmtCore;
}  // namespace internal

class DB {
 public:
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
  ~DB();

  // Open limit: n <= 0 lifts it; a positive n below the idle limit lowers the idle limit to n.
  void SetMaxOpenConns(int n);
  // Idle limit: n <= 0 keeps no idle connection; above a positive open limit it is lowered to
  // that limit. The default is 2.
  void SetMaxIdleConns(int n);
  // Longest time a connection is used after it was opened; d <= 0 retires none for age.
  void SetConnMaxLifetime(std::chrono::nanoseconds d);

  // Checks that the database answers on an idle or newly opened connection.
  base::Status PingContext(const base::Context& ctx);
  // Begins a transaction that holds one connection until Commit or Rollback, and that is
  // rolled back once `ctx` is cancelled (at the latest when the Tx is next used or destroyed).
  base::Result<std::unique_ptr<Tx>> BeginTx(const base::Context& ctx, const TxOptions& opts = {});
  // Begins a transaction that lives until Commit or Rollback whatever becomes of `ctx`, which
  // bounds only the begin (waiting for a connection, opening one, starting the transaction).
  base::Result<std::unique_ptr<Tx>> BeginDetachedTx(const base::Context& ctx,
                                                    const TxOptions& opts = {});
  // Prepares `query` for repeated use on the pool's connections.
  base::Result<std::unique_ptr<Stmt>> PrepareContext(const base::Context& ctx,
                                                     std::string_view query);
  // Runs `query` on any free connection, outside every transaction (committed at once).
  base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                       const std::vector<Value>& args = {});
  // Runs a query on any free connection; the rows hold that connection until they are closed.
  base::Result<std::unique_ptr<Rows>> QueryContext(const base::Context& ctx, std::string_view query,
                                                   const std::vector<Value>& args = {});
  // Closes the idle connections at once and the busy ones when they come back; every later
  // operation fails with ErrDBClosed. Waiters for a connection are woken with that error.
  base::Status Close();

  DBStats Stats() const;

  // Replaces the clock that connection lifetimes are measured with (tests only).
  void SetNowFuncForTesting(std::function<std::chrono::steady_clock::time_point()> now);

 private:
  friend base::Result<std::shared_ptr<DB>> Open(std::string_view, std::string);
  explicit DB(std::shared_ptr<internal::Core> core) : core_(std::move(core)) {}
  // Begins under `ctx` a transaction that then lives by `tx_ctx`.
  base::Result<std::unique_ptr<Tx>> Begin(const base::Context& ctx, const base::Context& tx_ctx,
                                          const TxOptions& opts);
  std::shared_ptr<internal::Core> core_;
};

// A transaction on one connection of a pool. Destroying a Tx that was neither committed nor
// rolled back rolls it back.
class Tx {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

  // Prepares `query` on the transaction's connection; the statement runs inside it.
  base::Result<std::unique_ptr<Stmt>> PrepareContext(const base::Context& ctx,
                                                     std::string_view query);
  // Runs `query` inside the transaction.
  base::Result<ExecResult> ExecContext(const base::Context& ctx, std::string_view query,
                                       const std::vector<Value>& args = {});
  // Runs a query inside the transaction.
  base::Result<std::unique_ptr<Rows>> QueryContext(const base::Context& ctx, std::string_view query,
                                                   const std::vector<Value>& args = {});
  // Commits; the statements and rows of the transaction are closed first. ErrTxDone once the
  // transaction has ended; the context's error once it was cancelled (it is then rolled back).
  base::Status Commit();
  // Rolls back; ErrTxDone once the transaction has ended, which callers may ignore.
  base::Status Rollback();

 private:
  friend class DB;
  explicit Tx(std::shared_ptr<internal::TxCore> core) : core_(std::move(core)) {}
  std::shared_ptr<internal::TxCore> core_;
};

// A prepared statement, either of a pool (run on any connection, re-prepared where needed) or
// of a transaction (run on its connection). Closed by its destructor.
class Stmt {
 public:
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Runs the statement with `args` bound to its placeholders in order.
  base::Result<ExecResult> ExecContext(const base::Context& ctx,
                                       const std::vector<Value>& args = {});
  // Runs the statement as a query; the rows hold a connection until closed.
  base::Result<std::unique_ptr<Rows>> QueryContext(const base::Context& ctx,
                                                   const std::vector<Value>& args = {});
  // Releases the statement on every connection; later use fails with ErrStmtClosed.
  base::Status Close();

 private:
  friend class DB;
  friend class Tx;
  explicit Stmt(std::shared_ptr<internal::StmtCore> core) : core_(std::move(core)) {}
  std::shared_ptr<internal::StmtCore> core_;
};

// Where Rows::Scan puts one column. Conversions: any value into Value; text, bytes, integers,
// doubles, booleans and times into std::string; integers, integral doubles and decimal text
// into integers; numbers and numeric text into double; booleans, integers 0/1 and "true"-like
// text into bool. NULL goes only into Value and std::optional destinations (as nullopt).
class ScanDest {
 public:
  ScanDest(std::string* p) : p_(p) {}                 // NOLINT: implicit
  ScanDest(int64_t* p) : p_(p) {}                     // NOLINT: implicit
  ScanDest(int32_t* p) : p_(p) {}                     // NOLINT: implicit
  ScanDest(double* p) : p_(p) {}                      // NOLINT: implicit
  ScanDest(bool* p) : p_(p) {}                        // NOLINT: implicit
  ScanDest(Bytes* p) : p_(p) {}                       // NOLINT: implicit
  ScanDest(Time* p) : p_(p) {}                        // NOLINT: implicit
  ScanDest(Value* p) : p_(p) {}                       // NOLINT: implicit
  ScanDest(std::optional<std::string>* p) : p_(p) {}  // NOLINT: implicit
  ScanDest(std::optional<int64_t>* p) : p_(p) {}      // NOLINT: implicit
  ScanDest(std::optional<double>* p) : p_(p) {}       // NOLINT: implicit

  // Stores `v` in the destination, converting as described above.
  base::Status Assign(const Value& v) const;

 private:
  std::variant<std::string*, int64_t*, int32_t*, double*, bool*, Bytes*, Time*, Value*,
               std::optional<std::string>*, std::optional<int64_t>*, std::optional<double>*>
      p_;
};

// The result rows of a query. Closed by its destructor; closing gives back the connection
// (of a pool query) and the statement prepared for it.
class Rows {
 public:
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;
  ~Rows();

  // Advances to the next row; false at the end or on an error (then Err() tells which) and
  // the rows are closed.
  bool Next();
  // Copies the current row's columns into `dest`, one destination per column.
  template <typename... D>
  base::Status Scan(D*... dest) {
    const ScanDest list[] = {ScanDest(dest)...};
    return ScanList(list);
  }
  base::Status ScanList(std::span<const ScanDest> dest);
  // The error that ended iteration, or OK (also OK after a normal end).
  base::Status Err() const;
  // The column names; ErrRowsClosed after Close.
  base::Result<std::vector<std::string>> Columns() const;
  // Releases the rows (idempotent).
  base::Status Close();

  struct Parts;  // what a Rows is built from (internal)
  explicit Rows(std::unique_ptr<Parts> parts);

 private:
  std::unique_ptr<Parts> parts_;
  std::vector<Value> row_;
  std::optional<base::Error> err_;
  bool closed_ = false;
  bool has_row_ = false;
};

}  // namespace sql

#endif  // SQL_DB_H_
