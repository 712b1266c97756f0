#include "rpc/health_service.h"

#include <mutex>

namespace rpc {
namespace {

using grpc::health::v1::HealthCheckRequest;
using grpc::health::v1::HealthCheckResponse;

bool IsServing(const std::string& service) { return service.empty() || service == "plugin"; }

// Writes one status, then waits for the client to go away. Finish is called exactly once,
// after the write has completed and the call has been cancelled (or the write failed).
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
      std::lock_guard<std::mutex> lock(mu_);
      write_done_ = true;
      finish = (cancelled_ || !ok) && !finished_;
      finished_ = finished_ || finish;
    }
    if (finish) Finish(grpc::Status::OK);
  }

  void OnCancel() override {
    bool finish;
    {
      std::lock_guard<std::mutex> lock(mu_);
      cancelled_ = true;
      finish = write_done_ && !finished_;
      finished_ = finished_ || finish;
    }
    if (finish) Finish(grpc::Status::OK);
  }

  void OnDone() override { delete this; }

 private:
  HealthCheckResponse response_;
  std::mutex mu_;
  bool write_done_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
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
