// Interrupting calls whose context ends. A connection owns a BreakTarget that knows how to
// interrupt the call running on it (OCIBreak); a CallGuard arms it around one call. The
// break itself is made by one process-wide watcher thread, never by the thread that
// cancelled the context, and never outside the guarded call: disarming waits for a break in
// progress. BreakTarget and CallGuard are thread-safe as described; a guard is used by the
// thread making the call.
#ifndef OCI_WATCHER_H_
#define OCI_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/context.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace oci {

class BreakTarget {
 public:
  // `interrupt` is called from the watcher thread while a guarded call runs.
  explicit BreakTarget(std::function<void()> interrupt) : interrupt_(std::move(interrupt)) {}

 private:
  friend class CallGuard;
  friend class Watcher;
  // Interrupts the call of generation `gen` if it is still running.
  void BreakIf(uint64_t gen) EXCLUDES(mu_);

  base::Mutex mu_;  // held while a break is made, so that disarming waits for it
  const std::function<void()> interrupt_;
  uint64_t gen_ GUARDED_BY(mu_) = 0;  // changes when a call is armed and when it is disarmed
  bool broke_ GUARDED_BY(mu_) = false;
};

class CallGuard {
 public:
  // Arms `target` for a call made under `ctx`; a context that can never end costs nothing.
  CallGuard(const base::Context& ctx, const std::shared_ptr<BreakTarget>& target);
  // Disarms, if Disarm has not been called.
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // Disarms: once it returns no break for this call can happen any more. True when a break
  // was made for the call, whether it landed while the call ran or just after it returned;
  // later calls return the same answer.
  bool Disarm();

  // Runs `hook` at the start of every Disarm, before the guard decides (null: none). Lets a
  // test make a break land in the moment between a call's return and its guard's end.
  static void SetDisarmHookForTesting(std::function<void()> hook);

 private:
  std::shared_ptr<BreakTarget> target_;
  base::Context::Registration cancel_reg_;
  uint64_t gen_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  uint64_t deadline_id_ = 0;  // 0: no deadline registered
  bool disarmed_ = false;
  bool broke_ = false;
};

}  // namespace oci

#endif  // OCI_WATCHER_H_
