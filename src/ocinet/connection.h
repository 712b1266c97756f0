// One connection of the network driver: an Oracle Net connection with a logged-in session,
// and the statements prepared on it. Each call is one round trip bound by its context and the
// driver's limits; a context that ends interrupts the call with a break. The pool uses a
// Connection from one thread at a time; the only thing another thread does is wake the
// running call (through the context's cancel), which this thread then breaks.
#ifndef OCINET_CONNECTION_H_
#define OCINET_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "oci/dsn.h"
#include "ocinet/limits.h"
#include "ocinet/session.h"
#include "oranet/connect_descriptor.h"
#include "sql/driver.h"

namespace ocinet {

// What a call does on the server, which decides whether it may be made again on another
// connection when this one turns out to be lost.
enum class CallKind {
  kControl,  // no statement runs: a ping, a transaction start
  kExecute,  // a statement's execution, fetch, commit or rollback: it may have run
};

class Connection : public sql::driver::Conn {
 public:
  // Dials `descriptor` and logs in as `dsn` says, within the context and the connect limit.
  static base::Result<std::unique_ptr<Connection>> Open(oci::DSN dsn,
                                                        const oranet::ConnectDescriptor& descriptor,
                                                        const base::Context& ctx);
  ~Connection() override;

  base::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(const base::Context& ctx,
                                                           std::string_view query) override;
  base::Result<std::unique_ptr<sql::driver::Tx>> Begin(const base::Context& ctx,
                                                       const sql::TxOptions& opts) override;
  base::Status Ping(const base::Context& ctx) override;
  base::Status Close() override;
  bool IsValid() const override { return !bad_; }

  // One round trip of `request` (a whole call; cursors waiting to be closed go with it) under
  // `ctx`. A reply that ends in an Oracle error other than "no data" fails with its text; a
  // lost connection marks this one bad and may be retried elsewhere only for kControl calls.
  // `cursor_id`, when given, receives the cursor the server names in its answer, whether the
  // call succeeded or failed (a failed execution keeps its cursor open there too).
  base::Result<Reply> Call(const base::Context& ctx, std::string_view request, size_t columns,
                           CallKind kind, uint32_t* cursor_id = nullptr);
  // Closes `cursor_id` on the server with the next call.
  void CloseCursorLater(uint32_t cursor_id) { cursors_to_close_.push_back(cursor_id); }

  Session& session() { return *session_; }
  const oci::DSN& dsn() const { return dsn_; }
  const ServerInfo& server() const { return server_; }
  bool in_tx() const { return in_tx_; }
  void set_in_tx(bool v) { in_tx_ = v; }

 private:
  Connection(oci::DSN dsn, base::UniqueFd wake) : dsn_(std::move(dsn)), wake_(std::move(wake)) {}
  base::Error Fail(base::Error err, bool lost, const base::Context& ctx, CallKind kind);
  // Undoes what the session has pending, waiting at most `limit` for the answer; a failure is
  // not reported (the session marks itself dead when the connection broke).
  void RollBackQuietly(std::chrono::milliseconds limit);

  oci::DSN dsn_;
  base::UniqueFd wake_;  // an eventfd the context's cancel makes readable
  std::unique_ptr<Session> session_;
  ServerInfo server_;
  std::vector<uint32_t> cursors_to_close_;
  bool bad_ = false;
  bool in_tx_ = false;
  bool closed_ = false;
};

}  // namespace ocinet

#endif  // OCINET_CONNECTION_H_
