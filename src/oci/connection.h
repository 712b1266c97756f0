// One connection of the "oci8" driver: a server attachment, a service context and a session,
// with the statements prepared on it. The pool uses a Connection from one thread at a time;
// the only call made from another thread is OCIBreak, by the watcher, with an error handle
// of its own.
#ifndef OCI_CONNECTION_H_
#define OCI_CONNECTION_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "oci/client_library.h"
#include "oci/dsn.h"
#include "oci/ora_error.h"
#include "oci/watcher.h"
#include "sql/driver.h"

namespace oci {

// What a client call does on the server, which decides whether it may be made again on
// another connection when this one turns out to be lost.
enum class CallKind {
  kControl,  // no statement runs: a login, a ping, a transaction start
  kExecute,  // a statement's execution (or its fetch, commit or rollback): it may have run
};

class Connection : public sql::driver::Conn {
 public:
  // Attaches to `dsn.connect` (within the context and kAttachLimit) and begins a session
  // (database or external credentials).
  static base::Result<std::unique_ptr<Connection>> Open(const ClientLibrary* lib, DSN dsn,
                                                        const base::Context& ctx);
  ~Connection() override;

  base::Result<std::unique_ptr<sql::driver::Stmt>> Prepare(const base::Context& ctx,
                                                           std::string_view query) override;
  base::Result<std::unique_ptr<sql::driver::Tx>> Begin(const base::Context& ctx,
                                                       const sql::TxOptions& opts) override;
  base::Status Ping(const base::Context& ctx) override;
  base::Status Close() override;
  bool IsValid() const override { return !bad_; }

  // OK for a local call that returned success (with or without a warning); its error
  // otherwise.
  base::Status Check(int32_t rc);
  // Makes one client call that the end of `ctx` interrupts: through OCIBreak from the watcher,
  // and on clients of release 18 and later also through the call time-out, set from the time
  // `ctx` has left. Clean-up after a break runs on this, the connection's own, thread.
  // Success, success with a warning (reported) and "no data" are OK (`*rc` tells which);
  // otherwise the call's error: the Oracle text, recognised as the end of `ctx` when the call
  // was broken or timed out, and as a lost connection (which marks this one bad) that may be
  // retried elsewhere only when the call cannot have reached the server.
  base::Status Run(const base::Context& ctx, const std::function<int32_t()>& call, CallKind kind,
                   int32_t* rc = nullptr);

  // How long closing a connection known to be dead waits for its detach before going on
  // (5 s unless a test lowers it).
  static void SetDeadDetachWaitForTesting(std::chrono::milliseconds wait);

  const Api& api() const { return lib_->api; }
  void* svc() const { return svc_; }
  void* err() const { return err_; }
  const DSN& dsn() const { return dsn_; }
  bool in_tx() const { return in_tx_; }
  void set_in_tx(bool v) { in_tx_ = v; }

 private:
  Connection(const ClientLibrary* lib, DSN dsn) : lib_(lib), dsn_(std::move(dsn)) {}
  base::Status Start(const base::Context& ctx);
  // The error of a failed call that returned `rc` with `e`.
  base::Error Fail(int32_t rc, const OraError& e, bool broke, const base::Context& ctx,
                   CallKind kind);
  // False once the client reports the server connection gone.
  bool ServerAlive();
  // Sets the client's time-out for each round trip (0: none), if the client has one.
  base::Status SetCallTimeout(uint32_t ms);
  // Clears what a break left behind: a break that reached the server after its call returned
  // (`answered` false) is still pending there, and outside a transaction the interrupted
  // statement's work is undone.
  void AfterBreak(bool answered);
  base::Status AllocHandle(void** h, uint32_t type);
  void FreeHandles();

  const ClientLibrary* lib_;
  DSN dsn_;
  void* err_ = nullptr;
  void* break_err_ = nullptr;  // used only by the watcher's OCIBreak
  void* srv_ = nullptr;
  void* svc_ = nullptr;
  void* ses_ = nullptr;
  bool attached_ = false;
  bool session_ = false;
  bool bad_ = false;
  bool in_tx_ = false;
  bool closed_ = false;
  uint32_t call_timeout_ms_ = 0;  // what the service context has now
  std::shared_ptr<BreakTarget> break_target_;
};

}  // namespace oci

#endif  // OCI_CONNECTION_H_
