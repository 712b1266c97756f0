/*
 * Runs descriptor callbacks, posted tasks and timers on one thread that sleeps in epoll_wait, and
 * hands out a few such loops by turns. Each round of Run handles ready descriptors, checks stop_,
 * then runs posted tasks and due timers. Other threads change posted_ or stop_ under mu_ and then
 * write to the eventfd to end the sleep. Watches and timers have no lock, so they must stay on the
 * loop's thread.
 */
#include "io/event_loop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/format.h"
#include "io/processors.h"
#include "io/spin.h"

namespace io {
namespace {

constexpr int kMaxEventsPerWait = 64;
// How long a loop looks for events after activity before it sleeps: about one unary round
// trip, so that the next request of a busy connection finds the loop awake.
constexpr std::chrono::microseconds kLoopSpinTime{200};
constexpr int kMaxDefaultLoops = 4;

}  // namespace

base::Result<std::unique_ptr<EventLoop>> EventLoop::Start() {
  base::UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.valid()) return base::Errorf("epoll_create1: %s", std::strerror(errno));
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return base::Errorf("eventfd: %s", std::strerror(errno));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = 0;  // handle 0 is the wake-up
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &ev) != 0) {
    return base::Errorf("epoll_ctl: %s", std::strerror(errno));
  }
  // The thread starts only after construction, so Run finds every member ready. If the start
  // throws, the destructor finds no thread to join.
  std::unique_ptr<EventLoop> loop(new EventLoop(std::move(epoll), std::move(wake)));
  try {
    loop->thread_ = std::thread([raw = loop.get()] { raw->Run(); });
  } catch (const std::system_error& e) {
    return base::Errorf("cannot start an event loop thread: %s", e.what());
  }
  return loop;
}

EventLoop::EventLoop(base::UniqueFd epoll, base::UniqueFd wake)
    : epoll_(std::move(epoll)), wake_(std::move(wake)) {}

EventLoop::~EventLoop() {
  {
    // stop_ is set before the wake-up is written; a loop woken earlier could still read false and
    // go back to sleep for good.
    base::MutexLock lock(&mu_);
    stop_ = true;
  }
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  // The loop must be destroyed from another thread, as a thread cannot join itself.
  if (thread_.joinable()) thread_.join();
}

bool EventLoop::Post(Task task) {
  bool first;
  {
    base::MutexLock lock(&mu_);
    if (stop_) return false;
    first = posted_.empty();
    posted_.push_back(std::move(task));
  }
  // One wake-up per batch: the loop takes every task posted until it runs them.
  if (first) {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  return true;
}

uint64_t EventLoop::Watch(int fd, uint32_t events, ReadyCallback ready) {
  // Watches and timers draw on one counter and handles are not reused, so a late event for an
  // ended watch finds no entry, even if its descriptor number is in use again.
  const uint64_t handle = next_handle_++;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = handle;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) return 0;
  watched_.emplace(handle, std::make_shared<Watched>(Watched{fd, events, std::move(ready)}));
  return handle;
}

void EventLoop::Change(uint64_t watch, uint32_t events) {
  auto it = watched_.find(watch);
  // The stored events change only once the kernel has accepted them, so this shortcut compares
  // against what is really in force.
  if (it == watched_.end() || it->second->events == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = watch;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, it->second->fd, &ev) == 0) {
    it->second->events = events;
  }
}

void EventLoop::Unwatch(uint64_t watch) {
  auto it = watched_.find(watch);
  if (it == watched_.end()) return;
  (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, it->second->fd, nullptr);
  watched_.erase(it);
}

uint64_t EventLoop::RunAt(Clock::time_point when, Task task) {
  const uint64_t handle = next_handle_++;
  // The handle in the key lets timers for the same instant coexist and run in the order they were
  // set. timer_when_ keeps the time, from which CancelTimer rebuilds the key.
  timers_.emplace(std::make_pair(when, handle), std::move(task));
  timer_when_.emplace(handle, when);
  return handle;
}

void EventLoop::CancelTimer(uint64_t timer) {
  auto it = timer_when_.find(timer);
  if (it == timer_when_.end()) return;
  timers_.erase(std::make_pair(it->second, timer));
  timer_when_.erase(it);
}

size_t EventLoop::WatchCountForTesting() const { return watched_.size(); }

