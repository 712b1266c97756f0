// Internals of the pool behind sql::DB: the connection bookkeeping (free list, waiters, limits,
// lifetimes) and the hand-out and return of connections. Core's bookkeeping and every Waiter
// are guarded by Core::mu, which is never held while a driver connection opens, runs a call or
// closes; a PooledConn's driver connection is used only by whoever checked it out.
#ifndef SQL_POOL_H_
#define SQL_POOL_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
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

// A caller waiting for a connection while the open limit is reached. Guarded by the Core::mu
// of the pool it waits in (which the analysis cannot name from here).
struct Waiter {
  base::CondVar cv;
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
  base::Result<std::shared_ptr<PooledConn>> Acquire(const base::Context& ctx, Strategy strategy)
      EXCLUDES(mu);
  // Gives `pc` back; a connection marked `bad` (or no longer valid) is closed instead.
  void Release(std::shared_ptr<PooledConn> pc, bool bad) EXCLUDES(mu);

  // Runs `op` on a connection, retrying on another connection while it reports a lost one:
  // twice on any connection, then once on a new one. `op` must not release the connection;
  // it is released here unless `op` succeeded and `keep` is true (then `op` owns it).
  template <typename T>
  base::Result<T> WithRetry(const base::Context& ctx, bool keep,
                            const std::function<base::Result<T>(std::shared_ptr<PooledConn>)>& op)
      EXCLUDES(mu);

  void SetMaxOpen(int n) EXCLUDES(mu);
  void SetMaxIdle(int n) EXCLUDES(mu);
  void SetLifetime(std::chrono::nanoseconds d) EXCLUDES(mu);
  base::Status Close() EXCLUDES(mu);
  DBStats Stats() const EXCLUDES(mu);

  const std::shared_ptr<driver::Driver> drv;
  const std::string dsn;

  mutable base::Mutex mu;
  std::function<Clock::time_point()> now GUARDED_BY(mu) = [] { return Clock::now(); };
  std::vector<std::shared_ptr<PooledConn>> free GUARDED_BY(mu);  // idle, most recently used last
  std::deque<std::shared_ptr<Waiter>> waiters GUARDED_BY(mu);
  int num_open GUARDED_BY(mu) = 0;  // open or being opened
  int max_open GUARDED_BY(mu) = 0;  // 0: no limit
  int max_idle GUARDED_BY(mu) = 2;
  std::chrono::nanoseconds lifetime GUARDED_BY(mu){0};  // 0: no limit
  bool closed GUARDED_BY(mu) = false;
  int64_t wait_count GUARDED_BY(mu) = 0;
  int64_t max_idle_closed GUARDED_BY(mu) = 0;
  int64_t max_lifetime_closed GUARDED_BY(mu) = 0;
  int64_t bad_closed GUARDED_BY(mu) = 0;

 private:
  bool Expired(const PooledConn& pc) const REQUIRES(mu);
  // Counts one connection fewer as open (the caller closes it, outside the lock) and lets a
  // waiter open a connection in its place.
  void Forget() REQUIRES(mu);
  // Reserves open slots for waiters while the open limit allows.
  void GrantOpen() REQUIRES(mu);
  // Moves idle connections beyond the idle limit or past their lifetime into `out`, for the
  // caller to close outside the lock.
  void TrimIdle(std::vector<std::shared_ptr<PooledConn>>* out) REQUIRES(mu);
  // Makes `change` to the limits under the lock, then enforces them: the idle limit is lowered
  // to the open limit, surplus idle connections are closed (outside the lock) and waiters get
  // the slots a raised open limit made.
  template <typename Change>
  void ChangeLimits(Change change) EXCLUDES(mu);
  // Opens a connection in a slot the caller has already counted in num_open.
  base::Result<std::shared_ptr<PooledConn>> OpenNew(const base::Context& ctx) EXCLUDES(mu);
  // Waits for a connection handed over, an open slot (returns null) or the end of `ctx`. The
  // lock is dropped while the wait registers with `ctx`, while it sleeps and while it passes on
  // a connection handed over too late; it is held again on return.
  base::Result<std::shared_ptr<PooledConn>> Wait(const base::Context& ctx) REQUIRES(mu);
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
