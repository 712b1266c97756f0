// The standard gRPC health service ("grpc.health.v1.Health"): the plugin answers SERVING for
// the whole server ("") and for "plugin", and these statuses never change. Thread-safe; calls
// run on gRPC's callback threads.
#ifndef RPC_HEALTH_SERVICE_H_
#define RPC_HEALTH_SERVICE_H_

#include "grpc/health/v1/health.grpc.pb.h"

namespace rpc {

class HealthService final : public grpc::health::v1::Health::CallbackService {
 public:
  // SERVING for "" and "plugin"; NOT_FOUND for any other name.
  grpc::ServerUnaryReactor* Check(grpc::CallbackServerContext* context,
                                  const grpc::health::v1::HealthCheckRequest* request,
                                  grpc::health::v1::HealthCheckResponse* response) override;
  // Sends the status once (SERVICE_UNKNOWN for unknown names) and then holds the stream open
  // until the client cancels it, since the status never changes.
  grpc::ServerWriteReactor<grpc::health::v1::HealthCheckResponse>* Watch(
      grpc::CallbackServerContext* context,
      const grpc::health::v1::HealthCheckRequest* request) override;
};

}  // namespace rpc

#endif  // RPC_HEALTH_SERVICE_H_