int EventLoop::NextTimeout() const {
  if (timers_.empty()) return -1;
  // Rounded up: with 0.3 ms left, 0 would make the loop spin until the timer is due, while 1 lets
  // it sleep. An overdue timer gives 0; one two hours away gives 3600000, and Run then works out
  // the rest anew.
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first.first - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60 * 60 * 1000));
}

void EventLoop::RunDueTimers() {
  // Read once, so a timer that a task sets for a later moment waits for the next round and cannot
  // hold up descriptors.
  const Clock::time_point now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    // Both entries are gone before the task runs, so it may set or cancel timers, its own handle
    // included.
    Task task = std::move(timers_.begin()->second);
    timer_when_.erase(timers_.begin()->first.second);
    timers_.erase(timers_.begin());
    task();
  }
}

void EventLoop::RunPosted() {
  std::vector<Task> tasks;
  {
    // Tasks run after the lock is released, so they may call Post; what they post lands in the
    // emptied list and gets a new wake-up and a later round.
    base::MutexLock lock(&mu_);
    tasks.swap(posted_);
  }
  for (Task& task : tasks) task();
}

int EventLoop::SpinForEvents(epoll_event* events) {
  // The answer to what was just passed on usually comes within tens of microseconds; looking
  // for it a little while saves the cost of putting the thread to sleep and waking it.
  int n = 0;
  io::SpinUntil(
      [&] {
        n = ::epoll_wait(epoll_.get(), events, kMaxEventsPerWait, 0);
        // A due timer also ends the spin; n is then 0, and Run's own epoll_wait gets a zero
        // timeout.
        return n != 0 || (!timers_.empty() && timers_.begin()->first.first <= Clock::now());
      },
      kLoopSpinTime);
  return n < 0 ? 0 : n;
}

void EventLoop::Run() {
  thread_id_.store(std::this_thread::get_id());
  epoll_event events[kMaxEventsPerWait];
  bool active = false;
  for (;;) {
    int n = active ? SpinForEvents(events) : 0;
    if (n == 0) n = ::epoll_wait(epoll_.get(), events, kMaxEventsPerWait, NextTimeout());
    wakeups_.fetch_add(1, std::memory_order_relaxed);
    active = n > 0;
    if (n < 0 && errno != EINTR) n = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t handle = events[i].data.u64;
      if (handle == 0) {
        // Reading resets the eventfd's counter. Left unread, it would stay ready and end every
        // later wait at once.
        uint64_t count;
        (void)!::read(wake_.get(), &count, sizeof count);
        continue;
      }
      auto it = watched_.find(handle);
      if (it == watched_.end()) continue;  // unwatched by an earlier callback of this batch
      // Held here, so that a callback that ends its own watch finishes running.
      std::shared_ptr<Watched> watched = it->second;
      watched->ready(events[i].events);
    }
    {
      base::MutexLock lock(&mu_);
      if (stop_) break;
    }
    RunPosted();
    RunDueTimers();
  }
  // What is left is destroyed here, on the loop's thread, as everything it owns always is.
  watched_.clear();
  timers_.clear();
  // Declared before the lock and so destroyed after its release: a dropped task's destructor does
  // not run under mu_.
  std::vector<Task> dropped;
  base::MutexLock lock(&mu_);
  dropped.swap(posted_);
}

EventLoops* EventLoops::Default() {
  // Made once and never deleted. A failure is kept too: later calls return null without another
  // try.
  static EventLoops* loops = [] {
    base::Result<std::unique_ptr<EventLoops>> made =
        New(std::min(kMaxDefaultLoops, UsableProcessors()));
    return made.ok() ? made->release() : nullptr;
  }();
  return loops;
}

base::Result<std::unique_ptr<EventLoops>> EventLoops::New(int count) {
  std::unique_ptr<EventLoops> set(new EventLoops());
  std::optional<base::Error> last;
  for (int i = 0; i < count; ++i) {
    base::Result<std::unique_ptr<EventLoop>> loop = EventLoop::Start();
    // Loops already running are kept: if the third of four fails, the set has two and the error is
    // dropped.
    if (!loop.ok()) {
      last = loop.error();
      break;
    }
    set->loops_.push_back(std::move(loop).value());
  }
  if (set->loops_.empty()) {
    return last ? *last : base::Error::New("no event loop was asked for");
  }
  return set;
}

EventLoop* EventLoops::Next() {
  // New never returns an empty set, so the divisor is not zero.
  return loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()].get();
}

}  // namespace io
