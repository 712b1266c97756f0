/*
 * Answers Shutdown by stopping the server from inside that very call, which works because Stop
 * waits for no running call.
 */
#include "pluginhost/grpc_controller.h"

#include "pluginhost/grpc_server.h"

namespace pluginhost {

grpc::ServerUnaryReactor* GRPCControllerServer::Shutdown(grpc::CallbackServerContext* context,
                                                         const plugin::Empty*, plugin::Empty*) {
  server_->Stop();
  grpc::ServerUnaryReactor* reactor = context->DefaultReactor();
  reactor->Finish(grpc::Status::OK);
  return reactor;
}

}  // namespace pluginhost
