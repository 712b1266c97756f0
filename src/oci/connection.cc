#include "oci/connection.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/format.h"
#include "oci/abandoned_calls.h"
#include "oci/attach.h"
#include "oci/ora_codes.h"
#include "oci/ora_error.h"
#include "oci/question_marks.h"
#include "oci/statement.h"
#include "oci/warnings.h"

namespace oci {
namespace {

// The longest the clean-up after a break may wait for the server, per round trip.
constexpr uint32_t kCleanupTimeoutMs = 10000;
// The numbers a call that ran out of its call time-out fails with.
bool IsCallTimeout(int32_t code) { return code == 3136 || code == 3156 || code == 12161; }
// The answer to a break.
constexpr int32_t kCancelled = 1013;

// How long closing a dead connection waits for its detach.
std::atomic<int64_t> dead_detach_wait_ms{5000};
std::chrono::milliseconds DeadDetachWait() {
  return std::chrono::milliseconds(dead_detach_wait_ms.load(std::memory_order_relaxed));
}

// A transaction of the connection: ends with commit or rollback on the connection's thread.
class Transaction : public sql::driver::Tx {
 public:
  explicit Transaction(Connection* conn) : conn_(conn) {}
  base::Status Commit() override { return End(true); }
  base::Status Rollback() override { return End(false); }

 private:
  base::Status End(bool commit) {
    conn_->set_in_tx(false);
    Connection* c = conn_;
    return c->Run(
        base::Context::Background(),
        [c, commit] {
          return commit ? c->api().trans_commit(c->svc(), c->err(), kOCI_DEFAULT)
                        : c->api().trans_rollback(c->svc(), c->err(), kOCI_DEFAULT);
        },
        CallKind::kExecute);
  }
  Connection* conn_;
};

// The milliseconds a call may take under `ctx`; 0 when it has no deadline.
uint32_t CallTimeoutFor(const base::Context& ctx) {
  const auto deadline = ctx.Deadline();
  if (!deadline) return 0;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 1, UINT32_MAX));
}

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
  RETURN_IF_ERROR(AllocHandle(&err_, kOCI_HTYPE_ERROR));
  ASSIGN_OR_RETURN(Attachment attached, AttachWithin(lib_, dsn_.connect, ctx, kAttachLimit));
  srv_ = attached.server;
  break_err_ = attached.error;  // the attach's error handle serves the watcher from now on
  attached_ = true;
  RETURN_IF_ERROR(AllocHandle(&svc_, kOCI_HTYPE_SVCCTX));
  RETURN_IF_ERROR(Check(api().attr_set(svc_, kOCI_HTYPE_SVCCTX, srv_, 0, kOCI_ATTR_SERVER, err_)));
  RETURN_IF_ERROR(AllocHandle(&ses_, kOCI_HTYPE_SESSION));
  const bool external = dsn_.username.empty();
  if (!external) {
    auto* user = reinterpret_cast<unsigned char*>(dsn_.username.data());
    auto* pass = reinterpret_cast<unsigned char*>(dsn_.password.data());
    RETURN_IF_ERROR(Check(api().attr_set(ses_, kOCI_HTYPE_SESSION, user,
                                         static_cast<uint32_t>(dsn_.username.size()),
                                         kOCI_ATTR_USERNAME, err_)));
    RETURN_IF_ERROR(Check(api().attr_set(ses_, kOCI_HTYPE_SESSION, pass,
                                         static_cast<uint32_t>(dsn_.password.size()),
                                         kOCI_ATTR_PASSWORD, err_)));
  }
  RETURN_IF_ERROR(Check(api().attr_set(svc_, kOCI_HTYPE_SVCCTX, ses_, 0, kOCI_ATTR_SESSION, err_)));
  const Api* a = &api();
  void* svc = svc_;
  void* brk = break_err_;
  break_target_ = std::make_shared<BreakTarget>([a, svc, brk] { a->break_call(svc, brk); });
  const uint32_t mode = dsn_.session_mode | (dsn_.stmt_cache_size > 0 ? kOCI_STMT_CACHE : 0);
  // A warning (a password about to expire) counts as success; Run reports it.
  RETURN_IF_ERROR(Run(
      ctx,
      [&] {
        return api().session_begin(svc_, err_, ses_, external ? kOCI_CRED_EXT : kOCI_CRED_RDBMS,
                                   mode);
      },
      CallKind::kControl));
  session_ = true;
  if (dsn_.stmt_cache_size > 0) {
    uint32_t size = dsn_.stmt_cache_size;
    RETURN_IF_ERROR(Check(api().attr_set(svc_, kOCI_HTYPE_SVCCTX, &size, sizeof size,
                                         kOCI_ATTR_STMTCACHESIZE, err_)));
  }
  return base::OkStatus();
}

