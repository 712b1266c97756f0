// GRPCServer: the plugin's gRPC server. Init builds it with health, reflection, broker,
// controller and stdio services and every plugin's own services; Serve hands each connection
// of a listener to it until Stop; Stop ends serving at once, without waiting for running
// calls (the Shutdown call that asks for it is one of them). Init and Serve run on the serving
// threads of the serve routine; Stop may run on any thread, also inside a call.
#ifndef PLUGINHOST_GRPC_SERVER_H_
#define PLUGINHOST_GRPC_SERVER_H_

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
#include "logging/logger.h"
#include "pluginhost/grpc_broker.h"
#include "pluginhost/grpc_muxer.h"
#include "pluginhost/listener.h"
#include "pluginhost/plugin_set.h"
#include "pluginhost/reflection_service.h"
#include "pluginhost/signal.h"
#include "pluginhost/transport_security.h"
#include "pluginhost/unique_fd.h"

namespace pluginhost {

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
  virtual void Serve(Listener* listener) = 0;
};

class GRPCServer : public ServerProtocol {
 public:
  GRPCServer();
  ~GRPCServer() override;

  base::Status Init() override;
  std::string Config() const override;
  void Serve(Listener* listener) override;
  // Stops at once: closes the listener, then shuts gRPC down on a thread of its own (calls in
  // progress are cancelled, none is waited for), then closes the broker.
  void Stop();

  // The broker, once Init has made it; null after Stop.
  std::shared_ptr<GRPCBroker> broker() const;

  // Filled in by the serve routine before Init.
  PluginSet plugins;
  GRPCServerFunc server;
  std::shared_ptr<TransportSecurity> tls;
  std::shared_ptr<Signal> done_ch;
  UniqueFd stdout_pipe;
  UniqueFd stderr_pipe;
  std::shared_ptr<logging::Logger> logger;
  std::shared_ptr<GRPCMuxer> muxer;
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
  Listener* listener_ = nullptr;
  bool stopped_ = false;
  bool stop_complete_ = false;
  std::condition_variable stop_done_;
};

}  // namespace pluginhost

#endif  // PLUGINHOST_GRPC_SERVER_H_
