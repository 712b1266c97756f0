/*
 * Hands out, queues for and takes back connections under limits on number, idleness and age.
 * Acquire reuses an idle connection, opens one in a slot it has counted, or queues a Waiter, which
 * Release serves with a returned connection and Forget with a freed slot. num_open counts a slot
 * before its connection opens and until Forget or Close subtracts it. Connections to be closed are
 * collected under the lock and closed after it is released.
 */
#include "sql/pool.h"

#include <algorithm>

namespace sql::internal {

SharedDriverStmt ShareDriverStmt(std::unique_ptr<driver::Stmt> stmt) {
  // A shared_ptr runs its deleter even for a null pointer, so stmt must hold a statement. The
  // status of Close is dropped.
  return SharedDriverStmt(stmt.release(), [](driver::Stmt* s) {
    (void)s->Close();
    delete s;
  });
}

void CloseConns(const std::vector<std::shared_ptr<PooledConn>>& conns) {
  for (const auto& pc : conns) {
    if (pc->conn != nullptr) {
      (void)pc->conn->Close();
      pc->conn.reset();
    }
  }
}

bool Core::Expired(const PooledConn& pc) const {
  // An age equal to the lifetime already counts as expired; a lifetime of 0 turns the check off.
  return lifetime.count() > 0 && now() - pc.created >= lifetime;
}

void Core::Forget() {
  --num_open;
  GrantOpen();
}

void Core::GrantOpen() {
  // With max_open 4, num_open 2 and three live waiters, two get a slot, num_open becomes 4 and the
  // third stays queued.
  while (!waiters.empty() && (max_open <= 0 || num_open < max_open)) {
    std::shared_ptr<Waiter> w = std::move(waiters.front());
    waiters.pop_front();
    if (w->cancelled) continue;
    w->may_open = true;
    ++num_open;
    w->cv.Signal();
  }
}

void Core::TrimIdle(std::vector<std::shared_ptr<PooledConn>>* out) {
  for (auto it = free.begin(); it != free.end();) {
    if (Expired(**it)) {
      out->push_back(std::move(*it));
      it = free.erase(it);
      ++max_lifetime_closed;
      Forget();
    } else {
      ++it;
    }
  }
  while (static_cast<int>(free.size()) > max_idle) {
    // The oldest-used idle connections go first.
    out->push_back(std::move(free.front()));
    free.erase(free.begin());
    ++max_idle_closed;
    Forget();
  }
}

template <typename Change>
void Core::ChangeLimits(Change change) {
  std::vector<std::shared_ptr<PooledConn>> to_close;
  {
    base::MutexLock lock(&mu);
    change();
    // Must come before TrimIdle, which trims to the new max_idle: setting max_open to 1 lowers a
    // max_idle of 2 to 1, so one of two idle connections is closed.
    if (max_open > 0 && max_idle > max_open) max_idle = max_open;
    TrimIdle(&to_close);
    // TrimIdle grants slots only when it drops a connection, so a raised max_open needs this call
    // of its own.
    GrantOpen();
  }
  CloseConns(to_close);
}

base::Result<std::shared_ptr<PooledConn>> Core::Acquire(const base::Context& ctx,
                                                        Strategy strategy) {
  std::vector<std::shared_ptr<PooledConn>> to_close;
  base::ReleasableMutexLock lock(&mu);
  if (closed) return ErrDBClosed();
  if (auto err = ctx.Err()) return *err;
  // Trimming first keeps an expired idle connection from being picked below.
  if (lifetime.count() > 0) TrimIdle(&to_close);
  if (strategy == Strategy::kCachedOrNew && !free.empty()) {
    std::shared_ptr<PooledConn> pc = std::move(free.back());
    free.pop_back();
    pc->in_use = true;
    lock.Release();
    CloseConns(to_close);
    return pc;
  }
  if (max_open > 0 && num_open >= max_open) {
    auto r = Wait(ctx);
    lock.Release();
    CloseConns(to_close);
    if (!r.ok() || *r != nullptr) return r;
    return OpenNew(ctx);  // a slot was reserved for us
  }
  ++num_open;
  lock.Release();
  CloseConns(to_close);
  return OpenNew(ctx);
}

base::Result<std::shared_ptr<PooledConn>> Core::Wait(const base::Context& ctx) {
  auto w = std::make_shared<Waiter>();
  waiters.push_back(w);
  ++wait_count;
  // Registered without the lock: OnCancel runs the callback at once on a cancelled context.
  mu.Unlock();
  base::Context::Registration reg = ctx.OnCancel([core = shared_from_this(), w] {
    base::MutexLock lock(&core->mu);
    w->cancelled = true;
    w->cv.SignalAll();
  });
  const std::optional<Clock::time_point> deadline = ctx.Deadline();
  mu.Lock();
  auto ready = [&] { return w->conn != nullptr || w->may_open || w->err || w->cancelled; };
  while (!ready()) {
    if (deadline) {
      // A connection or slot may arrive just as the deadline passes, so ready is checked again
      // before giving up.
      if (!w->cv.WaitUntil(&mu, *deadline) && !ready()) break;
    } else {
      w->cv.Wait(&mu);
    }
  }
  w->cancelled = true;  // no hand-over may reach us from now on
  // A waiter that was served, or failed by Close, has already left the queue; one that timed out
  // may still be in it.
  if (auto it = std::find(waiters.begin(), waiters.end(), w); it != waiters.end()) {
    waiters.erase(it);
  }
  if (w->err) return *w->err;
  std::optional<base::Error> ctx_err = ctx.Err();
  if (w->conn != nullptr) {
    if (!ctx_err) return std::move(w->conn);
    // Handed over just as the caller gave up: pass it on.
    std::shared_ptr<PooledConn> pc = std::move(w->conn);
    mu.Unlock();
    Release(std::move(pc), false);
    mu.Lock();
    return *ctx_err;
  }
  if (w->may_open) {
    if (!ctx_err) return std::shared_ptr<PooledConn>();
    // Gives back the slot GrantOpen counted for this waiter, which may pass to the next one.
    Forget();
    return *ctx_err;
  }
  if (ctx_err) return *ctx_err;
  return base::ErrDeadlineExceeded();
}

base::Result<std::shared_ptr<PooledConn>> Core::OpenNew(const base::Context& ctx) {
  base::Result<std::unique_ptr<driver::Conn>> conn = drv->Open(ctx, dsn);
  base::ReleasableMutexLock lock(&mu);
  if (!conn.ok()) {
    // The slot was counted before the open, so without this each failed open would use up one
    // connection of the limit.
    Forget();
    return conn.error();
  }
  auto pc = std::make_shared<PooledConn>();
  pc->conn = std::move(*conn);
  pc->created = now();
  pc->in_use = true;
  if (closed) {
    Forget();
    lock.Release();
    CloseConns({pc});
    return ErrDBClosed();
  }
  return pc;
}

void Core::Release(std::shared_ptr<PooledConn> pc, bool bad) {
  std::vector<std::shared_ptr<PooledConn>> to_close;
  {
    base::MutexLock lock(&mu);
    pc->in_use = false;
    // The order of the tests picks the counter: a lost connection adds to bad_closed even if it
    // has also expired or the pool is closed.
    if (bad || !pc->conn->IsValid()) {
      ++bad_closed;
      Forget();
      to_close.push_back(std::move(pc));
    } else if (closed) {
      Forget();
      to_close.push_back(std::move(pc));
    } else if (Expired(*pc)) {
      ++max_lifetime_closed;
      Forget();
      to_close.push_back(std::move(pc));
    } else {
      while (!waiters.empty() && waiters.front()->cancelled) waiters.pop_front();
      if (!waiters.empty()) {
        std::shared_ptr<Waiter> w = std::move(waiters.front());
        waiters.pop_front();
        // Passed straight to the waiter without entering free, so num_open is unchanged and a
        // newly arriving Acquire cannot take it first.
        pc->in_use = true;
        w->conn = std::move(pc);
        w->cv.Signal();
      } else if (static_cast<int>(free.size()) < max_idle) {
        free.push_back(std::move(pc));
      } else {
        ++max_idle_closed;
        Forget();
        to_close.push_back(std::move(pc));
      }
    }
  }
  CloseConns(to_close);
}

void Core::SetMaxOpen(int n) {
  ChangeLimits([&]() REQUIRES(mu) { max_open = n > 0 ? n : 0; });
}

void Core::SetMaxIdle(int n) {
  ChangeLimits([&]() REQUIRES(mu) { max_idle = n > 0 ? n : 0; });
}

void Core::SetLifetime(std::chrono::nanoseconds d) {
  ChangeLimits([&]() REQUIRES(mu) { lifetime = d.count() > 0 ? d : std::chrono::nanoseconds(0); });
}

base::Status Core::Close() {
  std::vector<std::shared_ptr<PooledConn>> to_close;
  {
    base::MutexLock lock(&mu);
    if (closed) return base::OkStatus();
    closed = true;
    to_close.swap(free);
    // Subtracted directly because Forget would grant the slots to waiters that are about to be
    // failed. Busy connections are subtracted later, in Release.
    num_open -= static_cast<int>(to_close.size());
    for (auto& w : waiters) {
      w->err = ErrDBClosed();
      w->cv.Signal();
    }
    waiters.clear();
  }
  base::Status first;
  for (const auto& pc : to_close) {
    base::Status s = pc->conn->Close();
    pc->conn.reset();
    if (!s.ok() && first.ok()) first = s;
  }
  return first;
}

DBStats Core::Stats() const {
  base::MutexLock lock(&mu);
  DBStats s;
  s.max_open_connections = max_open;
  s.open_connections = num_open;
  s.idle = static_cast<int>(free.size());
  // Includes slots whose connection is still being opened: num_open 5 with 2 idle gives 3.
  s.in_use = num_open - s.idle;
  s.wait_count = wait_count;
  s.max_idle_closed = max_idle_closed;
  s.max_lifetime_closed = max_lifetime_closed;
  s.bad_closed = bad_closed;
  return s;
}

}  // namespace sql::internal
