/*
 * Simulates a database driver in memory and keeps a record of how it is used. Open hands out
 * connections, which create statements and transactions, and statements create rows; all of them
 * report counts and misuse to one State that the test reads and scripts through FakeDriver.
 * Children hold raw pointers to their parents, so rows must be closed before their statement and
 * statements before their connection. Misuse is recorded rather than refused, so a wrong call
 * usually still proceeds and shows up later in misuse().
 */
#include "sql/testing/fake_driver.h"

#include <atomic>

#include "base/format.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace sql::testing {

// Everything the driver and its connections share, guarded by mu.
struct FakeDriver::State {
  mutable base::Mutex mu;
  base::CondVar cv;  // a "SLOW" statement started
  Counts counts GUARDED_BY(mu);
  // Keyed by the full query text; the value is the column names, then the rows.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::vector<Value>>>> rows
      GUARDED_BY(mu);
  std::optional<base::Error> open_error GUARDED_BY(mu);
  std::optional<base::Error> ping_error GUARDED_BY(mu);
  std::vector<std::string> misuse GUARDED_BY(mu);
  std::vector<std::string> dsns GUARDED_BY(mu);
  // Ids start at 1 while lost_upto starts at 0, so a new connection is not lost.
  int next_id GUARDED_BY(mu) = 1;
  int lost_upto GUARDED_BY(mu) = 0;  // connections with an id up to this are lost
  // Raised while a SLOW statement waits for its context; WaitForSlow watches it.
  int slow_running GUARDED_BY(mu) = 0;
  bool begin_blocks GUARDED_BY(mu) = false;
  std::function<void(std::string_view)> exec_hook GUARDED_BY(mu);
  std::function<void()> ping_hook GUARDED_BY(mu);

  // Takes mu itself, so callers report misuse before they lock mu for their counters.
  void Misuse(std::string what) EXCLUDES(mu) {
    base::MutexLock lock(&mu);
    misuse.push_back(std::move(what));
  }
};

std::shared_ptr<FakeDriver::State> FakeDriver::MakeState() { return std::make_shared<State>(); }

namespace {

using State = FakeDriver::State;

std::string FirstWord(std::string_view q) {
  const size_t start = q.find_first_not_of(' ');
  if (start == std::string_view::npos) return "";
  const size_t end = q.find(' ', start);
  // For "  SLOW x" start is 2 and end is 6, which gives "SLOW". With no later space, end is npos
  // and substr runs to the end of the text.
  return std::string(q.substr(start, end == std::string_view::npos ? end : end - start));
}

class FakeConn;

// What a statement does, shared by Exec and Query. Returns null for an ordinary statement.
std::optional<base::Error> Behaviour(FakeConn& conn, const std::string& query,
                                     const base::Context& ctx);

// Fields without a guard, such as closed, in_tx and open_stmts, rely on callers using a connection
// from one thread at a time. Enter and Exit bracket the calls so that a breach of this rule is
// recorded.
class FakeConn : public driver::Conn {
 public:
  FakeConn(std::shared_ptr<State> st, int id) : st(std::move(st)), id(id) {}
  ~FakeConn() override {
    if (!closed) st->Misuse(base::Format("connection %d destroyed without Close", id));
  }

  // Marks the start of a call; fails as a lost connection when this one is lost.
  base::Status Enter(const char* what) {
    if (closed) st->Misuse(base::Format("%s on closed connection %d", what, id));
    // The exchange marks the connection busy and tells whether it already was, in one atomic step,
    // so two threads entering together cannot both see it idle.
    if (in_call.exchange(true)) {
      st->Misuse(base::Format("overlapping calls on connection %d", id));
    }
    if (Lost()) {
      // Callers return at once when Enter fails and don't reach Exit, so the mark is cleared here;
      // otherwise the next call would be recorded as overlapping.
      in_call = false;
      return driver::BadConn(base::Error::New("fake: connection lost"));
    }
    return base::OkStatus();
  }
  void Exit() { in_call = false; }

  bool Lost() {
    base::MutexLock lock(&st->mu);
    // A connection is lost either on its own, by a LOSE statement, or with all those opened before
    // LoseAllConnections.
    return lost || id <= st->lost_upto;
  }
  void SetLost() {
    base::MutexLock lock(&st->mu);
    lost = true;
  }

