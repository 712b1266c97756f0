#include "rpc/grpc_server.h"

#include <chrono>
#include <system_error>

#include "base/format.h"
#include "net/conn_handoff.h"
#include "net/unix_socket.h"
#include "rpc/grpc_broker_server.h"
#include "rpc/grpc_controller.h"
#include "rpc/grpc_stdio.h"
#include "rpc/health_service.h"
#include "rpc/reflection_service.h"

namespace rpc {

std::unique_ptr<grpc::ServerBuilder> DefaultServerBuilder(const GRPCServerOptions&) {
  return std::make_unique<grpc::ServerBuilder>();
}

GRPCServer::GRPCServer() = default;

GRPCServer::~GRPCServer() {
  Stop();
  // A Stop running on a call thread may still be starting the shutdown task.
  stop_finished_.WaitForNotification();
  std::thread shutdown;
  {
    base::MutexLock lock(&mu_);
    shutdown = std::move(shutdown_task_);
  }
  if (shutdown.joinable()) shutdown.join();
  if (broker_task_.joinable()) broker_task_.join();
}

std::shared_ptr<GRPCBroker> GRPCServer::BrokerForTesting() const {
  base::MutexLock lock(&mu_);
  return broker_;
}

base::Status GRPCServer::Init() {
  // Transport security, when on, secures each connection before gRPC sees it (see Serve), so
  // the server itself gets no options.
  GRPCServerOptions options;
  std::unique_ptr<grpc::ServerBuilder> server_builder = builder(options);

  health_ = std::make_unique<HealthService>();
  server_builder->RegisterService(health_.get());

  auto names = std::make_shared<ServiceNames>();
  reflection_v1alpha_ = std::make_unique<ReflectionV1Alpha>(names);
  reflection_v1_ = std::make_unique<ReflectionV1>(names);
  server_builder->RegisterService(reflection_v1alpha_.get());
  server_builder->RegisterService(reflection_v1_.get());
  server_builder->SetOption(ServiceListOption(names));

  broker_server_ = std::make_shared<GRPCBrokerServer>();
  server_builder->RegisterService(broker_server_.get());
  auto broker = std::make_shared<GRPCBroker>(broker_server_, tls, net::UnixSocketConfigFromEnv(),
                                             muxer, broker_timeout);
  {
    base::MutexLock lock(&mu_);
    broker_ = broker;
  }
  try {
    broker_task_ = std::thread([broker] { broker->Run(); });
  } catch (const std::system_error& e) {
    return base::Errorf("cannot start the broker: %s", e.what());
  }

  controller_ = std::make_unique<GRPCControllerServer>(this);
  server_builder->RegisterService(controller_.get());

  stdio_server_ = NewGRPCStdioServer(logger, std::move(stdout_pipe), std::move(stderr_pipe));
  server_builder->RegisterService(stdio_server_.get());

  for (const auto& [name, entry] : plugins) {
    GRPCPlugin* grpc_plugin = entry ? entry->AsGRPC() : nullptr;
    if (grpc_plugin == nullptr) return base::Errorf("%q is not a GRPC-compatible plugin", name);
    base::Status registered = grpc_plugin->RegisterServices(broker.get(), server_builder.get());
    if (!registered.ok()) {
      return base::Errorf("error registering %q: %s", name, registered.error().text());
    }
  }

  server_ = server_builder->BuildAndStart();
  if (!server_) return base::Error::New("failed to start the gRPC server");
  return base::OkStatus();
}

void GRPCServer::Serve(net::Listener* listener) {
  bool stopped;
  {
    base::MutexLock lock(&mu_);
    stopped = stopped_;
    if (!stopped) listener_ = listener;
  }
  if (!stopped && server_) {
    std::unique_ptr<net::ConnHandler> handler =
        std::make_unique<net::GRPCServerHandler>(server_.get());
    if (tls) handler = tls->Wrap(std::move(handler));
    base::Status served = net::ServeConnections(listener, handler.get());
    bool was_stopped;
    {
      base::MutexLock lock(&mu_);
      was_stopped = stopped_;
    }
    if (!served.ok() && !was_stopped) logger->Error("grpc server", {"error", served.error()});
  }
  if (done) done->Notify();
}

void GRPCServer::Stop() {
  net::Listener* listener;
  std::shared_ptr<GRPCBroker> broker;
  {
    base::MutexLock lock(&mu_);
    if (stopped_) return;
    stopped_ = true;
    listener = listener_;
    broker = std::move(broker_);
  }
  // Closing the listener ends Serve at once (and removes the socket file).
  if (listener != nullptr) (void)listener->Close();
  std::thread shutdown;
  if (server_) {
    // Shutdown waits for every running handler, Stop's caller possibly among them, so it runs
    // on a thread of its own; the immediate deadline cancels the calls in progress.
    grpc::Server* server = server_.get();
    try {
      shutdown = std::thread([server] { server->Shutdown(std::chrono::system_clock::now()); });
    } catch (const std::system_error&) {
      // Serving ends with the listener all the same, and with it the process.
    }
  }
  if (broker) (void)broker->Close();
  {
    base::MutexLock lock(&mu_);
    shutdown_task_ = std::move(shutdown);
  }
  stop_finished_.Notify();
}

}  // namespace rpc
