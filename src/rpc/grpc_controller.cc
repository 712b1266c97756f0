/*
 * Handles the host's Shutdown call: Stop runs inline, which works because it leaves waiting for
 * running calls to another thread, and the reactor then finishes with OK.
 */
#include "rpc/grpc_controller.h"

#include "rpc/grpc_server.h"

namespace rpc {

grpc::ServerUnaryReactor* GRPCControllerServer::Shutdown(grpc::CallbackServerContext* context,
                                                         const plugin::Empty*, plugin::Empty*) {
  server_->Stop();
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(grpc::Status::OK);
  return reactor;
}

}  // namespace rpc
