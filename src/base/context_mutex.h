// ContextMutex: a mutual-exclusion lock for work done on behalf of a call, whose waiters give up
// once their call context ends: nobody waits for the lock longer than the call it serves may
// run, and a caller that gives up frees its thread at once. Not re-entrant. Every method is
// thread-safe; the lock contracts are checked like those of Mutex (base/thread_annotations.h).
//
//   if (!mu_.LockUntilDone(ctx)) return the context's error;
//   ContextMutexLock hold(&mu_, kAdoptLock);
#ifndef BASE_CONTEXT_MUTEX_H_
#define BASE_CONTEXT_MUTEX_H_

#include <memory>

#include "base/context.h"
#include "base/thread_annotations.h"

namespace base {

class CAPABILITY("mutex") ContextMutex {
 public:
  ContextMutex();
  ~ContextMutex();
  ContextMutex(const ContextMutex&) = delete;
  ContextMutex& operator=(const ContextMutex&) = delete;

  // Waits until the lock is free or `ctx` is done (cancelled or past its deadline); true when
  // the lock is now held. A lock handed over just as the context ends is still taken.
  bool LockUntilDone(const Context& ctx) TRY_ACQUIRE(true);
  // Waits for the lock however long it takes.
  void Lock() ACQUIRE();
  // True when the lock was free and is now held.
  bool TryLock() TRY_ACQUIRE(true);
  void Unlock() RELEASE();

  // Callers waiting for the lock now.
  int WaitersForTesting() const;

 private:
  struct State;
  // Shared with the wake-ups that cancelled contexts run, which may come after a waiter left.
  const std::shared_ptr<State> state_;
};

// Tells ContextMutexLock that the caller has just taken the lock.
struct AdoptLock {};
inline constexpr AdoptLock kAdoptLock{};

// Holds a ContextMutex for its scope.
class SCOPED_CAPABILITY ContextMutexLock {
 public:
  // Takes `mu`, waiting however long it takes.
  explicit ContextMutexLock(ContextMutex* mu) ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  // Holds `mu`, which the caller took (LockUntilDone or TryLock returned true).
  ContextMutexLock(ContextMutex* mu, AdoptLock) REQUIRES(mu) : mu_(mu) {}
  ~ContextMutexLock() RELEASE() { mu_->Unlock(); }
  ContextMutexLock(const ContextMutexLock&) = delete;
  ContextMutexLock& operator=(const ContextMutexLock&) = delete;

 private:
  ContextMutex* const mu_;
};

}  // namespace base

#endif  // BASE_CONTEXT_MUTEX_H_