  base::Result<std::unique_ptr<driver::Stmt>> Prepare(const base::Context& ctx,
                                                      std::string_view query) override;

  base::Result<std::unique_ptr<driver::Tx>> Begin(const base::Context& ctx,
                                                  const TxOptions& opts) override;

  base::Status Ping(const base::Context& ctx) override {
    RETURN_IF_ERROR(Enter("Ping"));
    std::optional<base::Error> err;
    std::function<void()> hook;
    {
      base::MutexLock lock(&st->mu);
      ++st->counts.pings;
      err = st->ping_error;
      hook = st->ping_hook;
    }
    // Runs without mu, so the hook may call the driver's own methods, but before Exit, so another
    // call on this connection during the hook counts as overlapping.
    if (hook) hook();
    Exit();
    if (err) return *err;
    return base::OkStatus();
  }

  // Doesn't go through Enter, so a lost connection can still be closed without an error.
  base::Status Close() override {
    if (closed) st->Misuse(base::Format("connection %d closed twice", id));
    if (open_stmts > 0) {
      st->Misuse(base::Format("connection %d closed with %d open statements", id, open_stmts));
    }
    closed = true;
    base::MutexLock lock(&st->mu);
    ++st->counts.closed;
    return base::OkStatus();
  }

  bool IsValid() const override {
    base::MutexLock lock(&st->mu);
    // The exact opposite of Lost: with lost_upto at 3, connection 3 is invalid and connection 4 is
    // valid. TxCore::End asks this before it releases a connection.
    return !lost && id > st->lost_upto;
  }

  std::shared_ptr<State> st;
  const int id;
  bool closed = false;
  bool lost GUARDED_BY(st->mu) = false;
  bool in_tx = false;
  int open_stmts = 0;
  // Atomic because its purpose is to catch two threads inside the connection at once.
  std::atomic<bool> in_call{false};
};

// Serves its own copy of the registered rows, so a later SetRows doesn't change a result being
// read. It counts itself in the statement's open_rows_, which must outlive it.
class FakeRows : public driver::Rows {
 public:
  FakeRows(FakeConn* conn, int* open_rows, std::vector<std::string> cols,
           std::vector<std::vector<Value>> rows)
      : conn_(conn), open_rows_(open_rows), cols_(std::move(cols)), rows_(std::move(rows)) {
    ++*open_rows_;
    base::MutexLock lock(&conn_->st->mu);
    ++conn_->st->counts.live_rows;
  }
  ~FakeRows() override {
    if (!closed_) conn_->st->Misuse("rows destroyed without Close");
  }
  std::vector<std::string> Columns() const override { return cols_; }
  base::Status Next(std::vector<Value>* row) override {
    // Entering on each row lets a connection lost halfway through a result fail the next read.
    RETURN_IF_ERROR(conn_->Enter("Next"));
    conn_->Exit();
    // With two rows, next_ goes 0, 1, 2; from then on each call reports end of input again.
    if (next_ >= rows_.size()) return base::ErrEOF();
    *row = rows_[next_++];
    return base::OkStatus();
  }
  base::Status Close() override {
    if (closed_) conn_->st->Misuse("rows closed twice");
    // Reads the connection and, below, writes the statement's counter, so both must still exist
    // here.
    if (conn_->closed) conn_->st->Misuse("rows closed after their connection");
    closed_ = true;
    --*open_rows_;
    base::MutexLock lock(&conn_->st->mu);
    --conn_->st->counts.live_rows;
    return base::OkStatus();
  }

 private:
  FakeConn* conn_;
  int* open_rows_;
  std::vector<std::string> cols_;
  std::vector<std::vector<Value>> rows_;
  size_t next_ = 0;
  bool closed_ = false;
};

class FakeStmt : public driver::Stmt {
 public:
  FakeStmt(FakeConn* conn, std::string query) : conn_(conn), query_(std::move(query)) {
    ++conn_->open_stmts;
    base::MutexLock lock(&conn_->st->mu);
    ++conn_->st->counts.live_stmts;
  }
  ~FakeStmt() override {
    if (!closed_) conn_->st->Misuse("statement destroyed without Close");
  }

