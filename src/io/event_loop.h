// EventLoop: one thread that waits on many non-blocking descriptors at once (epoll) and runs
// the callbacks of those that became ready, the tasks other threads post to it, and timers.
// Byte pumps (TLS termination, multiplexed streams) run on a few of these instead of holding a
// thread each. Post is safe from any thread; Watch, Change, Unwatch, RunAt and CancelTimer are
// for the loop's own thread (the callbacks and posted tasks it runs). Callbacks run one at a
// time, so what only the loop's thread touches needs no lock. mu_ guards the posted tasks.
#ifndef IO_EVENT_LOOP_H_
#define IO_EVENT_LOOP_H_

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"

namespace io {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // Gets the ready events of its descriptor (EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR).
  using ReadyCallback = std::function<void(uint32_t events)>;
  using Task = std::function<void()>;

  // Starts the loop's thread; an error when the process has no descriptor or thread to give.
  static base::Result<std::unique_ptr<EventLoop>> Start();
  // Stops the thread; tasks, timers and callbacks not yet run are dropped unrun.
  ~EventLoop() EXCLUDES(mu_);
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs `task` on the loop's thread soon; false (and `task` dropped) once the loop stops.
  bool Post(Task task) EXCLUDES(mu_);
  // True on the loop's own thread.
  bool InLoopThread() const { return std::this_thread::get_id() == thread_id_.load(); }

  // Loop thread only. Calls `ready` whenever `fd` (borrowed; unwatch it before closing it) has
  // one of `events` (level-triggered; hang-ups and errors are always reported). Returns the
  // watch's handle (never 0), or 0 when the descriptor cannot be watched.
  uint64_t Watch(int fd, uint32_t events, ReadyCallback ready);
  // Loop thread only. Replaces the events the watch waits for (0: none but hang-ups).
  void Change(uint64_t watch, uint32_t events);
  // Loop thread only. Ends the watch; its callback is not called again (a running one ends).
  void Unwatch(uint64_t watch);
  // Loop thread only. Runs `task` once `when` has come; returns a handle for CancelTimer.
  uint64_t RunAt(Clock::time_point when, Task task);
  // Loop thread only. Drops a timer that has not run.
  void CancelTimer(uint64_t timer);

  // Descriptors watched now (for tests).
  size_t WatchCountForTesting() const;
  // Times the thread woke from waiting (for tests that check a loop stays asleep).
  uint64_t WakeupsForTesting() const { return wakeups_.load(); }

 private:
  struct Watched {
    int fd;
    uint32_t events;
    ReadyCallback ready;
  };

  EventLoop(base::UniqueFd epoll, base::UniqueFd wake);
  void Run() EXCLUDES(mu_);
  // Looks for ready events without sleeping for a short while after activity; their count.
  int SpinForEvents(epoll_event* events);
  // Milliseconds until the first timer is due (-1: none).
  int NextTimeout() const;
  void RunDueTimers();
  void RunPosted() EXCLUDES(mu_);

  const base::UniqueFd epoll_;
  const base::UniqueFd wake_;  // eventfd: a posted task or the stop
  std::atomic<std::thread::id> thread_id_;
  std::atomic<uint64_t> wakeups_{0};
  std::thread thread_;

  base::Mutex mu_;
  std::vector<Task> posted_ GUARDED_BY(mu_);
  bool stop_ GUARDED_BY(mu_) = false;

  // Loop thread only.
  uint64_t next_handle_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<Watched>> watched_;
  std::map<std::pair<Clock::time_point, uint64_t>, Task> timers_;
  std::unordered_map<uint64_t, Clock::time_point> timer_when_;
};

// The process's event loops: a small fixed set, started on first use and never stopped, shared
// by every bridge. Thread-safe.
class EventLoops {
 public:
  // The process's set (one loop per processor, at most four); null when not one loop could be
  // started.
  static EventLoops* Default();
  // A set of `count` loops of its own; an error when not one could be started.
  static base::Result<std::unique_ptr<EventLoops>> New(int count);

  // The next loop, taking turns.
  EventLoop* Next();
  int size() const { return static_cast<int>(loops_.size()); }

 private:
  EventLoops() = default;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::atomic<uint32_t> next_{0};
};

}  // namespace io

#endif  // IO_EVENT_LOOP_H_
