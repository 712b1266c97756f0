// WorkerPool: the threads on which engine work runs, so that no engine call ever occupies one of
// the RPC framework's own threads. The pool grows on demand up to a limit and lets surplus idle
// threads go; a thread that just finished a job looks for the next one a little while before it
// sleeps. Submit may be called from any thread; destruction waits for running jobs.
#ifndef DBPLUGIN_WORKER_POOL_H_
#define DBPLUGIN_WORKER_POOL_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace dbplugin {

class WorkerPool {
 public:
  // The name every thread of a pool carries (what /proc/<pid>/task/*/comm shows).
  static constexpr char kThreadName[] = "dbplugin-worker";

  struct Options {
    // Threads kept even when idle.
    size_t min_threads = 2;
    // Threads at most; further jobs wait in the queue for a free thread.
    size_t max_threads = 256;
    // How long a surplus thread waits for work before it ends.
    std::chrono::milliseconds idle_timeout{30000};
    // How long a thread that ran out of work keeps looking for the next job before it sleeps,
    // one thread at a time: a call that comes meanwhile starts without a thread being woken,
    // which costs far more than the call's own work. Zero: sleep at once.
    std::chrono::microseconds spin{300};
  };

  WorkerPool();
  explicit WorkerPool(Options options);
  // Runs no new jobs, waits for the running ones; queued jobs are dropped unrun.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`; false when the pool is shutting down or cannot start its first thread (the
  // job is then dropped unrun).
  bool Submit(std::function<void()> job);

  // Threads alive now.
  size_t ThreadCountForTesting() const;

 private:
  struct State;
  // The loop of one thread: runs queued jobs until the pool stops, or until it has waited for
  // work longer than the idle time-out while the pool has more than its minimum of threads.
  static void Run(std::shared_ptr<State> state);
  // Looks for a queued job without the lock for at most the spin time; true when one came.
  static bool SpinForWork(State& state);
  std::shared_ptr<State> state_;
};

}  // namespace dbplugin

#endif  // DBPLUGIN_WORKER_POOL_H_
