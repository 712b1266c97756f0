/*
 * Counts the calls in flight in one process-wide Pending: RunWithin raises the count and starts a
 * detached thread, which lowers it once the work returns, and the testing wait sleeps until the
 * count is zero.
 */
#include "oci/abandoned_calls.h"

#include <memory>
#include <thread>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/thread_annotations.h"

namespace oci {
namespace {

struct Pending {
  base::Mutex mu;
  base::CondVar cv;  // signalled when a call returns
  int running GUARDED_BY(mu) = 0;
};

Pending& Calls() {
  static Pending* const kPending = new Pending;  // threads may still run at exit
  return *kPending;
}

}  // namespace

bool RunWithin(std::function<void()> work, std::chrono::steady_clock::duration wait) {
  Pending& p = Calls();
  {
    base::MutexLock lock(&p.mu);
    // Counted before the thread exists, so a wait that starts right after RunWithin returns cannot
    // miss it.
    ++p.running;
  }
  auto done = std::make_shared<base::Notification>();
  std::thread([work = std::move(work), done, &p] {
    work();
    done->Notify();
    base::MutexLock lock(&p.mu);
    --p.running;
    p.cv.SignalAll();
  }).detach();
  return done->WaitForNotificationWithTimeout(wait);
}

bool WaitForAbandonedCallsForTesting(std::chrono::steady_clock::time_point deadline) {
  Pending& p = Calls();
  base::MutexLock lock(&p.mu);
  while (p.running > 0) {
    if (!p.cv.WaitUntil(&p.mu, deadline)) break;
  }
  return p.running == 0;
}

}  // namespace oci
