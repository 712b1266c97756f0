/*
 * Exercises the connection pool through its public calls against a fake driver that counts what
 * reaches it and can be told to fail or lose connections. A fixture case registers its own driver
 * under a fresh name, opens a pool on it, drives the pool, then compares the pool's Stats with the
 * driver's counts. TearDown closes the pool and requires that no connection, statement or row is
 * still live, so a leak shows up even in a case about something else. Cases about blocking run the
 * blocked call on a second thread and poll the pool's state before they act, which keeps them free
 * of fixed sleeps.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/stress.h"
#include "sql/db.h"
#include "sql/testing/fake_driver.h"

namespace sql {
namespace {

using std::chrono::milliseconds;

const base::Context kBg = base::Context::Background();

// Driver names are process-wide; each registration gets its own so tests can be repeated.
std::string UniqueName(const std::string& base) {
  static std::atomic<int> n{0};
  // The counter is shared by all bases and the increment comes first, so the first name made in a
  // process ends in "-1".
  return base + "-" + std::to_string(++n);
}

// Waits (with a generous bound) until `pred` holds; the pool offers no event for these states.
template <typename Pred>
bool Eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    // The clock is read after a failed check, so a false result means the state was still absent
    // once 20 seconds had passed.
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = UniqueName(std::string("fake-") +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_TRUE(Register(name_, drv_).ok());
    auto db = Open(name_, "the-dsn");
    ASSERT_TRUE(db.ok());
    db_ = *db;
  }
  void TearDown() override {
    // Some cases have closed the pool themselves by now, so this also requires a repeated Close to
    // succeed.
    ASSERT_TRUE(db_->Close().ok());
    // Locals of the test body are gone at this point and any transaction they held has been rolled
    // back, so whatever is still live was leaked by the pool.
    EXPECT_EQ(drv_->live_conns(), 0);
    EXPECT_EQ(drv_->counts().live_stmts, 0);
    EXPECT_EQ(drv_->counts().live_rows, 0);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // recorded entries.
    EXPECT_EQ(drv_->misuse(), std::vector<std::string>{});
  }
  // Records a failure and returns null when the begin fails. It uses EXPECT because the fatal
  // ASSERT macros need a function that returns void.
  std::unique_ptr<Tx> Begin(const base::Context& ctx = kBg) {
    auto tx = db_->BeginTx(ctx);
    EXPECT_TRUE(tx.ok()) << (tx.ok() ? "" : tx.error().text());
    return tx.ok() ? std::move(*tx) : nullptr;
  }

  std::string name_;
  std::shared_ptr<sql::testing::FakeDriver> drv_ = std::make_shared<sql::testing::FakeDriver>();
  std::shared_ptr<DB> db_;
};

TEST(RegistryTest, UnknownNameFailsAndDuplicateKeepsFirst) {
  auto db = Open("no-such-driver", "x");
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().text(), "sql: unknown driver \"no-such-driver\" (forgotten registration?)");
  auto first = std::make_shared<sql::testing::FakeDriver>();
  const std::string name = UniqueName("dup");
  ASSERT_TRUE(Register(name, first).ok());
  EXPECT_FALSE(Register(name, std::make_shared<sql::testing::FakeDriver>()).ok());
  auto opened = Open(name, "d");
  ASSERT_TRUE(opened.ok());
  // Opening connects nothing, so a ping is needed to make a driver act; the count on `first` then
  // shows that the rejected registration did not replace it.
  ASSERT_TRUE((*opened)->PingContext(kBg).ok());
  EXPECT_EQ(first->counts().opened, 1);
  EXPECT_TRUE((*opened)->Close().ok());
}

TEST_F(PoolTest, OpeningConnectsNothingAndPingReusesOneConnection) {
  EXPECT_TRUE(drv_->dsns().empty());
  ASSERT_TRUE(db_->PingContext(kBg).ok());
  ASSERT_TRUE(db_->PingContext(kBg).ok());
  // The driver records a DSN per connection it opens, so one entry after two pings means that the
  // second ping reused the first one's connection.
  EXPECT_EQ(drv_->dsns(), std::vector<std::string>{"the-dsn"});
  EXPECT_EQ(drv_->counts().pings, 2);
  EXPECT_EQ(db_->Stats().idle, 1);
}

TEST_F(PoolTest, OpenAndPingFailuresReachTheCaller) {
  drv_->SetOpenError(base::Error::New("ORA-12541: TNS:no listener"));
  base::Status s = db_->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "ORA-12541: TNS:no listener");
  // A failed open must give back its place in the count, or a bounded pool would lose capacity
  // with every failure.
  EXPECT_EQ(db_->Stats().open_connections, 0);
  // The open error is cleared first so that the next ping gets as far as a connection and fails in
  // the ping itself.
  drv_->SetOpenError(std::nullopt);
  drv_->SetPingError(base::Error::New("ORA-03113: end-of-file on communication channel"));
  s = db_->PingContext(kBg);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "ORA-03113: end-of-file on communication channel");
}

struct LimitCase {
  const char* name;
  int max_open;  // 1000: leave unset
  int max_idle;  // 1000: leave unset
  int hold;      // transactions held at once, then ended
  int want_max_open;
  int want_idle;
};

TEST_F(PoolTest, LimitsFollowTheirRulesForZeroAndNegativeValues) {
  // The idle count to expect is the smaller of `hold` and the idle limit in force. With an open
  // limit of 2 and an idle limit of 5, the idle limit drops to 2 and both connections stay. With
  // an open limit of 1, the default of two idle drops to 1.
  const LimitCase cases[] = {
      {"defaults keep two idle", 1000, 1000, 3, 0, 2},
      {"idle above open is lowered", 2, 5, 2, 2, 2},
      {"open limit above the default idle", 3, 1000, 3, 3, 2},
      {"open one lowers the default idle", 1, 1000, 1, 1, 1},
      {"idle zero keeps none", 1000, 0, 2, 0, 0},
      {"idle negative keeps none", 1000, -1, 2, 0, 0},
      {"open zero lifts the limit", 0, 10, 6, 0, 6},
      {"open negative lifts the limit", -1, 10, 6, 0, 6},
      {"open limit then idle above it", 4, 9, 4, 4, 4},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new driver and pool per row let the counts start from zero.
    auto drv = std::make_shared<sql::testing::FakeDriver>();
    const std::string name = name_ + "-" + c.name;
    ASSERT_TRUE(Register(name, drv).ok());
    auto db = Open(name, "").value();
    // The open limit goes in first, so in the rows that set both, the idle limit meets an open
    // limit already in place.
    if (c.max_open != 1000) db->SetMaxOpenConns(c.max_open);
    if (c.max_idle != 1000) db->SetMaxIdleConns(c.max_idle);
    std::vector<std::unique_ptr<Tx>> held;
    // `hold` must not exceed a positive open limit: nothing here returns a connection meanwhile,
    // and a begin without a deadline would block for good.
    for (int i = 0; i < c.hold; ++i) held.push_back(db->BeginTx(kBg).value());
    EXPECT_EQ(db->Stats().in_use, c.hold);
    // Destroying the transactions rolls them back and returns their connections, and the pool
    // closes those beyond the idle limit. In the first row three come back, two stay idle and one
    // is closed.
    held.clear();
    DBStats st = db->Stats();
    EXPECT_EQ(st.max_open_connections, c.want_max_open);
    EXPECT_EQ(st.idle, c.want_idle);
    EXPECT_EQ(drv->live_conns(), c.want_idle);
    EXPECT_EQ(drv->counts().opened, c.hold);
    ASSERT_TRUE(db->Close().ok());
    EXPECT_EQ(drv->live_conns(), 0);
  }
}

TEST_F(PoolTest, WaiterGetsTheConnectionThatComesBack) {
  db_->SetMaxOpenConns(1);
  auto tx = Begin();
  std::atomic<bool> pinged{false};
  std::thread t([&] {
    EXPECT_TRUE(db_->PingContext(kBg).ok());
    pinged = true;
  });
  // Seeing the waiter counted proves that the ping is queued. Without this step the commit could
  // run first and the test would pass without any waiting.
  ASSERT_TRUE(Eventually([&] { return db_->Stats().wait_count == 1; }));
  EXPECT_FALSE(pinged);
  ASSERT_TRUE(tx->Commit().ok());
  t.join();
  EXPECT_TRUE(pinged);
  // One open in total shows that the waiter was given the returned connection and not a new one.
  EXPECT_EQ(drv_->counts().opened, 1);
}

TEST_F(PoolTest, WaitingHonoursCancellationAndDeadline) {
  db_->SetMaxOpenConns(1);
  auto tx = Begin();
  {
    auto [ctx, cancel] = base::Context::WithCancel(kBg);
    base::Status s;
    // The init-capture gives the thread its own copy of the context; before C++20 a lambda could
    // not capture a structured binding directly.
    std::thread t([&, ctx = ctx] { s = db_->PingContext(ctx); });
    ASSERT_TRUE(Eventually([&] { return db_->Stats().wait_count == 1; }));
    cancel();
    t.join();
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().Is(base::ErrCanceled()));
  }
  {
    auto [ctx, cancel] =
        base::Context::WithDeadline(kBg, std::chrono::steady_clock::now() + milliseconds(20));
    // No second thread is needed here: the transaction keeps the sole connection, so this call
    // blocks until its own deadline ends it after about 20 ms.
    base::Status s = db_->PingContext(ctx);
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().Is(base::ErrDeadlineExceeded()));
    cancel();
  }
  {
    auto [ctx, cancel] = base::Context::WithCancel(kBg);
    // Cancelled before the call, so the begin has to fail on a context that is already done.
    cancel();
    auto r = db_->BeginTx(ctx);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().Is(base::ErrCanceled()));
  }
  // The connection still works for the holder and no extra one was opened.
  ASSERT_TRUE(tx->ExecContext(kBg, "INSERT").ok());
  ASSERT_TRUE(tx->Commit().ok());
  EXPECT_EQ(drv_->counts().opened, 1);
  // Had the commit handed the connection to one of the waiters that gave up, it would be lost and
  // this ping would block.
  EXPECT_TRUE(db_->PingContext(kBg).ok());
}

TEST_F(PoolTest, LifetimeRetiresOldConnectionsOnlyWhenPositive) {
  // The pool keeps the clock function until after this body has ended, so the lambda shares
  // ownership of the counter instead of referring to a local.
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  db_->SetNowFuncForTesting(
      [now] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now->load())); });
  // Zero and negative lifetimes both mean no limit; 60 seconds is far below the 3600 the clock
  // moves per round.
  struct Case {
    int64_t lifetime_s;
    bool retired;
  } cases[] = {{0, false}, {-5, false}, {60, true}};
  int opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lifetime_s);
    db_->SetConnMaxLifetime(std::chrono::seconds(c.lifetime_s));
    ASSERT_TRUE(db_->PingContext(kBg).ok());
    // The baselines are read after the first ping, so a connection retired by the new limit itself
    // is not counted. In the last round the connection from time 0 is already 7200 seconds old
    // when the limit of 60 arrives; the one that ages the next 3600 seconds is the one measured.
    opened = drv_->counts().opened;
    const int64_t retired = db_->Stats().max_lifetime_closed;
    *now += 3600;
    ASSERT_TRUE(db_->PingContext(kBg).ok());
    EXPECT_EQ(drv_->counts().opened, opened + (c.retired ? 1 : 0));
    EXPECT_EQ(db_->Stats().max_lifetime_closed, retired + (c.retired ? 1 : 0));
    EXPECT_EQ(drv_->live_conns(), 1);
  }
}

TEST_F(PoolTest, LostConnectionsAreDroppedAndPoolOperationsRetried) {
  {
    std::vector<std::unique_ptr<Tx>> held;
    // Both transactions must be open at once to force two connections; run one after the other,
    // they would share one. Leaving the scope returns both to the pool.
    for (int i = 0; i < 2; ++i) held.push_back(Begin());
  }
  ASSERT_EQ(db_->Stats().idle, 2);
  drv_->LoseAllConnections();
  // Both idle connections fail in turn; the third attempt opens a fresh one.
  auto r = db_->ExecContext(kBg, "DELETE");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->rows_affected, 1);
  // The two transactions opened 2 connections, both were dropped as bad, and the fresh one makes 3
  // opened with 1 live.
  EXPECT_EQ(db_->Stats().bad_closed, 2);
  EXPECT_EQ(drv_->counts().opened, 3);
  EXPECT_EQ(drv_->live_conns(), 1);

  // From here a single idle connection is lost before each call. The temporary results die at the
  // end of their statement, so the connection is back in the pool before the next loss.
  drv_->LoseAllConnections();
  EXPECT_TRUE(db_->PingContext(kBg).ok());
  drv_->LoseAllConnections();
  EXPECT_TRUE(db_->BeginTx(kBg).ok());
  drv_->LoseAllConnections();
  EXPECT_TRUE(db_->PrepareContext(kBg, "SELECT").ok());
  EXPECT_EQ(drv_->live_conns(), 1);
}

TEST_F(PoolTest, AConnectionLostOnEveryAttemptGivesUpWithTheDriverText) {
  auto r = db_->ExecContext(kBg, "LOSE it");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "fake: connection lost");
  EXPECT_TRUE(driver::IsBadConn(r.error()));
  // The pool starts empty and the statement loses whatever connection it runs on, so three
  // attempts open three connections and drop them all.
  EXPECT_EQ(drv_->counts().opened, 3);
  EXPECT_EQ(drv_->live_conns(), 0);
}

TEST_F(PoolTest, ALostConnectionInsideATransactionFailsWithoutRetry) {
  auto tx = Begin();
  // A retry on another connection would run outside the transaction and without its earlier work,
  // so the error has to reach the caller after one attempt.
  auto r = tx->ExecContext(kBg, "LOSE it");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(driver::IsBadConn(r.error()));
  EXPECT_FALSE(tx->ExecContext(kBg, "INSERT").ok());
  // The commit fails but still ends the transaction: the lost connection is closed instead of
  // going idle, and the later rollback reports ErrTxDone.
  EXPECT_FALSE(tx->Commit().ok());
  EXPECT_EQ(drv_->counts().opened, 1);
  EXPECT_EQ(drv_->counts().execs, 0);
  EXPECT_EQ(drv_->live_conns(), 0);
  EXPECT_TRUE(tx->Rollback().error().SameAs(ErrTxDone()));
}

TEST_F(PoolTest, TransactionHoldsOneConnectionUntilItEnds) {
  // With a limit of one, a statement that asked the pool for its own connection would block
  // instead of using the transaction's.
  db_->SetMaxOpenConns(1);
  auto tx = Begin();
  auto stmt = tx->PrepareContext(kBg, "INSERT one");
  ASSERT_TRUE(stmt.ok());
  ASSERT_TRUE((*stmt)->ExecContext(kBg).ok());
  ASSERT_TRUE((*stmt)->ExecContext(kBg).ok());
  ASSERT_TRUE((*stmt)->Close().ok());
  ASSERT_TRUE(tx->ExecContext(kBg, "UPDATE").ok());
  EXPECT_EQ(db_->Stats().in_use, 1);
  ASSERT_TRUE(tx->Commit().ok());
  // Once the commit has ended the transaction, further calls are refused before they reach the
  // driver, which is why the counts below show no rollback.
  EXPECT_TRUE(tx->Rollback().error().SameAs(ErrTxDone()));
  EXPECT_TRUE(tx->Commit().error().SameAs(ErrTxDone()));
  EXPECT_TRUE(tx->ExecContext(kBg, "UPDATE").error().SameAs(ErrTxDone()));
  EXPECT_EQ(db_->Stats().in_use, 0);
  EXPECT_EQ(drv_->counts().commits, 1);
  EXPECT_EQ(drv_->counts().rollbacks, 0);
  // Two runs of the prepared statement and one UPDATE make 3; the UPDATE after the commit is not
  // among them.
  EXPECT_EQ(drv_->counts().execs, 3);
}

TEST_F(PoolTest, EndingATransactionClosesItsStatementsAndRows) {
  drv_->SetRows("SELECT n", {"N"}, {{int64_t{1}}, {int64_t{2}}});
  auto tx = Begin();
  auto stmt = tx->PrepareContext(kBg, "SELECT n").value();
  auto rows = stmt->QueryContext(kBg).value();
  // One of two rows is read, so the rows are still open when the transaction ends.
  ASSERT_TRUE(rows->Next());
  tx.reset();  // rolled back by the destructor
  EXPECT_EQ(drv_->counts().rollbacks, 1);
  EXPECT_EQ(drv_->counts().live_stmts, 0);
  // The rows object outlives its transaction. Next finds the driver's rows already released and
  // reports ErrTxDone instead of an ordinary end.
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err().error().SameAs(ErrTxDone()));
  EXPECT_FALSE(stmt->ExecContext(kBg).ok());
  EXPECT_EQ(db_->Stats().in_use, 0);
}

TEST_F(PoolTest, CancelledTransactionIsRolledBackAndGivesBackItsConnection) {
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  auto tx = Begin(ctx);
  ASSERT_TRUE(tx->ExecContext(kBg, "INSERT").ok());
  cancel();
  // This statement has a live context of its own, so the cancellation it reports comes from the
  // context given to the begin.
  auto r = tx->ExecContext(kBg, "INSERT");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled()));
  EXPECT_EQ(drv_->counts().rollbacks, 1);
  // The failed statement has already rolled back and returned the connection, without a call to
  // Rollback.
  EXPECT_EQ(db_->Stats().in_use, 0);
  EXPECT_TRUE(tx->Commit().error().SameAs(ErrTxDone()));
}

TEST_F(PoolTest, DetachedTransactionOutlivesTheContextOfItsBegin) {
  // The context bounds the begin only: cancelled afterwards, it neither rolls the transaction
  // back nor turns the commit into its error; a statement's own context still ends it.
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  auto tx = db_->BeginDetachedTx(ctx);
  ASSERT_TRUE(tx.ok()) << tx.error().text();
  cancel();
  ASSERT_TRUE((*tx)->ExecContext(kBg, "INSERT").ok());
  // Ends this statement alone: the transaction stays open and the commit that follows succeeds.
  EXPECT_TRUE((*tx)->ExecContext(ctx, "INSERT").error().Is(base::ErrCanceled()));
  ASSERT_TRUE((*tx)->Commit().ok());
  EXPECT_EQ(drv_->counts().commits, 1);
  EXPECT_EQ(drv_->counts().rollbacks, 0);
  EXPECT_EQ(db_->Stats().in_use, 0);
}

TEST_F(PoolTest, DetachedBeginGivesUpWithItsContext) {
  db_->SetMaxOpenConns(1);
  auto held = Begin();
  auto [ctx, cancel] =
      base::Context::WithDeadline(kBg, std::chrono::steady_clock::now() + milliseconds(20));
  // The sole connection is held, so the begin is still waiting for one when its deadline passes;
  // that wait is what its context bounds.
  auto tx = db_->BeginDetachedTx(ctx);
  ASSERT_FALSE(tx.ok());
  EXPECT_TRUE(tx.error().Is(base::ErrDeadlineExceeded()));
  cancel();
  ASSERT_TRUE(held->Commit().ok());
  EXPECT_EQ(drv_->counts().opened, 1);
}

TEST_F(PoolTest, CancellingARunningStatementRollsBackOnTheCallersThread) {
  auto [ctx, cancel] = base::Context::WithCancel(kBg);
  auto tx = Begin(ctx);
  // Starts as a success, so the check below fails if the thread stores no error.
  base::Result<ExecResult> r = ExecResult{};
  std::thread t([&, ctx = ctx] { r = tx->ExecContext(ctx, "SLOW"); });
  // Waits until the driver is inside the statement. An earlier cancel could stop the call before
  // it started and leave the interruption untested.
  ASSERT_TRUE(drv_->WaitForSlow(std::chrono::seconds(20)));
  cancel();
  t.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled()));
  // Read straight after the join, so the rollback must have finished before ExecContext returned
  // on that thread.
  EXPECT_EQ(drv_->counts().rollbacks, 1);
  EXPECT_EQ(db_->Stats().in_use, 0);
}

TEST_F(PoolTest, PoolQueryRowsHoldTheirConnectionUntilClosed) {
  // The second column holds text in one row and an integer in the other, and both must scan into
  // int64. The NULL in the third needs an optional destination.
  drv_->SetRows("SELECT sid, serial#, username", {"SID", "SERIAL#", "USERNAME"},
                {{int64_t{12}, std::string("345"), std::string("BOB")},
                 {int64_t{13}, int64_t{346}, Value()}});
  auto stmt = db_->PrepareContext(kBg, "SELECT sid, serial#, username");
  ASSERT_TRUE(stmt.ok());
  // A pool statement holds no connection between runs; it takes one when a query starts.
  EXPECT_EQ(db_->Stats().in_use, 0);
  auto rows = (*stmt)->QueryContext(kBg, {Value("BOB")});
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(db_->Stats().in_use, 1);
  EXPECT_EQ(*(*rows)->Columns(), (std::vector<std::string>{"SID", "SERIAL#", "USERNAME"}));
  std::vector<std::tuple<int64_t, int64_t, std::optional<std::string>>> got;
  while ((*rows)->Next()) {
    int64_t sid = 0, serial = 0;
    std::optional<std::string> user;
    ASSERT_TRUE((*rows)->Scan(&sid, &serial, &user).ok());
    got.emplace_back(sid, serial, user);
  }
  EXPECT_TRUE((*rows)->Err().ok());
  EXPECT_EQ(db_->Stats().in_use, 0);  // the end of the rows closed them
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::make_tuple(int64_t{12}, int64_t{345}, std::optional<std::string>("BOB")));
  EXPECT_EQ(got[1], std::make_tuple(int64_t{13}, int64_t{346}, std::optional<std::string>()));
  // A connection held by open rows is not handed to anyone else.
  auto again = (*stmt)->QueryContext(kBg, {Value("BOB")}).value();
  ASSERT_TRUE(db_->ExecContext(kBg, "ALTER SYSTEM KILL").ok());
  // The open rows of `again` keep the first connection busy, so the ALTER needed a second.
  EXPECT_EQ(drv_->counts().opened, 2);
  ASSERT_TRUE(again->Close().ok());
  EXPECT_EQ(db_->Stats().in_use, 0);
}

TEST_F(PoolTest, ScanReportsColumnAndMismatch) {
  drv_->SetRows("SELECT", {"A", "B"}, {{Value(), std::string("x")}});
  auto rows = db_->QueryContext(kBg, "SELECT").value();
  std::string a;
  std::string b;
  EXPECT_FALSE(rows->Scan(&a, &b).ok());  // before Next
  ASSERT_TRUE(rows->Next());
  base::Status s = rows->Scan(&a);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "sql: expected 2 destination arguments in Scan, not 1");
  // Destinations are filled from left to right and the first failure stops the scan, so `b` is not
  // reached.
  s = rows->Scan(&a, &b);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(),
            "sql: Scan error on column index 0, name \"A\": converting NULL to string is "
            "unsupported");
  // A failed Scan does not spoil the rows: Next reaches the normal end, leaves Err clear and
  // closes them.
  EXPECT_FALSE(rows->Next());
  EXPECT_TRUE(rows->Err().ok());
  EXPECT_TRUE(rows->Columns().error().SameAs(ErrRowsClosed()));
}

TEST_F(PoolTest, StatementFailuresComeBackUnchangedAndKeepTheConnection) {
  auto r = db_->ExecContext(kBg, "FAIL now");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "fake: statement failed");
  // A plain statement error says nothing against the connection, so it goes back to idle and no
  // retry opens another.
  EXPECT_EQ(db_->Stats().idle, 1);
  EXPECT_EQ(drv_->counts().opened, 1);
}

TEST_F(PoolTest, CloseClosesIdleConnectionsAtOnceAndBusyOnesOnReturn) {
  auto busy = Begin();
  // `busy` holds the first connection, so this opens a second and returns it at once, leaving one
  // busy and one idle.
  Begin().reset();
  ASSERT_EQ(drv_->live_conns(), 2);
  ASSERT_TRUE(db_->Close().ok());
  EXPECT_EQ(drv_->live_conns(), 1);
  // Closing the pool does not cut off a transaction in progress. Its connection is closed when the
  // commit returns it.
  ASSERT_TRUE(busy->ExecContext(kBg, "INSERT").ok());
  ASSERT_TRUE(busy->Commit().ok());
  EXPECT_EQ(drv_->live_conns(), 0);
  EXPECT_TRUE(db_->PingContext(kBg).error().SameAs(ErrDBClosed()));
  EXPECT_TRUE(db_->BeginTx(kBg).error().SameAs(ErrDBClosed()));
  EXPECT_TRUE(db_->ExecContext(kBg, "X").error().SameAs(ErrDBClosed()));
  EXPECT_TRUE(db_->QueryContext(kBg, "X").error().SameAs(ErrDBClosed()));
}

TEST_F(PoolTest, CloseWakesWaitersWithItsError) {
  db_->SetMaxOpenConns(1);
  auto busy = Begin();
  base::Status waited;
  std::thread t([&] { waited = db_->PingContext(kBg); });
  ASSERT_TRUE(Eventually([&] { return db_->Stats().wait_count == 1; }));
  // `busy` still holds the sole connection, so nothing but Close can wake the waiter.
  ASSERT_TRUE(db_->Close().ok());
  t.join();
  ASSERT_FALSE(waited.ok());
  EXPECT_TRUE(waited.error().SameAs(ErrDBClosed()));
}

TEST_F(PoolTest, ManyThreadsShareABoundedPool) {
  db_->SetMaxOpenConns(3);
  // With the idle limit equal to the open limit no returned connection is surplus, so none is
  // closed and reopened and the total opened stays within 3.
  db_->SetMaxIdleConns(3);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  const int rounds = base::testing::StressCount(200);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < rounds; ++j) {
        auto tx = db_->BeginTx(kBg);
        if (!tx.ok() || !(*tx)->ExecContext(kBg, "INSERT").ok() || !(*tx)->Commit().ok()) {
          ++failures;
        }
        // `tx` is still in scope, so its commit must already have returned the connection. Eight
        // threads that each kept one while asking for another would lock up a pool of three.
        if (!db_->ExecContext(kBg, "UPDATE").ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_LE(drv_->counts().opened, 3);
  EXPECT_EQ(drv_->counts().commits, 8 * rounds);
}

TEST_F(PoolTest, APoolStatementRunsOnSeveralThreadsAtOnce) {
  drv_->SetRows("SELECT n", {"N"}, {{int64_t{7}}});
  // Four threads share one statement over two connections, so it has to work on either of them
  // while other callers wait.
  db_->SetMaxOpenConns(2);
  auto stmt = db_->PrepareContext(kBg, "SELECT n").value();
  std::atomic<int> sum{0};
  std::vector<std::thread> threads;
  const int rounds = base::testing::StressCount(100);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        auto rows = stmt->QueryContext(kBg);
        int64_t n = 0;
        // A failed step adds nothing, so any failure leaves the sum short; 100 rounds would give 4
        // * 100 * 7 = 2800. The rows are not read to their end, and their destructor returns the
        // connection.
        if (rows.ok() && (*rows)->Next() && (*rows)->Scan(&n).ok()) sum += static_cast<int>(n);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(sum, 4 * rounds * 7);
  EXPECT_LE(drv_->counts().opened, 2);
}

}  // namespace
}  // namespace sql
