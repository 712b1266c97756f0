/*
 * Checks when placeholders are filled in, and that ExecuteTxQuery leaves no statement open after
 * success, failure or cancellation. A fake driver counts live statements and executions.
 */
#include "dbutil/query.h"

#include <gtest/gtest.h>

#include "sql/testing/fake_driver.h"

namespace dbutil {
namespace {

const base::Context kCtx = base::Context::Background();

TEST(FillQueryPlaceholdersTest, FillsOnlyWithValues) {
  const std::string q = "GRANT CONNECT TO {{name}}";
  EXPECT_EQ(FillQueryPlaceholders(nullptr, q), q);
  const base::PlaceholderValues none;
  EXPECT_EQ(FillQueryPlaceholders(&none, q), q);
  const base::PlaceholderValues some = {{"name", "U1"}};
  EXPECT_EQ(FillQueryPlaceholders(&some, q), "GRANT CONNECT TO U1");
}

TEST(ExecuteTxQueryTest, StatementClosedOnEveryPath) {
  auto driver = std::make_shared<sql::testing::FakeDriver>();
  ASSERT_TRUE(sql::Register("dbutil-query-test", driver).ok());
  auto db = sql::Open("dbutil-query-test", "dsn");
  ASSERT_TRUE(db.ok());
  // The three runs below share this transaction, and live_stmts is read after each, so a statement
  // left open shows up right after the run that left it.
  auto tx = (*db)->BeginTx(kCtx);
  ASSERT_TRUE(tx.ok());

  const base::PlaceholderValues params = {{"name", "U1"}};
  EXPECT_TRUE(ExecuteTxQuery(kCtx, **tx, &params, "GRANT CONNECT TO {{name}}").ok());
  EXPECT_EQ(driver->counts().live_stmts, 0);
  // One call executes the statement exactly once.
  EXPECT_EQ(driver->counts().execs, 1);

  base::Status failed = ExecuteTxQuery(kCtx, **tx, &params, "FAIL {{name}}");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(driver->counts().live_stmts, 0);

  // A cancelled context fails the statement; nothing stays open.
  auto [cancelled, cancel] = base::Context::WithCancel(kCtx);
  cancel();
  // With null values the text goes through unfilled. The error must still be recognised as the
  // cancellation, since ExecuteTxQuery passes errors on as they are.
  EXPECT_TRUE(ExecuteTxQuery(cancelled, **tx, nullptr, "X").error().Is(base::ErrCanceled()));
  EXPECT_EQ(driver->counts().live_stmts, 0);
  EXPECT_TRUE(driver->misuse().empty());
}

}  // namespace
}  // namespace dbutil
