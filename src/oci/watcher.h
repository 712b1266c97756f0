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
  // Disarms; once it returns no break for this call can happen any more.
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // True when the call was interrupted because the context ended.
  bool interrupted();

 private:
  std::shared_ptr<BreakTarget> target_;
  base::Context::Registration cancel_reg_;
  uint64_t gen_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  uint64_t deadline_id_ = 0;  // 0: no deadline registered
};

}  // namespace oci

#endif  // OCI_WATCHER_H_
