/*
 * Runs callbacks in time order on one thread. Run loops over NextDue, which sleeps on cv_ until
 * the earliest entry is due, and calls each callback with mu_ released. entries_ and when_by_id_
 * describe the same waiting callbacks, so Schedule, Cancel and NextDue change both under one hold
 * of the lock.
 */
#include "io/timer_queue.h"

#include <system_error>

#include "base/format.h"

namespace io {

base::Result<std::unique_ptr<TimerQueue>> TimerQueue::Start() {
  std::unique_ptr<TimerQueue> q(new TimerQueue());
  try {
    q->thread_ = std::thread([raw = q.get()] { raw->Run(); });
  } catch (const std::system_error& e) {
    return base::Errorf("cannot start the timer thread: %s", e.what());
  }
  return q;
}

// Waits for a callback that is already running, so it must not be called from one: a thread cannot
// join itself.
TimerQueue::~TimerQueue() {
  {
    base::MutexLock l(&mu_);
    stop_ = true;
  }
  cv_.SignalAll();
  thread_.join();
}

uint64_t TimerQueue::Schedule(Clock::time_point when, std::function<void()> fn) {
  uint64_t id;
  {
    base::MutexLock l(&mu_);
    id = next_id_++;
    entries_.emplace(std::make_pair(when, id), std::move(fn));
    when_by_id_.emplace(id, when);
  }
  cv_.SignalAll();
  return id;
}

bool TimerQueue::Cancel(uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock: it may own the last reference
  base::MutexLock l(&mu_);
  auto it = when_by_id_.find(id);
  if (it == when_by_id_.end()) return false;
  auto entry = entries_.find(std::make_pair(it->second, id));
  dropped = std::move(entry->second);
  entries_.erase(entry);
  when_by_id_.erase(it);
  return true;
}

size_t TimerQueue::PendingForTesting() const {
  base::MutexLock l(&mu_);
  return entries_.size();
}

void TimerQueue::Run() {
  Entries dropped;
  std::function<void()> fn;
  while (NextDue(&fn, &dropped)) {
    fn();
    // Frees what the callback captured before the next wait, and with mu_ free, so that its
    // destructors may call Cancel.
    fn = nullptr;
  }
}

bool TimerQueue::NextDue(std::function<void()>* fn, Entries* dropped) {
  base::MutexLock l(&mu_);
  while (!stop_) {
    if (entries_.empty()) {
      cv_.Wait(&mu_);
      continue;
    }
    auto first = entries_.begin();
    // A copy: Cancel may erase the entry, and its key with it, while this waits.
    const Clock::time_point when = first->first.first;
    if (Clock::now() < when) {
      // However the wait ends, the loop looks again at what is first now, as an earlier entry may
      // have come in.
      cv_.WaitUntil(&mu_, when);
      continue;
    }
    *fn = std::move(first->second);
    when_by_id_.erase(first->first.second);
    entries_.erase(first);
    return true;
  }
  *dropped = std::move(entries_);
  return false;
}

}  // namespace io