  // Arguments are ignored. A scripted failure returns before the counter and the hook, so execs
  // counts successes.
  base::Result<ExecResult> Exec(const base::Context& ctx, const std::vector<Value>& args) override {
    RETURN_IF_ERROR(conn_->Enter("Exec"));
    std::optional<base::Error> err = Behaviour(*conn_, query_, ctx);
    conn_->Exit();
    if (err) return *err;
    std::function<void(std::string_view)> hook;
    {
      base::MutexLock lock(&conn_->st->mu);
      ++conn_->st->counts.execs;
      hook = conn_->st->exec_hook;
    }
    // Called after Exit and without mu, so the hook can use this connection or change the driver's
    // script without being recorded as an overlap.
    if (hook) hook(query_);
    return ExecResult{1};
  }

  base::Result<std::unique_ptr<driver::Rows>> Query(const base::Context& ctx,
                                                    const std::vector<Value>& args) override {
    RETURN_IF_ERROR(conn_->Enter("Query"));
    // The first word is judged before the lookup, so a text starting with FAIL fails even if rows
    // are registered for it.
    std::optional<base::Error> err = Behaviour(*conn_, query_, ctx);
    conn_->Exit();
    if (err) return *err;
    std::vector<std::string> cols;
    std::vector<std::vector<Value>> rows;
    {
      base::MutexLock lock(&conn_->st->mu);
      // Matches the whole text, spaces included, unlike the first-word test.
      auto it = conn_->st->rows.find(query_);
      if (it == conn_->st->rows.end()) {
        return base::Errorf("fake: no rows registered for %q", query_);
      }
      cols = it->second.first;
      rows = it->second.second;
    }
    return std::unique_ptr<driver::Rows>(
        new FakeRows(conn_, &open_rows_, std::move(cols), std::move(rows)));
  }

  base::Status Close() override {
    if (closed_) conn_->st->Misuse("statement closed twice");
    // FakeRows points into this statement through open_rows_, so rows that are closed later would
    // write to it after it is gone.
    if (open_rows_ > 0) conn_->st->Misuse("statement closed before its rows");
    if (conn_->closed) conn_->st->Misuse("statement closed after its connection");
    closed_ = true;
    --conn_->open_stmts;
    base::MutexLock lock(&conn_->st->mu);
    --conn_->st->counts.live_stmts;
    return base::OkStatus();
  }

 private:
  FakeConn* conn_;
  std::string query_;
  bool closed_ = false;
  int open_rows_ = 0;
};

class FakeTx : public driver::Tx {
 public:
  explicit FakeTx(FakeConn* conn) : conn_(conn) {}
  base::Status Commit() override { return End(true); }
  base::Status Rollback() override { return End(false); }

 private:
  base::Status End(bool commit) {
    if (!conn_->in_tx) conn_->st->Misuse("transaction ended twice");
    // Cleared before Enter can fail, so a transaction on a lost connection still counts as ended,
    // though neither counter below moves.
    conn_->in_tx = false;
    RETURN_IF_ERROR(conn_->Enter(commit ? "Commit" : "Rollback"));
    conn_->Exit();
    base::MutexLock lock(&conn_->st->mu);
    ++(commit ? conn_->st->counts.commits : conn_->st->counts.rollbacks);
    return base::OkStatus();
  }
  FakeConn* conn_;
};

std::optional<base::Error> Behaviour(FakeConn& conn, const std::string& query,
                                     const base::Context& ctx) {
  const std::string word = FirstWord(query);
  if (word == "FAIL") return base::Error::New("fake: statement failed");
  if (word == "LOSE") {
    // Marked before the error is returned, so the caller already sees IsValid as false when it
    // handles the failure.
    conn.SetLost();
    return driver::BadConn(base::Error::New("fake: connection lost"));
  }
  if (word == "SLOW") {
    {
      base::MutexLock lock(&conn.st->mu);
      // The count changes under mu before the signal, so WaitForSlow either sees it on its first
      // test or is woken.
      ++conn.st->slow_running;
    }
    conn.st->cv.SignalAll();
    // Waits without mu, so other connections and the test itself can go on using the driver.
    ctx.Wait();
    base::MutexLock lock(&conn.st->mu);
    --conn.st->slow_running;
    // Wait has returned, so the context is done and Err holds the cause that is wrapped here.
    return base::Error::WrapAll("fake: statement interrupted", {*ctx.Err()});
  }
  return std::nullopt;
}

// The text isn't examined here: "FAIL" prepares normally and fails when it is executed or queried.
base::Result<std::unique_ptr<driver::Stmt>> FakeConn::Prepare(const base::Context& ctx,
                                                              std::string_view query) {
  RETURN_IF_ERROR(Enter("Prepare"));
  Exit();
  return std::unique_ptr<driver::Stmt>(new FakeStmt(this, std::string(query)));
}

base::Result<std::unique_ptr<driver::Tx>> FakeConn::Begin(const base::Context& ctx,
                                                          const TxOptions& opts) {
  RETURN_IF_ERROR(Enter("Begin"));
  bool blocks;
  {
    base::MutexLock lock(&st->mu);
    blocks = st->begin_blocks;
  }
  if (blocks) {
    // The connection stays marked as in a call while it waits, and in_tx stays false because no
    // transaction began.
    ctx.Wait();
    Exit();
    return base::Error::WrapAll("fake: begin interrupted", {*ctx.Err()});
  }
  Exit();
  if (in_tx) st->Misuse(base::Format("nested transaction on connection %d", id));
  in_tx = true;
  return std::unique_ptr<driver::Tx>(new FakeTx(this));
}

}  // namespace

