#include "dbplugin/worker_pool.h"

#include <deque>
#include <system_error>
#include <thread>
#include <utility>

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace dbplugin {

// What the pool and its detached threads share. The options never change after construction;
// everything else is guarded by mu.
struct WorkerPool::State {
  explicit State(Options o) : options(o) {}

  // Waits until a job is queued or the pool stops (true), or the idle time-out passes first
  // (false).
  bool WaitForWork() REQUIRES(mu) {
    const auto deadline = std::chrono::steady_clock::now() + options.idle_timeout;
    while (!stopping && queue.empty()) {
      if (!work_cv.WaitUntil(&mu, deadline)) return stopping || !queue.empty();
    }
    return true;
  }

  const Options options;
  base::Mutex mu;
  base::CondVar work_cv;  // a job was queued or the pool stops
  base::CondVar exit_cv;  // a thread ended
  std::deque<std::function<void()>> queue GUARDED_BY(mu);
  size_t threads GUARDED_BY(mu) = 0;
  size_t idle GUARDED_BY(mu) = 0;
  bool stopping GUARDED_BY(mu) = false;
};

namespace {

WorkerPool::Options Clamped(WorkerPool::Options options) {
  if (options.max_threads == 0) options.max_threads = 1;
  if (options.min_threads > options.max_threads) options.min_threads = options.max_threads;
  return options;
}

}  // namespace

WorkerPool::WorkerPool() : WorkerPool(Options()) {}

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>(Clamped(options))) {}

WorkerPool::~WorkerPool() {
  base::MutexLock lock(&state_->mu);
  state_->stopping = true;
  state_->queue.clear();
  state_->work_cv.SignalAll();
  while (state_->threads != 0) state_->exit_cv.Wait(&state_->mu);
}

bool WorkerPool::Submit(std::function<void()> job) {
  {
    base::MutexLock lock(&state_->mu);
    if (state_->stopping) return false;
    state_->queue.push_back(std::move(job));
    if (state_->idle < state_->queue.size() && state_->threads < state_->options.max_threads) {
      // Threads are detached and share the state, so a thread that is just leaving never
      // touches a destroyed pool; the destructor waits for the count to reach zero instead.
      state_->threads++;
      try {
        std::thread(Run, state_).detach();
        return true;
      } catch (const std::system_error&) {
        // Out of threads: the job waits for a running thread; with none, it is refused.
        state_->threads--;
        if (state_->threads == 0) {
          state_->queue.pop_back();
          return false;
        }
      }
    }
  }
  // Woken after the lock is released, so the thread does not wake only to wait for it.
  state_->work_cv.Signal();
  return true;
}

size_t WorkerPool::ThreadCountForTesting() const {
  base::MutexLock lock(&state_->mu);
  return state_->threads;
}

void WorkerPool::Run(std::shared_ptr<State> state) {
  base::MutexLock lock(&state->mu);
  while (!state->stopping) {
    if (!state->queue.empty()) {
      std::function<void()> job = std::move(state->queue.front());
      state->queue.pop_front();
      state->mu.Unlock();
      job();
      job = nullptr;  // destroy captures outside the lock
      state->mu.Lock();
      continue;
    }
    state->idle++;
    const bool woke = state->WaitForWork();
    state->idle--;
    if (!woke && state->threads > state->options.min_threads) break;
  }
  state->threads--;
  state->exit_cv.SignalAll();
}

}  // namespace dbplugin
