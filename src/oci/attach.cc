/*
 * Makes a blocking server attach on a background thread and leaves its handles with one owner.
 * AttachWithin allocates them into a shared Job, starts Attach through RunWithin without waiting
 * there, then sleeps on the Job's condition variable. `done` and `abandoned`, both guarded by the
 * Job's mutex, settle who frees: the caller if it found `done` set, the thread if it found
 * `abandoned` set.
 */
#include "oci/attach.h"

#include <memory>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "oci/abandoned_calls.h"
#include "oci/ora_error.h"

namespace oci {
namespace {

using Clock = std::chrono::steady_clock;

// One attach, shared by the thread that makes it and the caller that waits for it.
struct Job {
  const ClientLibrary* lib = nullptr;
  std::string target;
  void* server = nullptr;
  void* error = nullptr;

  base::Mutex mu;
  base::CondVar cv;  // the attach returned, or the caller's context ended
  bool done GUARDED_BY(mu) = false;
  bool abandoned GUARDED_BY(mu) = false;
  int32_t rc GUARDED_BY(mu) = kOCI_SUCCESS;

  void FreeHandles() {
    (void)lib->api.handle_free(server, kOCI_HTYPE_SERVER);
    (void)lib->api.handle_free(error, kOCI_HTYPE_ERROR);
  }
};

void Attach(const std::shared_ptr<Job>& job) {
  const std::string& t = job->target;
  const int32_t rc = job->lib->api.server_attach(
      job->server, job->error,
      t.empty() ? nullptr : reinterpret_cast<const unsigned char*>(t.data()),
      static_cast<int32_t>(t.size()), kOCI_DEFAULT);
  bool abandoned;
  {
    // Storing the result and reading `abandoned` share one lock. If the flag were read earlier,
    // the caller could give up in between and neither side would free the handles.
    base::MutexLock lock(&job->mu);
    job->done = true;
    job->rc = rc;
    abandoned = job->abandoned;
  }
  job->cv.SignalAll();
  if (!abandoned) return;
  // Nobody took the attachment: end it here.
  if (rc == kOCI_SUCCESS || rc == kOCI_SUCCESS_WITH_INFO) {
    (void)job->lib->api.server_detach(job->server, job->error, kOCI_DEFAULT);
  }
  job->FreeHandles();
}

}  // namespace

base::Result<Attachment> AttachWithin(const ClientLibrary* lib, const std::string& target,
                                      const base::Context& ctx, Clock::duration limit) {
  if (auto e = ctx.Err()) return *e;
  auto job = std::make_shared<Job>();
  job->lib = lib;
  job->target = target;
  const Api& api = lib->api;
  if (api.handle_alloc(lib->env, &job->error, kOCI_HTYPE_ERROR, 0, nullptr) != kOCI_SUCCESS) {
    return base::Error::New("oci8: cannot allocate an error handle");
  }
  if (api.handle_alloc(lib->env, &job->server, kOCI_HTYPE_SERVER, 0, nullptr) != kOCI_SUCCESS) {
    (void)api.handle_free(job->error, kOCI_HTYPE_ERROR);
    return base::Error::New("oci8: cannot allocate a server handle");
  }
  // The earlier end wins: with a limit of 60 s and a context deadline 5 s away, the wait lasts 5
  // s.
  Clock::time_point until = Clock::now() + limit;
  if (auto d = ctx.Deadline(); d && *d < until) until = *d;
  (void)RunWithin([job] { Attach(job); }, Clock::duration::zero());
  base::Context::Registration wake = ctx.OnCancel([job] {
    // Holding the mutex keeps the signal from falling between the waiter's check of the context
    // and its sleep, where it would be lost.
    base::MutexLock lock(&job->mu);
    job->cv.SignalAll();
  });
  int32_t rc;
  {
    base::MutexLock lock(&job->mu);
    while (!job->done && !ctx.Done() && Clock::now() < until) {
      (void)job->cv.WaitUntil(&job->mu, until);
    }
    // `done` is tested before the context, so an attach that finished just as the time ran out
    // still counts.
    if (!job->done) {
      job->abandoned = true;
      if (auto e = ctx.Err()) return *e;
      return base::Error::WrapAll("oci8: no answer from the database while attaching",
                                  {base::ErrDeadlineExceeded()});
    }
    rc = job->rc;
  }
  if (rc == kOCI_SUCCESS || rc == kOCI_SUCCESS_WITH_INFO) {
    return Attachment{job->server, job->error};
  }
  const OraError e = ReadError(api, job->error, rc);
  job->FreeHandles();
  return base::Error::New(e.text);
}

}  // namespace oci
