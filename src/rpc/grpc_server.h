// GRPCServer: the plugin's gRPC server. Init builds it with health, reflection, broker,
// controller and stdio services and every plugin's own services; Serve hands each connection
// of a listener to it until Stop; Stop ends serving at once, without waiting for running
// calls (the Shutdown call that asks for it is one of them). Init and Serve run on the serving
// threads of the serve routine; Stop may run on any thread, also inside a call. mu_ guards
// what Stop hands over between threads: the broker, the listener being served, the stopped
// state and the shutdown task.
#ifndef RPC_GRPC_SERVER_H_
#define RPC_GRPC_SERVER_H_

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "logging/logger.h"
#include "mux/grpc_muxer.h"
#include "net/listener.h"
#include "net/transport_security.h"
#include "rpc/grpc_broker.h"
#include "rpc/plugin_set.h"
#include "rpc/reflection_service.h"

namespace rpc {

class GRPCStdioServer;
class GRPCBrokerServer;
class GRPCControllerServer;
class HealthService;

// Makes the builder of a gRPC server with exactly the given options.
using ServerBuilderFunc =
    std::function<std::unique_ptr<grpc::ServerBuilder>(const GRPCServerOptions&)>;

// A plain server builder with the given options (there are none to apply today).
std::unique_ptr<grpc::ServerBuilder> DefaultServerBuilder(const GRPCServerOptions& options);

class GRPCServer {
 public:
  GRPCServer();
  ~GRPCServer() EXCLUDES(mu_);

  // Builds the server; an error means it cannot serve.
  base::Status Init() EXCLUDES(mu_);
  // Serves `listener` until the server stops, then notifies `done`.
  void Serve(net::Listener* listener) EXCLUDES(mu_);
  // Stops at once: closes the listener, then shuts gRPC down on a thread of its own (calls in
  // progress are cancelled, none is waited for), then closes the broker.
  void Stop() EXCLUDES(mu_);

  // The broker, once Init has made it; null after Stop.
  std::shared_ptr<GRPCBroker> BrokerForTesting() const EXCLUDES(mu_);

  // Filled in by the serve routine before Init.
  PluginSet plugins;
  ServerBuilderFunc builder = DefaultServerBuilder;
  std::shared_ptr<net::TransportSecurity> tls;
  // Notified once serving has ended.
  std::shared_ptr<base::Notification> done;
  base::UniqueFd stdout_pipe;
  base::UniqueFd stderr_pipe;
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<mux::GRPCMuxer> muxer;
  // How long broker dials and announcements wait; tests shorten it.
  std::chrono::milliseconds broker_timeout = kBrokerTimeout;

 private:
  // Services outlive the server that serves them: they are destroyed after it. Made by Init,
  // before any other thread uses them.
  std::unique_ptr<HealthService> health_;
  std::unique_ptr<ReflectionV1Alpha> reflection_v1alpha_;
  std::unique_ptr<ReflectionV1> reflection_v1_;
  std::shared_ptr<GRPCBrokerServer> broker_server_;
  std::unique_ptr<GRPCControllerServer> controller_;
  std::unique_ptr<GRPCStdioServer> stdio_server_;
  std::unique_ptr<grpc::Server> server_;
  std::thread broker_task_;  // started by Init, joined by the destructor

  mutable base::Mutex mu_;
  std::shared_ptr<GRPCBroker> broker_ GUARDED_BY(mu_);
  std::thread shutdown_task_ GUARDED_BY(mu_);
  net::Listener* listener_ GUARDED_BY(mu_) = nullptr;
  bool stopped_ GUARDED_BY(mu_) = false;
  // Notified once the first Stop has handed over its shutdown task.
  base::Notification stop_finished_;
};

}  // namespace rpc

#endif  // RPC_GRPC_SERVER_H_
