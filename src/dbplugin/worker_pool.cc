#include "dbplugin/worker_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dbplugin {

struct WorkerPool::State {
  Options options;
  std::mutex mu;
  std::condition_variable work_cv;  // a job was queued or the pool stops
  std::condition_variable exit_cv;  // a thread ended
  std::deque<std::function<void()>> queue;
  size_t threads = 0;
  size_t idle = 0;
  bool stopping = false;
};

WorkerPool::WorkerPool() : WorkerPool(Options()) {}

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>()) {
  if (options.max_threads == 0) options.max_threads = 1;
  if (options.min_threads > options.max_threads) options.min_threads = options.max_threads;
  state_->options = options;
}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> l(state_->mu);
  state_->stopping = true;
  state_->queue.clear();
  state_->work_cv.notify_all();
  state_->exit_cv.wait(l, [this] { return state_->threads == 0; });
}

bool WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(state_->mu);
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
  state_->work_cv.notify_one();
  return true;
}

size_t WorkerPool::ThreadCount() const {
  std::lock_guard<std::mutex> l(state_->mu);
  return state_->threads;
}

void WorkerPool::Run(std::shared_ptr<State> state) {
  std::unique_lock<std::mutex> l(state->mu);
  while (true) {
    if (state->stopping) break;
    if (!state->queue.empty()) {
      std::function<void()> job = std::move(state->queue.front());
      state->queue.pop_front();
      l.unlock();
      job();
      job = nullptr;  // destroy captures outside the lock
      l.lock();
      continue;
    }
    state->idle++;
    bool woke = state->work_cv.wait_for(l, state->options.idle_timeout,
                                        [&] { return state->stopping || !state->queue.empty(); });
    state->idle--;
    if (!woke && state->threads > state->options.min_threads) break;
  }
  state->threads--;
  state->exit_cv.notify_all();
}

}  // namespace dbplugin
