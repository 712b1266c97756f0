// The interfaces a database driver implements for the pool of db.h, and the records both share.
// Thread-safety contract: the pool uses each driver Conn (and the Stmt, Tx and Rows made from
// it) from one thread at a time; it closes Rows before their Stmt and both before their Conn.
// A driver may react to a call's context from other threads (for instance to interrupt a
// running statement), but it must not touch a Conn concurrently with its user otherwise.
// Driver::Open may be called from several threads at once.
#ifndef SQL_DRIVER_H_
#define SQL_DRIVER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "sql/value.h"

namespace sql {

// Isolation levels a caller may ask for when beginning a transaction. A driver refuses the
// levels it cannot give.
enum class IsolationLevel {
  kDefault,
  kReadUncommitted,
  kReadCommitted,
  kWriteCommitted,
  kRepeatableRead,
  kSnapshot,
  kSerializable,
  kLinearizable,
};

// Options for beginning a transaction; the defaults ask for the driver's own default.
struct TxOptions {
  IsolationLevel isolation = IsolationLevel::kDefault;
  bool read_only = false;
};

// What executing a statement that returns no rows reports.
struct ExecResult {
  int64_t rows_affected = 0;
};

namespace driver {

// The sentinel a driver's error wraps when the connection it ran on is lost: the pool then
// drops the connection and retries operations on the pool itself on another one. Text:
// "driver: bad connection".
const base::Error& ErrBadConn();

// An error with `cause`'s text that keeps `cause` reachable and is also recognised as
// ErrBadConn, so the lost connection's own message (an ORA- text, say) reaches the caller.
base::Error BadConn(const base::Error& cause);

// True when `err` marks a lost connection.
bool IsBadConn(const base::Error& err);

// Result rows of one query. Next fills `row` with one value per column, or returns
// base::ErrEOF() when no row is left.
class Rows {
 public:
  virtual ~Rows() = default;
  // Column names in select-list order.
  virtual std::vector<std::string> Columns() const = 0;
  // Fills `row` (resized to the column count) with the next row, or returns ErrEOF.
  virtual base::Status Next(std::vector<Value>* row) = 0;
  // Releases the rows; called exactly once by the pool.
  virtual base::Status Close() = 0;
};

// A statement prepared on one connection.
class Stmt {
 public:
  virtual ~Stmt() = default;
  // Runs a statement that returns no rows. Outside a transaction the effect is committed.
  virtual base::Result<ExecResult> Exec(const base::Context& ctx,
                                        const std::vector<Value>& args) = 0;
  // Runs a query; the rows stay valid until closed, and the statement outlives them.
  virtual base::Result<std::unique_ptr<Rows>> Query(const base::Context& ctx,
                                                    const std::vector<Value>& args) = 0;
  // Releases the statement; called exactly once by the pool.
  virtual base::Status Close() = 0;
};

// A transaction begun on one connection; the connection serves only it until Commit or
// Rollback returns.
class Tx {
 public:
  virtual ~Tx() = default;
  virtual base::Status Commit() = 0;
  virtual base::Status Rollback() = 0;
};

// One connection to the database.
class Conn {
 public:
  virtual ~Conn() = default;
  // Prepares `query` for Exec or Query on this connection.
  virtual base::Result<std::unique_ptr<Stmt>> Prepare(const base::Context& ctx,
                                                      std::string_view query) = 0;
  // Begins a transaction with `opts`.
  virtual base::Result<std::unique_ptr<Tx>> Begin(const base::Context& ctx,
                                                  const TxOptions& opts) = 0;
  // Checks that the database answers on this connection.
  virtual base::Status Ping(const base::Context& ctx) = 0;
  // Closes the connection; called exactly once by the pool, after its statements are closed.
  virtual base::Status Close() = 0;
  // False once the connection is known to be lost; the pool then drops it.
  virtual bool IsValid() const { return true; }
};

// Makes connections from a connection string. The string is parsed here, at connection time.
class Driver {
 public:
  virtual ~Driver() = default;
  // A new connection described by `dsn`.
  virtual base::Result<std::unique_ptr<Conn>> Open(const base::Context& ctx,
                                                   std::string_view dsn) = 0;
};

}  // namespace driver
}  // namespace sql

#endif  // SQL_DRIVER_H_
