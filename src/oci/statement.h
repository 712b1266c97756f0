// A statement of the "oci8" driver and the rows of a query: binding arguments by position,
// executing (committing at once outside a transaction), describing and defining the select
// list, and fetching one row at a time (the client prefetches as the connection string
// says). Used by the connection's user thread only.
#ifndef OCI_STATEMENT_H_
#define OCI_STATEMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "sql/driver.h"

namespace oci {

class Connection;

class Statement : public sql::driver::Stmt {
 public:
  // Prepares `text` (placeholders already in the :1 form) on `conn`.
  static base::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(Connection* conn,
                                                                  std::string text);
  ~Statement() override;

  base::Result<sql::ExecResult> Exec(const base::Context& ctx,
                                     const std::vector<sql::Value>& args) override;
  base::Result<std::unique_ptr<sql::driver::Rows>> Query(
      const base::Context& ctx, const std::vector<sql::Value>& args) override;
  base::Status Close() override;

  Connection* conn() const { return conn_; }
  void* Handle() const { return stmt_; }

  // One bound argument; its storage stays put until the next execution.
  struct Bind {
    int64_t i = 0;
    double d = 0;
    std::string s;
    unsigned char date[7] = {};
    int16_t ind = 0;
  };

 private:
  Statement(Connection* conn, void* stmt, uint16_t type, bool carries_password)
      : conn_(conn), stmt_(stmt), type_(type), carries_password_(carries_password) {}
  base::Status BindAll(const std::vector<sql::Value>& args);
  // Executes with `iters`; on an interrupted call, cleans up after it.
  base::Status Execute(const base::Context& ctx, uint32_t iters, uint32_t mode);

  Connection* conn_;
  void* stmt_;
  uint16_t type_;
  const bool carries_password_;  // released out of the statement cache
  bool closed_ = false;
  std::vector<Bind> binds_;
};

// DATE in Oracle's 7-byte form <-> a point in time, read as wall time in `zone`.
class Zone;
void TimeToOracleDate(sql::Time t, const Zone& zone, unsigned char out[7]);
sql::Time OracleDateToTime(const unsigned char in[7], const Zone& zone);

}  // namespace oci

#endif  // OCI_STATEMENT_H_
