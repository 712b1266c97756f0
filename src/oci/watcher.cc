#include "oci/watcher.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

namespace oci {

using Clock = std::chrono::steady_clock;
using Entry = std::pair<std::weak_ptr<BreakTarget>, uint64_t>;

// The one thread that makes breaks: for cancelled contexts at once, for deadlines when they
// come. It starts with the first call that needs it and lives as long as the process.
class Watcher {
 public:
  static Watcher& Get() {
    static Watcher* const kW = new Watcher;  // never destroyed: its thread runs to the end
    return *kW;
  }

  // Schedules a break at `when`; the id removes it again.
  uint64_t AddDeadline(Clock::time_point when, Entry e) {
    std::lock_guard<std::mutex> l(mu_);
    const uint64_t id = ++next_id_;
    deadlines_.emplace(Key{when, id}, std::move(e));
    // Waking the thread costs a context switch; it is needed only when it sleeps too long.
    if (when < sleeping_until_) cv_.notify_one();
    return id;
  }
  void RemoveDeadline(Clock::time_point when, uint64_t id) {
    std::lock_guard<std::mutex> l(mu_);
    deadlines_.erase(Key{when, id});
  }
  void BreakNow(Entry e) {
    std::lock_guard<std::mutex> l(mu_);
    now_.push_back(std::move(e));
    cv_.notify_one();
  }

 private:
  Watcher() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      std::deque<Entry> due;
      due.swap(now_);
      const auto t = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first.first <= t) {
        due.push_back(deadlines_.begin()->second);
        deadlines_.erase(deadlines_.begin());
      }
      if (!due.empty()) {
        l.unlock();
        for (auto& [weak, gen] : due) {
          if (auto target = weak.lock()) target->BreakIf(gen);
        }
        l.lock();
        continue;
      }
      // An entry removed meanwhile may leave the thread waking for nothing; that is cheaper
      // than waking it on every removal.
      sleeping_until_ =
          deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first.first;
      if (deadlines_.empty()) {
        cv_.wait(l);
      } else {
        cv_.wait_until(l, sleeping_until_);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Entry> now_;
  using Key = std::pair<Clock::time_point, uint64_t>;
  std::map<Key, Entry> deadlines_;
  uint64_t next_id_ = 0;
  Clock::time_point sleeping_until_ = Clock::time_point::min();  // while awake: wake at once
};

void BreakTarget::BreakIf(uint64_t gen) {
  std::lock_guard<std::mutex> l(mu_);
  if (gen_ != gen || broke_) return;
  broke_ = true;
  interrupt_();
}

CallGuard::CallGuard(const base::Context& ctx, const std::shared_ptr<BreakTarget>& target)
    : target_(target), deadline_(ctx.Deadline()) {
  {
    std::lock_guard<std::mutex> l(target_->mu_);
    gen_ = ++target_->gen_;
    target_->broke_ = false;
  }
  Entry e{target_, gen_};
  cancel_reg_ = ctx.OnCancel([e] { Watcher::Get().BreakNow(e); });
  if (deadline_) deadline_id_ = Watcher::Get().AddDeadline(*deadline_, e);
}

CallGuard::~CallGuard() {
  cancel_reg_ = base::Context::Registration();
  if (deadline_id_ != 0) Watcher::Get().RemoveDeadline(*deadline_, deadline_id_);
  // A break for this call is made under the target's lock, so taking it waits for one in
  // progress; the new generation turns breaks still queued for this call into no-ops.
  std::lock_guard<std::mutex> l(target_->mu_);
  ++target_->gen_;
}

bool CallGuard::interrupted() {
  std::lock_guard<std::mutex> l(target_->mu_);
  return target_->broke_ && target_->gen_ == gen_;
}

}  // namespace oci
