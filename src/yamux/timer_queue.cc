/*
 * Keeps pending callbacks in a map sorted by due time, with a second map from handle to time; one
 * thread sleeps until the first entry is due and runs it with mu_ released.
 */
#include "yamux/timer_queue.h"

namespace yamux {

TimerQueue::TimerQueue() : thread_([this] { Run(); }) {}

TimerQueue::~TimerQueue() {
  {
    std::lock_guard<std::mutex> l(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

uint64_t TimerQueue::Schedule(Clock::time_point when, std::function<void()> fn) {
  uint64_t id;
  {
    std::lock_guard<std::mutex> l(mu_);
    id = next_id_++;
    entries_.emplace(std::make_pair(when, id), std::move(fn));
    when_by_id_.emplace(id, when);
  }
  // The new entry may be due before the one the thread is sleeping towards, so wake it to look
  // again.
  cv_.notify_all();
  return id;
}

bool TimerQueue::Cancel(uint64_t id) {
  std::function<void()> dropped;  // destroyed outside the lock: it may own the last reference
  std::lock_guard<std::mutex> l(mu_);
  auto it = when_by_id_.find(id);
  if (it == when_by_id_.end()) return false;
  auto entry = entries_.find(std::make_pair(it->second, id));
  dropped = std::move(entry->second);
  entries_.erase(entry);
  when_by_id_.erase(it);
  return true;
}

size_t TimerQueue::Pending() const {
  std::lock_guard<std::mutex> l(mu_);
  return entries_.size();
}

void TimerQueue::Run() {
  std::unique_lock<std::mutex> l(mu_);
  while (!stop_) {
    if (entries_.empty()) {
      cv_.wait(l);
      continue;
    }
    auto first = entries_.begin();
    if (Clock::now() < first->first.first) {
      cv_.wait_until(l, first->first.first);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    // Both entries go before the lock is released, so Cancel returns false once fn is about to
    // run.
    when_by_id_.erase(first->first.second);
    entries_.erase(first);
    l.unlock();
    fn();
    // Destroys the captures while mu_ is free, as their destructors may call Cancel.
    fn = nullptr;
    l.lock();
  }
  auto dropped = std::move(entries_);
  l.unlock();
}

}  // namespace yamux
