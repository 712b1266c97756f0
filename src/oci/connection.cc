#include "oci/connection.h"

#include "base/format.h"
#include "oci/ora_error.h"
#include "oci/statement.h"

namespace oci {
namespace {

// A transaction of the connection: ends with commit or rollback on the connection's thread.
class Transaction : public sql::driver::Tx {
 public:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  base::Status Commit() override { return End(true); }
  base::Status Rollback() override { return End(false); }

 private:
  base::Status End(bool commit) {
    conn_->set_in_tx(false);
    const base::Context bg = base::Context::Background();
    const int32_t rc = commit
                           ? conn_->api().trans_commit(conn_->svc(), conn_->err(), kOCI_DEFAULT)
                           : conn_->api().trans_rollback(conn_->svc(), conn_->err(), kOCI_DEFAULT);
    return conn_->Check(rc, nullptr, bg);
  }
  Connection* conn_;
};

}  // namespace

base::Result<std::unique_ptr<Connection>> Connection::Open(const ClientLibrary* lib, DSN dsn,
                                                           const base::Context& ctx) {
  std::unique_ptr<Connection> conn(new Connection(lib, std::move(dsn)));
  RETURN_IF_ERROR(conn->Start(ctx));
  return conn;
}

base::Status Connection::AllocHandle(void** h, uint32_t type) {
  const int32_t rc = api().handle_alloc(lib_->env, h, type, 0, nullptr);
  if (rc == kOCI_SUCCESS) return base::OkStatus();
  *h = nullptr;
  return base::Errorf("oci8: cannot allocate a handle of type %d (status %d)", type, rc);
}

base::Status Connection::Start(const base::Context& ctx) {
  if (auto e = ctx.Err()) return *e;
  const base::Context bg = base::Context::Background();
  RETURN_IF_ERROR(AllocHandle(&err_, kOCI_HTYPE_ERROR));
  RETURN_IF_ERROR(AllocHandle(&break_err_, kOCI_HTYPE_ERROR));
  RETURN_IF_ERROR(AllocHandle(&srv_, kOCI_HTYPE_SERVER));
  const std::string& target = dsn_.connect;
  int32_t rc = api().server_attach(
      srv_, err_, target.empty() ? nullptr : reinterpret_cast<const unsigned char*>(target.data()),
      static_cast<int32_t>(target.size()), kOCI_DEFAULT);
  RETURN_IF_ERROR(Check(rc, nullptr, bg));
  attached_ = true;
  RETURN_IF_ERROR(AllocHandle(&svc_, kOCI_HTYPE_SVCCTX));
  RETURN_IF_ERROR(
      Check(api().attr_set(svc_, kOCI_HTYPE_SVCCTX, srv_, 0, kOCI_ATTR_SERVER, err_), nullptr, bg));
  RETURN_IF_ERROR(AllocHandle(&ses_, kOCI_HTYPE_SESSION));
  const bool external = dsn_.username.empty();
  if (!external) {
    auto* user = reinterpret_cast<unsigned char*>(dsn_.username.data());
    auto* pass = reinterpret_cast<unsigned char*>(dsn_.password.data());
    RETURN_IF_ERROR(
        Check(api().attr_set(ses_, kOCI_HTYPE_SESSION, user,
                             static_cast<uint32_t>(dsn_.username.size()), kOCI_ATTR_USERNAME, err_),
              nullptr, bg));
    RETURN_IF_ERROR(
        Check(api().attr_set(ses_, kOCI_HTYPE_SESSION, pass,
                             static_cast<uint32_t>(dsn_.password.size()), kOCI_ATTR_PASSWORD, err_),
              nullptr, bg));
  }
  RETURN_IF_ERROR(Check(api().attr_set(svc_, kOCI_HTYPE_SVCCTX, ses_, 0, kOCI_ATTR_SESSION, err_),
                        nullptr, bg));
  const Api* a = &api();
  void* svc = svc_;
  void* brk = break_err_;
  break_target_ = std::make_shared<BreakTarget>([a, svc, brk] { a->break_call(svc, brk); });
  const uint32_t mode = dsn_.session_mode | (dsn_.stmt_cache_size > 0 ? kOCI_STMT_CACHE : 0);
  // A warning (a password about to expire) counts as success.
  RETURN_IF_ERROR(Run(ctx, [&] {
    return api().session_begin(svc_, err_, ses_, external ? kOCI_CRED_EXT : kOCI_CRED_RDBMS, mode);
  }));
  session_ = true;
  if (dsn_.stmt_cache_size > 0) {
    uint32_t size = dsn_.stmt_cache_size;
    RETURN_IF_ERROR(Check(
        api().attr_set(svc_, kOCI_HTYPE_SVCCTX, &size, sizeof size, kOCI_ATTR_STMTCACHESIZE, err_),
        nullptr, bg));
  }
  return base::OkStatus();
}

Connection::~Connection() { (void)Close(); }

void Connection::FreeHandles() {
  // A session that ends commits what is pending, so anything left open is rolled back first.
  if (session_ && !bad_) (void)api().trans_rollback(svc_, err_, kOCI_DEFAULT);
  if (session_) (void)api().session_end(svc_, err_, ses_, kOCI_DEFAULT);
  if (attached_) (void)api().server_detach(srv_, err_, kOCI_DEFAULT);
  session_ = attached_ = false;
  const std::pair<void**, uint32_t> handles[] = {{&ses_, kOCI_HTYPE_SESSION},
                                                 {&svc_, kOCI_HTYPE_SVCCTX},
                                                 {&srv_, kOCI_HTYPE_SERVER},
                                                 {&break_err_, kOCI_HTYPE_ERROR},
                                                 {&err_, kOCI_HTYPE_ERROR}};
  for (auto [h, type] : handles) {
    if (*h != nullptr) (void)api().handle_free(*h, type);
    *h = nullptr;
  }
}

base::Status Connection::Close() {
  if (closed_) return base::OkStatus();
  closed_ = true;
  FreeHandles();
  return base::OkStatus();
}

base::Error Connection::CallError(int32_t rc, CallGuard* guard, const base::Context& ctx) {
  const OraError e = ReadError(api(), err_, rc);
  bool lost = rc == kOCI_INVALID_HANDLE || IsConnectionLost(e.code);
  if (!lost && srv_ != nullptr && attached_) {
    uint32_t status = kOCI_SERVER_NORMAL;
    if (api().attr_get(srv_, kOCI_HTYPE_SERVER, &status, nullptr, kOCI_ATTR_SERVER_STATUS, err_) ==
            kOCI_SUCCESS &&
        status != kOCI_SERVER_NORMAL) {
      lost = true;
    }
  }
  base::Error err = base::Error::New(e.text);
  if (guard != nullptr && guard->interrupted()) {
    if (auto done = ctx.Err()) err = base::Error::WrapAll(e.text, {*done, err});
  }
  if (lost) {
    bad_ = true;
    return sql::driver::BadConn(err);
  }
  return err;
}

base::Status Connection::Check(int32_t rc, CallGuard* guard, const base::Context& ctx) {
  if (rc == kOCI_SUCCESS || rc == kOCI_SUCCESS_WITH_INFO) return base::OkStatus();
  return CallError(rc, guard, ctx);
}

void Connection::AfterInterrupt() {
  if (bad_) return;
  // A break may land just as the call finishes; resetting makes sure none is left pending
  // for the next call (an ORA-01013 answer to the reset itself is expected).
  (void)api().reset(svc_, err_);
  if (!in_tx_) (void)api().trans_rollback(svc_, err_, kOCI_DEFAULT);
}

base::Result<std::unique_ptr<sql::driver::Stmt>> Connection::Prepare(const base::Context& ctx,
                                                                     std::string_view query) {
  if (auto e = ctx.Err()) return *e;
  return Statement::Prepare(
      this, dsn_.question_placeholders ? ReplaceQuestionMarks(query) : std::string(query));
}

base::Result<std::unique_ptr<sql::driver::Tx>> Connection::Begin(const base::Context& ctx,
                                                                 const sql::TxOptions& opts) {
  if (auto e = ctx.Err()) return *e;
  uint32_t flags = 0;
  switch (opts.isolation) {
    case sql::IsolationLevel::kDefault:
      flags = dsn_.transaction_mode;
      break;
    case sql::IsolationLevel::kReadCommitted:
      flags = kOCI_TRANS_READWRITE;
      break;
    case sql::IsolationLevel::kSerializable:
      flags = kOCI_TRANS_SERIALIZABLE;
      break;
    default:
      return base::Error::New("oci8: isolation level not supported");
  }
  if (opts.read_only) flags = kOCI_TRANS_READONLY;
  if (flags != 0) {
    // The timeout matters only for global transactions; local ones ignore it.
    RETURN_IF_ERROR(
        Run(ctx, [&] { return api().trans_start(svc_, err_, 60, kOCI_TRANS_NEW | flags); }));
  }
  in_tx_ = true;
  return std::unique_ptr<sql::driver::Tx>(new Transaction(this));
}

base::Status Connection::Ping(const base::Context& ctx) {
  return Run(ctx, [&] {
    const int32_t rc = api().ping(svc_, err_, kOCI_DEFAULT);
    // Servers before 10.2 do not know the call; answering at all proves they are there.
    if (rc == kOCI_ERROR && ReadError(api(), err_, rc).code == 1010) return kOCI_SUCCESS;
    return rc;
  });
}

base::Status Connection::Run(const base::Context& ctx, const std::function<int32_t()>& call,
                             int32_t* rc_out) {
  if (auto e = ctx.Err()) return *e;
  base::Status s;
  bool interrupted = false;
  {
    CallGuard guard(ctx, break_target_);
    const int32_t rc = call();
    if (rc_out != nullptr) *rc_out = rc;
    if (rc != kOCI_SUCCESS && rc != kOCI_SUCCESS_WITH_INFO && rc != kOCI_NO_DATA) {
      s = CallError(rc, &guard, ctx);
    }
    interrupted = guard.interrupted();
  }
  if (interrupted) AfterInterrupt();
  return s;
}

}  // namespace oci
