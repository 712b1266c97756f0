// One connection of the "oci8" driver: a server attachment, a service context and a session,
// with the statements prepared on it. The pool uses a Connection from one thread at a time;
// the only call made from another thread is OCIBreak, by the watcher, with an error handle
// of its own.
#ifndef OCI_CONNECTION_H_
#define OCI_CONNECTION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "oci/client_library.h"
#include "oci/dsn.h"
#include "oci/watcher.h"
#include "sql/driver.h"

namespace oci {

class Connection : public sql::driver::Conn {
 public:
  // Attaches to `dsn.connect` and begins a session (database or external credentials).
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

  // The error of a failed call that returned `rc`: the Oracle text, recognised as a lost
  // connection (which marks this one bad) and as the end of `ctx` when `guard` broke the call.
  base::Error CallError(int32_t rc, CallGuard* guard, const base::Context& ctx);
  // OK for success (with or without a warning); the call's error otherwise.
  base::Status Check(int32_t rc, CallGuard* guard, const base::Context& ctx);
  // Makes one client call that the end of `ctx` interrupts (through OCIBreak from the
  // watcher); after an interruption, cleans up on this, the connection's own, thread. Success,
  // success with a warning and "no data" are OK (`*rc` tells which); otherwise the call's error.
  base::Status Run(const base::Context& ctx, const std::function<int32_t()>& call,
                   int32_t* rc = nullptr);

  const Api& api() const { return lib_->api; }
  void* svc() const { return svc_; }
  void* err() const { return err_; }
  const DSN& dsn() const { return dsn_; }
  bool in_tx() const { return in_tx_; }
  void set_in_tx(bool v) { in_tx_ = v; }

 private:
  Connection(const ClientLibrary* lib, DSN dsn) : lib_(lib), dsn_(std::move(dsn)) {}
  base::Status Start(const base::Context& ctx);
  // Clears what an interrupted call left behind: a pending break, and outside a transaction
  // the interrupted statement's work.
  void AfterInterrupt();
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
  std::shared_ptr<BreakTarget> break_target_;
};

}  // namespace oci

#endif  // OCI_CONNECTION_H_
