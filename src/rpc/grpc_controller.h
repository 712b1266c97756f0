// The controller service ("plugin.GRPCController"): the host's Shutdown call stops the server.
// Thread-safe; the server must outlive the service.
#ifndef RPC_GRPC_CONTROLLER_H_
#define RPC_GRPC_CONTROLLER_H_

#include "internal/plugin/grpc_controller.grpc.pb.h"

namespace rpc {

class GRPCServer;

class GRPCControllerServer final : public plugin::GRPCController::CallbackService {
 public:
  explicit GRPCControllerServer(GRPCServer* server) : server_(server) {}

  // Stops the server and answers the empty reply (which may never reach the host, since
  // stopping closes the connections first).
  grpc::ServerUnaryReactor* Shutdown(grpc::CallbackServerContext* context,
                                     const plugin::Empty* request,
                                     plugin::Empty* response) override;

 private:
  GRPCServer* server_;
};

}  // namespace rpc

#endif  // RPC_GRPC_CONTROLLER_H_
