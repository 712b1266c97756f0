/*
 * Runs database calls over one logged-in session and turns the ways they can end into errors the
 * pool can act on. Open dials and logs in under a single deadline; after that, pings and the ends
 * of transactions go through Call, which sends one request and waits for its reply. Failed round
 * trips pass through Fail, which decides whether the connection is finished and whether the caller
 * may retry elsewhere. Two flags steer the rest: in_tx_ tells whether a transaction is open, and
 * bad_ bars further calls.
 */
#include "ocinet/connection.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/format.h"
#include "oci/oci_api.h"
#include "oci/ora_codes.h"
#include "oci/question_marks.h"
#include "oci/warnings.h"
#include "ocinet/statement.h"
#include "oranet/ttc_call.h"

namespace ocinet {
namespace {

namespace ttc = oranet::ttc;

base::Status StatusOf(const base::Result<Reply>& r);

// A transaction of the connection: ends with commit or rollback, each one round trip.
class Transaction : public sql::driver::Tx {
 public:
  // conn is borrowed and must outlive the transaction.
  explicit Transaction(Connection* conn) : conn_(conn) {}
  base::Status Commit() override { return End(ttc::kFuncCommit); }
  base::Status Rollback() override { return End(ttc::kFuncRollback); }

 private:
  base::Status End(uint8_t function) {
    // Cleared before the call: if the commit or rollback is itself interrupted, Call then sees no
    // open transaction and rolls back what is left.
    conn_->set_in_tx(false);
    std::string out;
    oranet::Writer w(&out);
    ttc::EncodeSimpleCall(function, conn_->session().NextSequence(), conn_->session().dialect(), w);
    // The background context keeps a caller's cancel from stopping the end of a transaction; the
    // round-trip limit still applies. kExecute keeps a commit lost on the way from being offered
    // for retry, since it may have taken effect.
    return StatusOf(conn_->Call(base::Context::Background(), out, 0, CallKind::kExecute));
  }
  Connection* conn_;
};

WaitBound BoundFor(const base::Context& ctx, std::chrono::milliseconds limit, int wake_fd) {
  Clock::time_point deadline = Clock::now() + limit;
  // The earlier one wins: with a 10 s limit and a context that ends in 3 s, the wait ends after 3
  // s.
  if (auto d = ctx.Deadline()) deadline = std::min(deadline, *d);
  return WaitBound{deadline, wake_fd};
}

// The login mode bits for the connection string's "as".
uint32_t AuthMode(uint32_t session_mode) {
  switch (session_mode) {
    case oci::kOCI_SYSDBA:
      return ttc::kAuthModeSysdba;
    case oci::kOCI_SYSOPER:
      return ttc::kAuthModeSysoper;
    case oci::kOCI_SYSASM:
      return ttc::kAuthModeSysasm;
  }
  return 0;
}

// The session's NLS settings: the language and territory the client library defaults to, and
// the time zone of the connection string's "loc" now.
std::string AlterSession(const oci::Zone& zone) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int32_t offset = zone.OffsetAt(now);
  // Sign and size are split so that the remainder is not negative: an offset of -12600 s gives 210
  // minutes, then 3 and 30, printed as -03:30.
  const int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  return base::Format(
      "ALTER SESSION SET NLS_LANGUAGE='AMERICAN' NLS_TERRITORY='AMERICA' "
      "TIME_ZONE='%s%02d:%02d'",
      offset < 0 ? "-" : "+", minutes / 60, minutes % 60);
}

// Makes the descriptor readable when the context is cancelled (a deadline ends the wait by
// itself).
class WakeOnCancel {
 public:
  WakeOnCancel(const base::Context& ctx, int fd)
      : fd_(fd), reg_(ctx.OnCancel([fd] {
          const uint64_t one = 1;
          (void)!write(fd, &one, sizeof one);
        })) {}
  // The order matters: draining before unregistering would let a late cancel leave the descriptor
  // readable and wake the next call for nothing.
  ~WakeOnCancel() {
    reg_.reset();  // unregisters: no cancel can write after this
    uint64_t count;
    (void)!read(fd_, &count, sizeof count);  // non-blocking: drains a cancel that came
  }

 private:
  int fd_;
  // Optional so that the destructor can end the registration before it drains; a plain member
  // would live until after the body.
  std::optional<base::Context::Registration> reg_;
};

base::Status StatusOf(const base::Result<Reply>& r) {
  if (!r.ok()) return r.error();
  return base::OkStatus();
}

}  // namespace

