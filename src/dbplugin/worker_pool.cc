#include "dbplugin/worker_pool.h"

#include <pthread.h>

#include <atomic>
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

  // Keeps `queued` equal to the queue's length for the spinning thread, which reads it
  // without the lock.
  void Counted() REQUIRES(mu) { queued.store(queue.size(), std::memory_order_release); }

  const Options options;
  base::Mutex mu;
  base::CondVar work_cv;  // a job was queued or the pool stops
  base::CondVar exit_cv;  // a thread ended
  std::deque<std::function<void()>> queue GUARDED_BY(mu);
  size_t threads GUARDED_BY(mu) = 0;
  size_t idle GUARDED_BY(mu) = 0;  // threads waiting for work, the spinning one included
  // Threads made that have not yet looked at the queue: each takes a job as an idle one does.
  // Counting them keeps a machine slow to start threads from getting one per job.
  size_t starting GUARDED_BY(mu) = 0;
  bool spinning GUARDED_BY(mu) = false;
  bool stopping GUARDED_BY(mu) = false;
  std::atomic<size_t> queued{0};
  std::atomic<bool> stopped{false};  // `stopping`, for the spinning thread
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
  state_->stopped.store(true, std::memory_order_release);
  state_->queue.clear();
  state_->work_cv.SignalAll();
  while (state_->threads != 0) state_->exit_cv.Wait(&state_->mu);
}

bool WorkerPool::Submit(std::function<void()> job) {
  bool wake;
  {
    base::MutexLock lock(&state_->mu);
    if (state_->stopping) return false;
    state_->queue.push_back(std::move(job));
    state_->Counted();
    // The spinning thread takes one job by itself; a sleeping one must be woken.
    wake = !(state_->spinning && state_->queue.size() == 1);
    if (state_->idle + state_->starting < state_->queue.size() &&
        state_->threads < state_->options.max_threads) {
      // Threads are detached and share the state, so a thread that is just leaving never
      // touches a destroyed pool; the destructor waits for the count to reach zero instead.
      state_->threads++;
      state_->starting++;
      try {
        std::thread(Run, state_).detach();
        return true;
      } catch (const std::system_error&) {
        // Out of threads: the job waits for a running thread; with none, it is refused.
        state_->threads--;
        state_->starting--;
        if (state_->threads == 0) {
          state_->queue.pop_back();
          state_->Counted();
          return false;
        }
      }
    }
  }
  // Woken after the lock is released, so the thread does not wake only to wait for it.
  if (wake) state_->work_cv.Signal();
  return true;
}

size_t WorkerPool::ThreadCountForTesting() const {
  base::MutexLock lock(&state_->mu);
  return state_->threads;
}

bool WorkerPool::SpinForWork(State& state) {
  const auto until = std::chrono::steady_clock::now() + state.options.spin;
  while (state.queued.load(std::memory_order_acquire) == 0 &&
         !state.stopped.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();  // a loaded machine's other threads keep the core meanwhile
  }
  return true;
}

void WorkerPool::Run(std::shared_ptr<State> state) {
  // Named, so that the engine's threads can be told from the RPC framework's.
  (void)pthread_setname_np(pthread_self(), kThreadName);
  base::MutexLock lock(&state->mu);
  state->starting--;
  bool spun = false;  // since the last job
  while (!state->stopping) {
    if (!state->queue.empty()) {
      std::function<void()> job = std::move(state->queue.front());
      state->queue.pop_front();
      state->Counted();
      state->mu.Unlock();
      job();
      job = nullptr;  // destroy captures outside the lock
      state->mu.Lock();
      spun = false;
      continue;
    }
    if (!spun && !state->spinning && state->options.spin.count() > 0) {
      state->spinning = true;
      state->idle++;
      state->mu.Unlock();
      (void)SpinForWork(*state);
      state->mu.Lock();
      state->idle--;
      state->spinning = false;  // and the queue is looked at again under the lock
      spun = true;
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
