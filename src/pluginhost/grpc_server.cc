/*
 * Builds the gRPC server from the built-in services and those of the plugins, feeds it
 * connections, and takes it down from whichever thread asks. Init comes before Serve, which
 * without a built server goes straight to the done signal. Stop, Serve and the destructor meet
 * through the state under mu_: Stop sets one flag on entry and another when its work is over, and
 * the destructor joins the threads only after the second.
 */
#include "pluginhost/grpc_server.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "pluginhost/conn_handoff.h"
#include "pluginhost/grpc_broker_server.h"
#include "pluginhost/grpc_controller.h"
#include "pluginhost/grpc_stdio.h"
#include "pluginhost/health_service.h"
#include "pluginhost/reflection_service.h"
#include "pluginhost/unix_socket.h"

namespace pluginhost {

std::unique_ptr<grpc::ServerBuilder> DefaultGRPCServer(const GRPCServerOptions&) {
  return std::make_unique<grpc::ServerBuilder>();
}

GRPCServer::GRPCServer() : Server(DefaultGRPCServer) {}

GRPCServer::~GRPCServer() {
  Stop();
  std::thread shutdown;
  {
    // A Stop running on a call thread may still be starting the shutdown task.
    std::unique_lock<std::mutex> lock(mu_);
    // Stop returns early when another caller got there first, so only this flag shows that
    // shutdownTask_ has been stored; without the wait the thread could be missed and never joined.
    stop_done_.wait(lock, [&] { return stopComplete_; });
    shutdown = std::move(shutdownTask_);
  }
  if (shutdown.joinable()) shutdown.join();
  if (brokerTask_.joinable()) brokerTask_.join();
}

std::shared_ptr<GRPCBroker> GRPCServer::broker() const {
  std::lock_guard<std::mutex> lock(mu_);
  return broker_;
}

base::Status GRPCServer::Init() {
  // Transport security, when on, secures each connection before gRPC sees it (see Serve), so
  // the server itself gets no options.
  GRPCServerOptions options;
  std::unique_ptr<grpc::ServerBuilder> builder = Server(options);

  health_ = std::make_unique<HealthService>();
  builder->RegisterService(health_.get());

  // Shared by both reflection services and the option, which fills it when the server starts.
  auto names = std::make_shared<ServiceNames>();
  reflectionV1Alpha_ = std::make_unique<ReflectionV1Alpha>(names);
  reflectionV1_ = std::make_unique<ReflectionV1>(names);
  builder->RegisterService(reflectionV1Alpha_.get());
  builder->RegisterService(reflectionV1_.get());
  builder->SetOption(ServiceListOption(names));

  brokerServer_ = std::make_shared<GRPCBrokerServer>();
  builder->RegisterService(brokerServer_.get());
  auto broker = std::make_shared<GRPCBroker>(brokerServer_, TLS, unixSocketConfigFromEnv(), nullptr,
                                             muxer, brokerTimeout);
  {
    std::lock_guard<std::mutex> lock(mu_);
    broker_ = broker;
  }
  // The thread holds its own reference, so the broker outlives Run even after Stop has let go of
  // broker_.
  brokerTask_ = std::thread([broker] { broker->Run(); });

  controller_ = std::make_unique<GRPCControllerServer>(this);
  builder->RegisterService(controller_.get());

  stdioServer_ = newGRPCStdioServer(logger, std::move(Stdout), std::move(Stderr));
  builder->RegisterService(stdioServer_.get());

  for (const auto& [name, entry] : Plugins) {
    GRPCPlugin* grpc_plugin = entry ? entry->AsGRPC() : nullptr;
    // A null entry and a plugin without a gRPC side end alike: Init fails at the first one and no
    // server is built.
    if (grpc_plugin == nullptr) return base::Errorf("%q is not a GRPC-compatible plugin", name);
    base::Status registered = grpc_plugin->GRPCServer(broker.get(), builder.get());
    if (!registered.ok()) {
      return base::Errorf("error registering %q: %s", name, registered.error().text());
    }
  }

  server_ = builder->BuildAndStart();
  if (!server_) return base::Error::New("failed to start the gRPC server");
  return base::OkStatus();
}

std::string GRPCServer::Config() const {
  // The ordered type keeps insertion order, so empty addresses give
  // {"stdout_addr":"","stderr_addr":""} and a newline.
  nlohmann::ordered_json j;
  j["stdout_addr"] = config_.StdoutAddr;
  j["stderr_addr"] = config_.StderrAddr;
  return j.dump() + "\n";
}

void GRPCServer::Serve(Listener* listener) {
  bool stopped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped = stopped_;
    // Checked and stored under one lock: a Stop either came earlier and serving is skipped, or
    // comes later and finds the listener to close.
    if (!stopped) listener_ = listener;
  }
  if (!stopped && server_) {
    std::unique_ptr<ConnHandler> handler = std::make_unique<GRPCServerHandler>(server_.get());
    if (TLS) handler = TLS->Wrap(std::move(handler));
    base::Status served = ServeConnections(listener, handler.get());
    bool was_stopped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      was_stopped = stopped_;
    }
    // An error after Stop is the expected result of closing the listener, so it is not logged.
    if (!served.ok() && !was_stopped) logger->Error("grpc server", {"error", served.error()});
  }
  // Fires on the paths that never served too, so that a waiter is released.
  if (DoneCh) DoneCh->Fire();
}

void GRPCServer::Stop() {
  Listener* listener;
  std::shared_ptr<GRPCBroker> broker;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    listener = listener_;
    // Moving the pointer out makes broker() return null from here on, and lets Close run without
    // mu_ held.
    broker = std::move(broker_);
  }
  // Closing the listener ends Serve at once (and removes the socket file).
  if (listener != nullptr) (void)listener->Close();
  std::thread shutdown;
  if (server_) {
    // Shutdown waits for every running handler, Stop's caller possibly among them, so it runs
    // on a thread of its own; the immediate deadline cancels the calls in progress.
    grpc::Server* server = server_.get();
    // The raw pointer stays valid because the destructor joins this thread before server_ is
    // destroyed.
    shutdown = std::thread([server] { server->Shutdown(std::chrono::system_clock::now()); });
  }
  if (broker) (void)broker->Close();
  std::lock_guard<std::mutex> lock(mu_);
  shutdownTask_ = std::move(shutdown);
  stopComplete_ = true;
  // Notifying with mu_ held keeps the destructor from leaving its wait and destroying stop_done_
  // during this call.
  stop_done_.notify_all();
}

}  // namespace pluginhost