base::Result<std::unique_ptr<Connection>> Connection::Open(
    oci::DSN dsn, const oranet::ConnectDescriptor& descriptor, const base::Context& ctx) {
  if (auto e = ctx.Err()) return *e;
  // Non-blocking, because WakeOnCancel reads it even when no cancel came, and a blocking read of a
  // zero counter would hang.
  base::UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return base::Error::New("oci8: eventfd failed");
  std::unique_ptr<Connection> conn(new Connection(std::move(dsn), std::move(wake)));
  // One deadline covers dialling and login together.
  const WaitBound bound = BoundFor(ctx, CurrentLimits().connect, conn->wake_.get());
  // Declared after conn, so it is destroyed first, while the descriptor it drains is still open.
  WakeOnCancel waker(ctx, conn->wake_.get());
  auto finish = [&](base::Error err) -> base::Error {
    if (err.Is(ErrWoken()) || err.Is(ErrTimedOut())) {
      // A time-out without a context error means the driver's own connect limit ran out; it is
      // reported as a deadline, with the ORA-12170 text. Wrapping both errors lets callers match
      // either one.
      const base::Error why = ctx.Err().value_or(base::ErrDeadlineExceeded());
      return base::Error::WrapAll(err.Is(ErrTimedOut()) && !ctx.Err()
                                      ? "ORA-12170: TNS:Connect timeout occurred"
                                      : why.text(),
                                  {why, err});
    }
    return err;
  };
  DialOptions options;
  auto channel = NetChannel::Dial(descriptor, options, bound);
  if (!channel.ok()) return finish(channel.error());
  conn->session_ = std::make_unique<Session>(std::move(*channel));
  LoginRequest login;
  login.user = conn->dsn_.username;
  login.password = conn->dsn_.password;
  login.mode = AuthMode(conn->dsn_.session_mode);
  login.alter_session = AlterSession(*conn->dsn_.location);
  auto info = conn->session_->LogIn(login, bound);
  if (!info.ok()) return finish(info.error());
  conn->server_ = std::move(*info);
  for (const std::string& w : conn->server_.warnings) oci::ReportWarning(oci::TrimErrorText(w));
  return conn;
}

Connection::~Connection() { (void)Close(); }

base::Status Connection::Close() {
  if (closed_) return base::OkStatus();
  closed_ = true;
  if (session_ && !bad_) {
    // Logging off ends the session, which would commit what is pending: roll back first.
    const std::chrono::milliseconds limit = CurrentLimits().break_answer;
    // The deadline is fixed before the rollback, so time spent there is taken from the log-off.
    // There is no context to listen to, hence -1 for the wake descriptor.
    const WaitBound bound{Clock::now() + limit, -1};
    if (in_tx_) RollBackQuietly(limit);
    session_->LogOff(bound);
  }
  session_.reset();
  return base::OkStatus();
}

base::Error Connection::Fail(base::Error err, bool lost, const base::Context& ctx, CallKind kind) {
  if (err.Is(ErrWoken()) || err.Is(ErrTimedOut())) {
    const base::Error why = ctx.Err().value_or(base::ErrDeadlineExceeded());
    // An error that is also ErrBroken keeps its own text, such as ORA-01013; otherwise the text is
    // ORA-03156. Either way the context's error is wrapped in, so callers can match the cancel or
    // the deadline.
    err = base::Error::WrapAll(err.Is(ErrBroken()) ? err.text() : "ORA-03156: OCI call timed out",
                               {why, err});
  }
  if (!lost) return err;
  bad_ = true;
  // A call that cannot have run on the server may be made again on another connection; an
  // execution that reached it may have done its work there, and must not run twice.
  return kind == CallKind::kControl ? sql::driver::BadConn(err) : err;
}

// Goes straight to the session, because Call itself comes here after a break. It leaves bad_
// alone, so Call looks at dead() again afterwards.
void Connection::RollBackQuietly(std::chrono::milliseconds limit) {
  std::string out;
  oranet::Writer w(&out);
  ttc::EncodeSimpleCall(ttc::kFuncRollback, session_->NextSequence(), session_->dialect(), w);
  (void)session_->RoundTrip(out, 0, CallBound{WaitBound{Clock::now() + limit, -1}, limit});
}

