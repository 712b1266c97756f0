// Internals of the pool behind sql::DB: the connection bookkeeping (free list, waiters, limits,
// lifetimes) and the hand-out and return of connections. Everything in Core is guarded by
// Core::mu; a PooledConn's driver connection is used only by whoever checked it out.
#ifndef SQL_POOL_H_
#define SQL_POOL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "sql/db.h"
#include "sql/driver.h"

namespace sql::internal {

using Clock = std::chrono::steady_clock;

struct PooledConn {
  std::unique_ptr<driver::Conn> conn;
  Clock::time_point created;
  bool in_use = false;
};

// A driver statement that is closed when its last holder lets go (a Stmt of a transaction and
// the Rows it produced share one).
using SharedDriverStmt = std::shared_ptr<driver::Stmt>;
SharedDriverStmt ShareDriverStmt(std::unique_ptr<driver::Stmt> stmt);

// A caller waiting for a connection while the open limit is reached. Guarded by Core::mu.
struct Waiter {
  std::condition_variable cv;
  std::shared_ptr<PooledConn> conn;  // handed over by a returning caller
  bool may_open = false;             // an open slot was reserved for this waiter
  bool cancelled = false;
  std::optional<base::Error> err;  // the pool was closed
};

enum class Strategy { kCachedOrNew, kAlwaysNew };

struct Core : std::enable_shared_from_this<Core> {
  Core(std::shared_ptr<driver::Driver> d, std::string s) : drv(std::move(d)), dsn(std::move(s)) {}

  // A connection for the caller's exclusive use: an idle one (for kCachedOrNew) or a new one,
  // waiting while the open limit is reached until one is free or `ctx` is done.
  base::Result<std::shared_ptr<PooledConn>> Acquire(const base::Context& ctx, Strategy strategy);
  // Gives `pc` back; a connection marked `bad` (or no longer valid) is closed instead.
  void Release(std::shared_ptr<PooledConn> pc, bool bad);

  // Runs `op` on a connection, retrying on another connection while it reports a lost one:
  // twice on any connection, then once on a new one. `op` must not release the connection;
  // it is released here unless `op` succeeded and `keep` is true (then `op` owns it).
  template <typename T>
  base::Result<T> WithRetry(const base::Context& ctx, bool keep,
                            const std::function<base::Result<T>(std::shared_ptr<PooledConn>)>& op);

  void SetMaxOpen(int n);
  void SetMaxIdle(int n);
  void SetLifetime(std::chrono::nanoseconds d);
  base::Status Close();
  DBStats Stats() const;

  const std::shared_ptr<driver::Driver> drv;
  const std::string dsn;

  mutable std::mutex mu;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::vector<std::shared_ptr<PooledConn>> free;  // idle, most recently used last
  std::deque<std::shared_ptr<Waiter>> waiters;
  int num_open = 0;  // open or being opened
  int max_open = 0;  // 0: no limit
  int max_idle = 2;
  std::chrono::nanoseconds lifetime{0};  // 0: no limit
  bool closed = false;
  int64_t wait_count = 0;
  int64_t max_idle_closed = 0;
  int64_t max_lifetime_closed = 0;
  int64_t bad_closed = 0;

 private:
  bool ExpiredLocked(const PooledConn& pc) const;
  // Applies `change` to the limits under the lock, then enforces the limits.
  void ChangeSettings(const std::function<void()>& change);
  // Drops `pc` from the open count (it is closed by the caller, outside the lock) and lets a
  // waiter open a connection in its place.
  void ForgetLocked();
  void GrantOpenLocked();
  // Closes idle connections beyond the idle limit or past their lifetime into `out`.
  void TrimIdleLocked(std::vector<std::shared_ptr<PooledConn>>* out);
  base::Result<std::shared_ptr<PooledConn>> OpenNew(const base::Context& ctx);
  base::Result<std::shared_ptr<PooledConn>> Wait(const base::Context& ctx,
                                                 std::unique_lock<std::mutex>& lk);
};

// Closes the driver connections of `conns` (outside every lock).
void CloseConns(const std::vector<std::shared_ptr<PooledConn>>& conns);

inline constexpr int kMaxBadConnRetries = 2;

template <typename T>
base::Result<T> Core::WithRetry(
    const base::Context& ctx, bool keep,
    const std::function<base::Result<T>(std::shared_ptr<PooledConn>)>& op) {
  std::optional<base::Error> last;
  for (int attempt = 0; attempt <= kMaxBadConnRetries; ++attempt) {
    const Strategy strategy =
        attempt < kMaxBadConnRetries ? Strategy::kCachedOrNew : Strategy::kAlwaysNew;
    auto pc = Acquire(ctx, strategy);
    if (!pc.ok()) {
      if (driver::IsBadConn(pc.error())) {
        last = pc.error();
        continue;
      }
      return pc.error();
    }
    base::Result<T> r = op(*pc);
    if (r.ok()) {
      if (!keep) Release(std::move(*pc), false);
      return r;
    }
    const bool bad = driver::IsBadConn(r.error());
    Release(std::move(*pc), bad);
    if (!bad) return r;
    last = r.error();
  }
  return *last;
}

}  // namespace sql::internal

#endif  // SQL_POOL_H_
