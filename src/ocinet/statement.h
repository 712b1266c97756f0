// A statement of the network driver and the rows of a query. Preparing is local; the first
// execution sends the text, binds and executes in one round trip (a query also fetches its
// first rows in it), later executions reuse the server's cursor, and fetches bring the next
// rows a round trip at a time. Outside a transaction an execution commits in the same round
// trip. The cursor is closed with the connection's next call. Used by the connection's user
// thread only.
#ifndef OCINET_STATEMENT_H_
#define OCINET_STATEMENT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "ocinet/connection.h"
#include "oranet/ttc_call.h"
#include "sql/driver.h"

namespace ocinet {

// Rows fetched in each round trip when the connection string does not say (prefetch_rows 0).
inline constexpr uint32_t kDefaultFetchRows = 100;

class Statement : public sql::driver::Stmt {
 public:
  Statement(Connection* conn, std::string text);
  ~Statement() override;

  base::Result<sql::ExecResult> Exec(const base::Context& ctx,
                                     const std::vector<sql::Value>& args) override;
  base::Result<std::unique_ptr<sql::driver::Rows>> Query(
      const base::Context& ctx, const std::vector<sql::Value>& args) override;
  base::Status Close() override;

  // One execution (with the first rows of a query); the reply.
  base::Result<Reply> Run(const base::Context& ctx, const std::vector<sql::Value>& args,
                          CallKind kind);
  // The next rows of the open query.
  base::Result<Reply> Fetch(const base::Context& ctx, size_t columns);

  Connection* conn() const { return conn_; }
  uint32_t fetch_rows() const;

 private:
  Connection* conn_;
  const std::string text_;
  const bool query_;
  const bool plsql_;
  uint32_t cursor_id_ = 0;
  bool closed_ = false;
};

}  // namespace ocinet

#endif  // OCINET_STATEMENT_H_