base::Result<Reply> Connection::Call(const base::Context& ctx, std::string_view request,
                                     size_t columns, CallKind kind, uint32_t* cursor_id) {
  if (auto e = ctx.Err()) return *e;
  // Also covers a closed connection, whose session_ is null. Nothing has been sent, so here a
  // retry elsewhere is allowed for either kind of call.
  if (bad_ || !session_ || session_->dead()) {
    bad_ = true;
    return sql::driver::BadConn(base::Error::New(oci::kNotConnected));
  }
  std::string payload;
  // The close message is put in front of the call in the same payload, so it costs no round trip
  // of its own.
  if (!cursors_to_close_.empty()) {
    oranet::Writer w(&payload);
    ttc::Encode(ttc::CloseCursors{std::move(cursors_to_close_)}, session_->NextSequence(),
                session_->dialect(), w);
    // A moved-from vector has no guaranteed content; clearing it keeps the same cursors from being
    // closed twice.
    cursors_to_close_.clear();
  }
  payload.append(request);
  const Limits limits = CurrentLimits();
  base::Result<Reply> reply = base::Error::New("not sent");
  {
    WakeOnCancel waker(ctx, wake_.get());
    reply = session_->RoundTrip(
        payload, columns,
        CallBound{BoundFor(ctx, limits.round_trip, wake_.get()), limits.break_answer}, cursor_id);
  }
  if (!reply.ok()) {
    const bool lost = session_->dead();
    // Inside a transaction the earlier statements' work stays pending, for the caller to commit or
    // roll back.
    if (reply.error().Is(ErrBroken()) && !lost && !in_tx_) {
      // Outside a transaction the interrupted statement's work is undone.
      RollBackQuietly(limits.break_answer);
    }
    // dead() is read again because the rollback above may itself have lost the session.
    return Fail(reply.error(), lost || session_->dead(), ctx, kind);
  }
  for (const auto& w : reply->warnings) oci::ReportWarning(oci::TrimErrorText(w.message));
  const uint32_t number = reply->number();
  // "No data" is an outcome, not a failure: the reply goes back with its number for the caller to
  // read.
  if (number != 0 && number != ttc::kErrNoDataFound) {
    const bool lost = oci::IsConnectionLost(static_cast<int32_t>(number));
    // The deadline is already due, so the log-off gets no time to wait on a session that is gone.
    if (lost) session_->LogOff(WaitBound{Clock::now(), -1});
    return Fail(ServerError(*reply), lost, ctx, kind);
  }
  return reply;
}

base::Result<std::unique_ptr<sql::driver::Stmt>> Connection::Prepare(const base::Context& ctx,
                                                                     std::string_view query) {
  if (auto e = ctx.Err()) return *e;
  if (bad_) return sql::driver::BadConn(base::Error::New(oci::kNotConnected));
  if (query.empty()) return base::Error::New("oci8: statement text is empty");
  return std::unique_ptr<sql::driver::Stmt>(new Statement(
      this, dsn_.question_placeholders ? oci::ReplaceQuestionMarks(query) : std::string(query)));
}

base::Result<std::unique_ptr<sql::driver::Tx>> Connection::Begin(const base::Context& ctx,
                                                                 const sql::TxOptions& opts) {
  if (auto e = ctx.Err()) return *e;
  if (bad_) return sql::driver::BadConn(base::Error::New(oci::kNotConnected));
  ASSIGN_OR_RETURN(const uint32_t flags, oci::TransactionMode(dsn_, opts));
  const char* start = nullptr;
  // For any other mode nothing is sent and only in_tx_ changes.
  switch (flags) {
    case oci::kOCI_TRANS_READONLY:
      start = "SET TRANSACTION READ ONLY";
      break;
    case oci::kOCI_TRANS_SERIALIZABLE:
      start = "SET TRANSACTION ISOLATION LEVEL SERIALIZABLE";
      break;
    case oci::kOCI_TRANS_READWRITE:
      start = "SET TRANSACTION READ WRITE";
      break;
  }
  if (start != nullptr) {
    in_tx_ = true;  // the statement starts the transaction: it must not commit
    Statement st(this, start);
    // kControl, as no user work has run: if the connection proves lost, the pool may start the
    // transaction on another one.
    auto r = st.Run(ctx, {}, CallKind::kControl);
    (void)st.Close();
    if (!r.ok()) {
      // Without this reset, later statements would count as part of a transaction that did not
      // begin.
      in_tx_ = false;
      return r.error();
    }
  }
  in_tx_ = true;
  return std::unique_ptr<sql::driver::Tx>(new Transaction(this));
}

base::Status Connection::Ping(const base::Context& ctx) {
  std::string out;
  oranet::Writer w(&out);
  // Without a session, the 1 and the default dialect only let the request be encoded; Call then
  // refuses it before sending.
  ttc::EncodeSimpleCall(ttc::kFuncPing, session_ ? session_->NextSequence() : 1,
                        session_ ? session_->dialect() : oranet::ttc::Dialect{}, w);
  return StatusOf(Call(ctx, out, 0, CallKind::kControl));
}

}  // namespace ocinet