Connection::~Connection() { (void)Close(); }

void Connection::SetDeadDetachWaitForTesting(std::chrono::milliseconds wait) {
  dead_detach_wait_ms.store(wait.count(), std::memory_order_relaxed);
}

void Connection::FreeHandles() {
  break_target_.reset();
  const Api* a = &api();
  void* ses = ses_;
  void* svc = svc_;
  void* srv = srv_;
  void* brk = break_err_;
  void* err = err_;
  const bool session = session_;
  const bool attached = attached_;
  ses_ = svc_ = srv_ = break_err_ = err_ = nullptr;
  session_ = attached_ = false;
  auto free_all = [a, ses, svc, srv, brk, err] {
    const std::pair<void*, uint32_t> handles[] = {{ses, kOCI_HTYPE_SESSION},
                                                  {svc, kOCI_HTYPE_SVCCTX},
                                                  {srv, kOCI_HTYPE_SERVER},
                                                  {brk, kOCI_HTYPE_ERROR},
                                                  {err, kOCI_HTYPE_ERROR}};
    for (auto [h, type] : handles) {
      if (h != nullptr) (void)a->handle_free(h, type);
    }
  };
  if (bad_) {
    // The server is gone: ending the session would wait on a socket nobody answers, and so
    // may the detach, which is therefore waited for only a while.
    if (!attached) return free_all();
    (void)RunWithin(
        [a, srv, err, free_all] {
          (void)a->server_detach(srv, err, kOCI_DEFAULT);
          free_all();
        },
        DeadDetachWait());
    return;
  }
  if (session) {
    // A session that ends commits what is pending, so anything left open is rolled back first.
    (void)a->trans_rollback(svc, err, kOCI_DEFAULT);
    (void)a->session_end(svc, err, ses, kOCI_DEFAULT);
  }
  if (attached) (void)a->server_detach(srv, err, kOCI_DEFAULT);
  free_all();
}

base::Status Connection::Close() {
  if (closed_) return base::OkStatus();
  closed_ = true;
  FreeHandles();
  return base::OkStatus();
}

bool Connection::ServerAlive() {
  if (srv_ == nullptr || !attached_) return true;
  uint32_t status = kOCI_SERVER_NORMAL;
  return api().attr_get(srv_, kOCI_HTYPE_SERVER, &status, nullptr, kOCI_ATTR_SERVER_STATUS, err_) !=
             kOCI_SUCCESS ||
         status == kOCI_SERVER_NORMAL;
}

base::Error Connection::Fail(int32_t rc, const OraError& e, bool broke, const base::Context& ctx,
                             CallKind kind) {
  base::Error err = base::Error::New(e.text);
  if (IsCallTimeout(e.code)) {
    err = base::Error::WrapAll(e.text, {ctx.Err().value_or(base::ErrDeadlineExceeded()), err});
  } else if (broke) {
    if (auto done = ctx.Err()) err = base::Error::WrapAll(e.text, {*done, err});
  }
  const bool lost = rc == kOCI_INVALID_HANDLE || IsConnectionLost(e.code) || !ServerAlive();
  if (!lost) return err;
  bad_ = true;
  // A call that cannot have reached the server may be made again on another connection; an
  // execution that reached it may have done its work there, and must not run twice.
  const bool unsent = kind == CallKind::kControl || rc == kOCI_INVALID_HANDLE || e.code == 3114;
  return unsent ? sql::driver::BadConn(err) : err;
}

base::Status Connection::Check(int32_t rc) {
  if (rc == kOCI_SUCCESS || rc == kOCI_SUCCESS_WITH_INFO) return base::OkStatus();
  return Fail(rc, ReadError(api(), err_, rc), false, base::Context::Background(),
              CallKind::kControl);
}

