#include "rpc/health_service.h"

#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace rpc {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

bool IsServing(const std::string& service) { return service.empty() || service == "plugin"; }

// Writes one status, then waits for the client to go away. Finish is called exactly once,
// after the write has completed and the call has been cancelled (or the write failed). The
// completions may run on different threads; mu_ guards what they know of each other.
class WatchReactor final : public grpc::ServerWriteReactor<HealthCheckResponse> {
 public:
  explicit WatchReactor(const std::string& service) {
    response_.set_status(IsServing(service) ? HealthCheckResponse::SERVING
                                            : HealthCheckResponse::SERVICE_UNKNOWN);
    StartWrite(&response_);
  }

  void OnWriteDone(bool ok) override {
    bool finish;
    {
      base::MutexLock lock(&mu_);
      write_done_ = true;
      finish = (cancelled_ || !ok) && !finished_;
      finished_ = finished_ || finish;
    }
    if (finish) Finish(grpc::Status::OK);
  }

  void OnCancel() override {
    bool finish;
    {
      base::MutexLock lock(&mu_);
      cancelled_ = true;
      finish = write_done_ && !finished_;
      finished_ = finished_ || finish;
    }
    if (finish) Finish(grpc::Status::OK);
  }

  void OnDone() override { delete this; }

 private:
  HealthCheckResponse response_;
  base::Mutex mu_;
  bool write_done_ GUARDED_BY(mu_) = false;
  bool cancelled_ GUARDED_BY(mu_) = false;
  bool finished_ GUARDED_BY(mu_) = false;
};

}  // namespace

grpc::ServerUnaryReactor* HealthService::Check(grpc::CallbackServerContext* context,
                                               const HealthCheckRequest* request,
                                               HealthCheckResponse* response) {
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  if (IsServing(request->service())) {
    response->set_status(HealthCheckResponse::SERVING);
    reactor->Finish(grpc::Status::OK);
  } else {
    reactor->Finish(grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service"));
  }
  return reactor;
}

grpc::ServerWriteReactor<HealthCheckResponse>* HealthService::Watch(
    grpc::CallbackServerContext* context, const HealthCheckRequest* request) {
  return new WatchReactor(request->service());
}

}  // namespace rpc
