#include "base/context_mutex.h"

#include "base/mutex.h"

namespace base {

struct ContextMutex::State {
  Mutex mu;
  CondVar cv;  // the lock was released, or a waiter's context was cancelled
  bool held GUARDED_BY(mu) = false;
  int waiters GUARDED_BY(mu) = 0;

  // Waits while the lock is held and `ctx` is not done; takes it when it is free.
  bool Acquire(const Context& ctx) REQUIRES(mu) {
    waiters++;
    // The deadline is re-read on every round: it is the only bound of a wait, and a
    // cancellation wakes every waiter so that each looks at its own context.
    while (held && !ctx.Done()) {
      if (std::optional<Context::Clock::time_point> deadline = ctx.Deadline()) {
        cv.WaitUntil(&mu, *deadline);
      } else {
        cv.Wait(&mu);
      }
    }
    waiters--;
    if (held) return false;
    held = true;
    return true;
  }
};

ContextMutex::ContextMutex() : state_(std::make_shared<State>()) {}

ContextMutex::~ContextMutex() = default;

bool ContextMutex::LockUntilDone(const Context& ctx) NO_THREAD_SAFETY_ANALYSIS {
  {
    MutexLock lock(&state_->mu);
    if (!state_->held) {
      state_->held = true;
      return true;
    }
  }
  // Registered before the state's lock is taken: a context already cancelled runs the
  // wake-up at once, on this thread.
  std::weak_ptr<State> weak = state_;
  Context::Registration wake = ctx.OnCancel([weak] {
    if (std::shared_ptr<State> s = weak.lock()) {
      MutexLock lock(&s->mu);
      s->cv.SignalAll();
    }
  });
  MutexLock lock(&state_->mu);
  return state_->Acquire(ctx);
}

void ContextMutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
  MutexLock lock(&state_->mu);
  (void)state_->Acquire(Context::Background());
}

bool ContextMutex::TryLock() NO_THREAD_SAFETY_ANALYSIS {
  MutexLock lock(&state_->mu);
  if (state_->held) return false;
  state_->held = true;
  return true;
}

int ContextMutex::WaitersForTesting() const {
  MutexLock lock(&state_->mu);
  return state_->waiters;
}

void ContextMutex::Unlock() NO_THREAD_SAFETY_ANALYSIS {
  {
    MutexLock lock(&state_->mu);
    state_->held = false;
  }
  // One waiter is enough: whoever is woken takes the lock, and one that gave up meanwhile
  // consumed no wake-up.
  state_->cv.Signal();
}

}  // namespace base