base::Status Connection::SetCallTimeout(uint32_t ms) {
  if (ms == call_timeout_ms_ || lib_->major_version < kCallTimeoutRelease) return base::OkStatus();
  RETURN_IF_ERROR(
      Check(api().attr_set(svc_, kOCI_HTYPE_SVCCTX, &ms, sizeof ms, kOCI_ATTR_CALL_TIMEOUT, err_)));
  call_timeout_ms_ = ms;
  return base::OkStatus();
}

void Connection::AfterBreak(bool answered) {
  if (bad_) return;
  // In blocking mode the broken call answers the break itself (ORA-01013), and the
  // connection serves on without a reset, which is only for non-blocking calls. A break that
  // reached the server after the call had returned is still waiting there and would fail
  // the next call: a ping takes that answer instead.
  if (!SetCallTimeout(kCleanupTimeoutMs).ok()) return;
  if (!answered) {
    const int32_t rc = api().ping(svc_, err_, kOCI_DEFAULT);
    if (rc != kOCI_SUCCESS && rc != kOCI_SUCCESS_WITH_INFO) {
      const OraError e = ReadError(api(), err_, rc);
      if (rc == kOCI_INVALID_HANDLE || IsConnectionLost(e.code) || !ServerAlive()) {
        bad_ = true;
        return;
      }
    }
  }
  if (!in_tx_) (void)api().trans_rollback(svc_, err_, kOCI_DEFAULT);
}

base::Result<std::unique_ptr<sql::driver::Stmt>> Connection::Prepare(const base::Context& ctx,
                                                                     std::string_view query) {
  if (auto e = ctx.Err()) return *e;
  if (bad_) return sql::driver::BadConn(base::Error::New(kNotConnected));
  return Statement::Prepare(
      this, dsn_.question_placeholders ? ReplaceQuestionMarks(query) : std::string(query));
}

base::Result<std::unique_ptr<sql::driver::Tx>> Connection::Begin(const base::Context& ctx,
                                                                 const sql::TxOptions& opts) {
  if (auto e = ctx.Err()) return *e;
  if (bad_) return sql::driver::BadConn(base::Error::New(kNotConnected));
  ASSIGN_OR_RETURN(const uint32_t flags, oci::TransactionMode(dsn_, opts));
  if (flags != 0) {
    // The timeout matters only for global transactions; local ones ignore it.
    RETURN_IF_ERROR(Run(
        ctx, [&] { return api().trans_start(svc_, err_, 60, kOCI_TRANS_NEW | flags); },
        CallKind::kControl));
  }
  in_tx_ = true;
  return std::unique_ptr<sql::driver::Tx>(new Transaction(this));
}

base::Status Connection::Ping(const base::Context& ctx) {
  return Run(
      ctx,
      [&] {
        const int32_t rc = api().ping(svc_, err_, kOCI_DEFAULT);
        // Servers before 10.2 do not know the call; answering at all proves they are there.
        if (rc == kOCI_ERROR && ReadError(api(), err_, rc).code == 1010) return kOCI_SUCCESS;
        return rc;
      },
      CallKind::kControl);
}

base::Status Connection::Run(const base::Context& ctx, const std::function<int32_t()>& call,
                             CallKind kind, int32_t* rc_out) {
  if (auto e = ctx.Err()) return *e;
  if (bad_) return sql::driver::BadConn(base::Error::New(kNotConnected));
  RETURN_IF_ERROR(SetCallTimeout(CallTimeoutFor(ctx)));
  int32_t rc;
  bool broke;
  {
    CallGuard guard(ctx, break_target_);
    rc = call();
    broke = guard.Disarm();
  }
  if (rc_out != nullptr) *rc_out = rc;
  base::Status s;
  int32_t code = 0;
  if (rc == kOCI_SUCCESS_WITH_INFO) {
    ReportWarning(ReadError(api(), err_, rc).text);
  } else if (rc != kOCI_SUCCESS && rc != kOCI_NO_DATA) {
    const OraError e = ReadError(api(), err_, rc);
    code = e.code;
    s = Fail(rc, e, broke, ctx, kind);
  }
  if (broke) AfterBreak(code == kCancelled);
  return s;
}

}  // namespace oci
