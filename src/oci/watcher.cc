#include "oci/watcher.h"

#include <atomic>
#include <deque>
#include <map>
#include <thread>

#include "base/mutex.h"
#include "base/thread_annotations.h"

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
  uint64_t AddDeadline(Clock::time_point when, Entry e) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    const uint64_t id = ++next_id_;
    deadlines_.emplace(Key{when, id}, std::move(e));
    // Waking the thread costs a context switch; it is needed only when it sleeps too long.
    if (when < sleeping_until_) cv_.Signal();
    return id;
  }
  void RemoveDeadline(Clock::time_point when, uint64_t id) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    deadlines_.erase(Key{when, id});
  }
  void BreakNow(Entry e) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    now_.push_back(std::move(e));
    cv_.Signal();
  }

 private:
  Watcher() {
    std::thread([this] { Run(); }).detach();
  }

  void Run() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    for (;;) {
      std::deque<Entry> due;
      due.swap(now_);
      const auto t = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first.first <= t) {
        due.push_back(deadlines_.begin()->second);
        deadlines_.erase(deadlines_.begin());
      }
      if (!due.empty()) {
        mu_.Unlock();
        for (auto& [weak, gen] : due) {
          if (auto target = weak.lock()) target->BreakIf(gen);
        }
        mu_.Lock();
        continue;
      }
      // An entry removed meanwhile may leave the thread waking for nothing; that is cheaper
      // than waking it on every removal.
      sleeping_until_ =
          deadlines_.empty() ? Clock::time_point::max() : deadlines_.begin()->first.first;
      if (deadlines_.empty()) {
        cv_.Wait(&mu_);
      } else {
        cv_.WaitUntil(&mu_, sleeping_until_);
      }
    }
  }

  using Key = std::pair<Clock::time_point, uint64_t>;

  base::Mutex mu_;
  base::CondVar cv_;  // an entry came that is due before the thread would wake
  std::deque<Entry> now_ GUARDED_BY(mu_);
  std::map<Key, Entry> deadlines_ GUARDED_BY(mu_);
  uint64_t next_id_ GUARDED_BY(mu_) = 0;
  // While awake: wake at once.
  Clock::time_point sleeping_until_ GUARDED_BY(mu_) = Clock::time_point::min();
};

void BreakTarget::BreakIf(uint64_t gen) {
  base::MutexLock lock(&mu_);
  if (gen_ != gen || broke_) return;
  broke_ = true;
  interrupt_();
}

CallGuard::CallGuard(const base::Context& ctx, const std::shared_ptr<BreakTarget>& target)
    : target_(target), deadline_(ctx.Deadline()) {
  {
    base::MutexLock lock(&target_->mu_);
    gen_ = ++target_->gen_;
    target_->broke_ = false;
  }
  Entry e{target_, gen_};
  cancel_reg_ = ctx.OnCancel([e] { Watcher::Get().BreakNow(e); });
  if (deadline_) deadline_id_ = Watcher::Get().AddDeadline(*deadline_, e);
}

namespace {

base::Mutex hook_mu;
std::function<void()>* disarm_hook GUARDED_BY(hook_mu) = nullptr;
// Whether a hook is set: every client-library call passes here, and only tests set one.
std::atomic<bool> hook_set{false};

void RunDisarmHook() {
  if (!hook_set.load(std::memory_order_acquire)) return;
  std::function<void()> hook;
  {
    base::MutexLock lock(&hook_mu);
    if (disarm_hook == nullptr) return;
    hook = *disarm_hook;
  }
  hook();
}

}  // namespace

void CallGuard::SetDisarmHookForTesting(std::function<void()> hook) {
  base::MutexLock lock(&hook_mu);
  delete disarm_hook;
  disarm_hook = hook ? new std::function<void()>(std::move(hook)) : nullptr;
  hook_set.store(disarm_hook != nullptr, std::memory_order_release);
}

CallGuard::~CallGuard() { (void)Disarm(); }

bool CallGuard::Disarm() {
  if (disarmed_) return broke_;
  disarmed_ = true;
  RunDisarmHook();
  cancel_reg_ = base::Context::Registration();
  if (deadline_id_ != 0) Watcher::Get().RemoveDeadline(*deadline_, deadline_id_);
  // A break for this call is made under the target's lock, so taking it waits for one in
  // progress; the new generation turns breaks still queued for this call into no-ops. What
  // the guard saw is read in the same step, so a break cannot slip in after the answer.
  base::MutexLock lock(&target_->mu_);
  broke_ = target_->broke_ && target_->gen_ == gen_;
  ++target_->gen_;
  return broke_;
}

}  // namespace oci