base::Result<std::unique_ptr<driver::Conn>> FakeDriver::Open(const base::Context& ctx,
                                                             std::string_view dsn) {
  base::MutexLock lock(&state_->mu);
  // Recorded before the error test, so failed attempts are listed too, while opened and next_id
  // move only on success.
  state_->dsns.emplace_back(dsn);
  if (state_->open_error) return *state_->open_error;
  ++state_->counts.opened;
  return std::unique_ptr<driver::Conn>(new FakeConn(state_, state_->next_id++));
}

void FakeDriver::SetRows(const std::string& query, std::vector<std::string> columns,
                         std::vector<std::vector<Value>> rows) {
  base::MutexLock lock(&state_->mu);
  state_->rows[query] = {std::move(columns), std::move(rows)};
}

void FakeDriver::SetOpenError(std::optional<base::Error> err) {
  base::MutexLock lock(&state_->mu);
  state_->open_error = std::move(err);
}

void FakeDriver::LoseAllConnections() {
  base::MutexLock lock(&state_->mu);
  // After three opens next_id is 4, so lost_upto becomes 3: connections 1 to 3 are lost and the
  // next one, with id 4, works.
  state_->lost_upto = state_->next_id - 1;
}

void FakeDriver::SetPingError(std::optional<base::Error> err) {
  base::MutexLock lock(&state_->mu);
  state_->ping_error = std::move(err);
}

void FakeDriver::SetBeginBlocks(bool blocks) {
  base::MutexLock lock(&state_->mu);
  state_->begin_blocks = blocks;
}

void FakeDriver::SetExecHook(std::function<void(std::string_view query)> hook) {
  base::MutexLock lock(&state_->mu);
  // Exec copies the hook before it runs it, so an execution already under way may still call the
  // previous one.
  state_->exec_hook = std::move(hook);
}

void FakeDriver::SetPingHook(std::function<void()> hook) {
  base::MutexLock lock(&state_->mu);
  state_->ping_hook = std::move(hook);
}

FakeDriver::Counts FakeDriver::counts() const {
  base::MutexLock lock(&state_->mu);
  return state_->counts;
}

int FakeDriver::live_conns() const {
  base::MutexLock lock(&state_->mu);
  // Both counters are read under one lock; 3 opened and 1 closed gives 2.
  return state_->counts.opened - state_->counts.closed;
}

std::vector<std::string> FakeDriver::misuse() const {
  base::MutexLock lock(&state_->mu);
  return state_->misuse;
}

std::vector<std::string> FakeDriver::dsns() const {
  base::MutexLock lock(&state_->mu);
  return state_->dsns;
}

bool FakeDriver::WaitForSlow(std::chrono::milliseconds timeout) const {
  // A fixed deadline keeps repeated wakeups from extending the total wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  base::MutexLock lock(&state_->mu);
  while (state_->slow_running == 0) {
    if (!state_->cv.WaitUntil(&state_->mu, deadline)) break;
  }
  // Tested again after a timeout, since a statement may have started just as the time ran out.
  return state_->slow_running > 0;
}

}  // namespace sql::testing
