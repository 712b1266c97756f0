// A scriptable in-memory driver for tests and benchmarks of code above the pool. Statements are
// recognised by their first word: "FAIL" fails, "LOSE" fails as a lost connection (and the
// connection stays lost), "SLOW" blocks until its context is done; a text registered with
// SetRows answers as a query; anything else succeeds as an execution affecting one row (and
// runs the hook of SetExecHook). SetBeginBlocks makes transactions' begins hang the way SLOW
// does.
// It counts what it opened and closed and records misuse (a statement left open when its
// connection closes, a call on a closed or lost connection, overlapping calls on one
// connection). All methods are thread-safe.
#ifndef SQL_TESTING_FAKE_DRIVER_H_
#define SQL_TESTING_FAKE_DRIVER_H_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql/driver.h"

namespace sql::testing {

class FakeDriver : public driver::Driver, public std::enable_shared_from_this<FakeDriver> {
 public:
  struct Counts {
    int opened = 0;
    int closed = 0;
    int live_stmts = 0;
    int live_rows = 0;
    int commits = 0;
    int rollbacks = 0;
    int execs = 0;
    int pings = 0;
  };

  base::Result<std::unique_ptr<driver::Conn>> Open(const base::Context& ctx,
                                                   std::string_view dsn) override;

  // The rows that `query` answers with.
  void SetRows(const std::string& query, std::vector<std::string> columns,
               std::vector<std::vector<Value>> rows);
  // Makes every later Open fail with `err` (nullopt: succeed again).
  void SetOpenError(std::optional<base::Error> err);
  // Marks every connection opened so far as lost: its next call fails as a lost connection.
  void LoseAllConnections();
  // Makes Ping fail with `err` on every connection (nullopt: succeed again).
  void SetPingError(std::optional<base::Error> err);
  // Makes every later Begin block until its context is done, then fail (false: begin at once).
  void SetBeginBlocks(bool blocks);
  // Runs `hook` with the text of every execution that succeeds, on the executing thread, just
  // before the execution returns (null: none).
  void SetExecHook(std::function<void(std::string_view query)> hook);
  // Runs `hook` at the start of every Ping, on the pinging thread (null: none).
  void SetPingHook(std::function<void()> hook);

  Counts counts() const;
  // Connections opened and not yet closed.
  int live_conns() const;
  // Descriptions of misuse seen so far (empty when the pool used the driver correctly).
  std::vector<std::string> misuse() const;
  // The connection strings Open was called with, in order.
  std::vector<std::string> dsns() const;
  // Blocks until a "SLOW" statement is running (or `timeout` passes); true if one is.
  bool WaitForSlow(std::chrono::milliseconds timeout) const;

  // Internal bookkeeping shared with the fake connections.
  struct State;

 private:
  std::shared_ptr<State> state_ = MakeState();
  static std::shared_ptr<State> MakeState();
};

}  // namespace sql::testing

#endif  // SQL_TESTING_FAKE_DRIVER_H_
