// GRPCServer: the plugin's gRPC server. Init builds it with health, reflection, broker,
// controller and stdio services and every plugin's own services; Serve hands each connection
// of a listener to it until Stop; Stop ends serving at once, without waiting for running
// calls (the Shutdown call that asks for it is one of them). Init and Serve run on the serving
// threads of the serve routine; Stop may run on any thread, also inside a call.
#ifndef RPC_GRPC_SERVER_H_
#define RPC_GRPC_SERVER_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "base/result.h"
#include "base/signal.h"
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
using GRPCServerFunc =
    std::function<std::unique_ptr<grpc::ServerBuilder>(const GRPCServerOptions&)>;

// The framework's server builder with the given options (there are none to apply today).
std::unique_ptr<grpc::ServerBuilder> DefaultGRPCServer(const GRPCServerOptions& options);

// GRPCServerConfig: the addresses of the standard streams; left empty.
struct GRPCServerConfig {
  std::string stdout_addr;
  std::string stderr_addr;
};

// How the serve routine drives a server.
class ServerProtocol {
 public:
  virtual ~ServerProtocol() = default;
  // Builds the server; an error means it cannot serve.
  virtual base::Status Init() = 0;
  // The server's configuration as a JSON line.
  virtual std::string Config() const = 0;
  // Serves `listener` until the server stops, then fires the done signal.
  virtual void Serve(net::Listener* listener) = 0;
};

class GRPCServer : public ServerProtocol {
 public:
  GRPCServer();
  ~GRPCServer() override;

  base::Status Init() override;
  std::string Config() const override;
  void Serve(net::Listener* listener) override;
  // Stops at once: closes the listener, then shuts gRPC down on a thread of its own (calls in
  // progress are cancelled, none is waited for), then closes the broker.
  void Stop();

  // The broker, once Init has made it; null after Stop.
  std::shared_ptr<GRPCBroker> broker() const;

  // Filled in by the serve routine before Init.
  PluginSet plugins;
  GRPCServerFunc server;
  std::shared_ptr<net::TransportSecurity> tls;
  std::shared_ptr<base::Signal> done_ch;
  base::UniqueFd stdout_pipe;
  base::UniqueFd stderr_pipe;
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<mux::GRPCMuxer> muxer;
  // How long broker dials and announcements wait; tests shorten it.
  std::chrono::milliseconds broker_timeout = kBrokerTimeout;

 private:
  GRPCServerConfig config_;
  // Services outlive the server that serves them: they are destroyed after it.
  std::unique_ptr<HealthService> health_;
  std::unique_ptr<ReflectionV1Alpha> reflection_v1alpha_;
  std::unique_ptr<ReflectionV1> reflection_v1_;
  std::shared_ptr<GRPCBrokerServer> broker_server_;
  std::unique_ptr<GRPCControllerServer> controller_;
  std::unique_ptr<GRPCStdioServer> stdio_server_;
  std::unique_ptr<grpc::Server> server_;

  mutable std::mutex mu_;
  std::shared_ptr<GRPCBroker> broker_;
  std::thread broker_task_;
  std::thread shutdown_task_;
  net::Listener* listener_ = nullptr;
  bool stopped_ = false;
  bool stop_complete_ = false;
  std::condition_variable stop_done_;
};

}  // namespace rpc

#endif  // RPC_GRPC_SERVER_H_
