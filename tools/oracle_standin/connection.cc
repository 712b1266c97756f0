/*
 * Runs one client's session, transaction and interruptible waits against a Database. StartCall and
 * EndCall bracket a server call; in between, RoundTrip and Sleep wait until their time passes,
 * Break() interrupts them or the call's deadline arrives. The break flags and the deadline are
 * shared with the breaking thread under mu_. Lose() rolls back, logs out and sets dead_, after
 * which CheckUsable answers ORA-03114.
 */
#include "tools/oracle_standin/connection.h"

#include <chrono>
#include <thread>

namespace oracle_standin {

Connection::~Connection() {
  if (actor_) End(false);
}

MaybeError Connection::Begin(const std::string& user, const std::string& password, bool external,
                             uint32_t mode) {
  // Logging in fills a local Actor, so a failed login leaves actor_ as it was.
  Actor actor;
  if (auto e = db_->Login(user, password, external, mode, &actor)) return e;
  actor_ = actor;
  return std::nullopt;
}

MaybeError Connection::BeginWith(const std::string& name, const Database::CredentialCheck& proved,
                                 uint32_t mode) {
  Actor actor;
  if (auto e = db_->LoginWith(name, proved, true, mode, &actor)) return e;
  actor_ = actor;
  return std::nullopt;
}

void Connection::End(bool commit) {
  if (commit) {
    Commit();
  } else {
    Rollback();
  }
  // The transaction is settled before the session row goes; clearing actor_ then keeps the
  // destructor from ending the session again.
  if (actor_) db_->Logout(*actor_);
  actor_.reset();
}

MaybeError Connection::CheckUsable(bool need_session) {
  if (dead_) return Ora(3114);
  if (!need_session) return std::nullopt;
  if (!actor_) return Ora(1012);
  if (auto e = db_->CheckSession(*actor_)) {
    // The session was killed: the server rolled back and dropped the connection.
    Lose();
    return e;
  }
  return std::nullopt;
}

void Connection::Lose() {
  Rollback();
  if (actor_) db_->Logout(*actor_);
  actor_.reset();
  dead_ = true;
}

void Connection::Rollback() {
  db_->Rollback(undo_);
  // Emptied once applied, so a second rollback does not undo the same changes again.
  undo_.clear();
  read_only_ = false;
  started_ = false;
}

void Connection::StartCall(uint32_t call_timeout_ms) {
  base::MutexLock lock(&mu_);
  in_call_ = true;
  break_ = false;
  // A time-out of 0 means no limit.
  has_call_deadline_ = call_timeout_ms > 0;
  if (has_call_deadline_) {
    call_deadline_ = Clock::now() + std::chrono::milliseconds(call_timeout_ms);
  }
}

void Connection::EndCall() {
  base::MutexLock lock(&mu_);
  in_call_ = false;
  // A break the call did not see reached the server too late: its answer waits there.
  if (break_) pending_break_ = true;
  break_ = false;
  // A wait outside a call (a commit's round trip) is not bounded by the last call's time-out.
  has_call_deadline_ = false;
}

MaybeError Connection::Sleep(double seconds) {
  sleeping_.fetch_add(1);
  MaybeError e = Wait(seconds * db_->SleepScale());
  sleeping_.fetch_sub(1);
  return e;
}

MaybeError Connection::RoundTrip() {
  {
    base::MutexLock lock(&mu_);
    // A break left over from between calls is answered once, before any waiting.
    if (pending_break_) {
      pending_break_ = false;
      return Ora(1013);
    }
  }
  if (db_->CurrentFaults().black_hole) return BlackHole();
  const double seconds = db_->RoundTripSeconds();
  if (seconds <= 0) return std::nullopt;
  return Wait(seconds);
}

MaybeError Connection::Call(uint32_t call_timeout_ms) {
  StartCall(call_timeout_ms);
  MaybeError e = RoundTrip();
  EndCall();
  return e;
}

namespace {
// How often a hang looks whether its fault was cleared.
constexpr std::chrono::milliseconds kFaultPoll{5};
}  // namespace

MaybeError Connection::BlackHole() {
  while (db_->CurrentFaults().black_hole) {
    base::MutexLock lock(&mu_);
    break_ = false;  // lost on the way
    if (has_call_deadline_ && Clock::now() >= call_deadline_) {
      // Lose() goes to the database, so mu_ is released meanwhile and Break() need not wait for
      // it. It is taken again because `lock` releases it on return.
      mu_.Unlock();
      Lose();
      mu_.Lock();
      return Ora(3156);
    }
    Clock::time_point wake = Clock::now() + kFaultPoll;
    // Waking at the deadline when it is nearer keeps the poll interval from overshooting it.
    if (has_call_deadline_ && call_deadline_ < wake) wake = call_deadline_;
    (void)cv_.WaitUntil(&mu_, wake);
  }
  return std::nullopt;
}

void Connection::HangIfDetachHangs() {
  while (dead() && db_->CurrentFaults().detach_hangs) {
    std::this_thread::sleep_for(kFaultPoll);
  }
}

MaybeError Connection::Wait(double scaled) {
  if (scaled < 0) scaled = 0;
  Clock::time_point wake = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(scaled));
  base::MutexLock lock(&mu_);
  bool timed_out = false;
  // The earlier moment wins: a 5-second wait under a 2-second time-out wakes after 2 and gives
  // ORA-03156, unless a break came first.
  if (has_call_deadline_ && call_deadline_ < wake) {
    wake = call_deadline_;
    timed_out = true;
  }
  // Nothing but the wait itself happens under this lock: Break() only sets a flag.
  while (!break_ && cv_.WaitUntil(&mu_, wake)) {
  }
  if (break_) {
    break_ = false;
    return Ora(1013);
  }
  if (timed_out) return Ora(3156);
  return std::nullopt;
}

void Connection::ClearPendingBreak() {
  base::MutexLock lock(&mu_);
  pending_break_ = false;
  // During a call break_ is left alone, as it belongs to the wait in progress.
  if (!in_call_) break_ = false;
}

void Connection::Break() {
  base::MutexLock lock(&mu_);
  if (!in_call_) {
    pending_break_ = true;
    return;
  }
  break_ = true;
  cv_.SignalAll();
}

}  // namespace oracle_standin
