// HostClient: the host's side of the core services on a plugin's main connection: health,
// stdio, controller and reflection. Further clients (the database service) are built on
// channel(). Thread-safe, like the gRPC stubs under it.
#ifndef TOOLS_HOST_EMULATOR_HOST_CLIENT_H_
#define TOOLS_HOST_EMULATOR_HOST_CLIENT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "base/result.h"
#include "internal/plugin/grpc_stdio.pb.h"

namespace host_emulator {

// Per-call time limit of the client's calls.
inline constexpr std::chrono::seconds kCallTimeout{10};

class HostClient {
 public:
  // A client for `target` ("unix:/path"); the connection is made on first use.
  explicit HostClient(const std::string& target);
  // The same over TLS with `credentials` and the channel arguments they need.
  HostClient(const std::string& target,
             const std::shared_ptr<grpc::ChannelCredentials>& credentials,
             const grpc::ChannelArguments& args);
  // A client over a channel made from a connected descriptor (a stream of a multiplexed
  // connection): such a channel is connected from the start and never redials.
  explicit HostClient(std::shared_ptr<grpc::Channel> connected)
      : channel_(std::move(connected)), from_descriptor_(true) {}

  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }

  // Waits until the channel is connected; an error after `timeout`.
  base::Status WaitConnected(std::chrono::milliseconds timeout);
  // The serving status name ("SERVING", ...) of `service`, or the call's error.
  base::Result<std::string> HealthCheck(const std::string& service);
  // The first status that Watch sends for `service`.
  base::Result<std::string> HealthWatchFirst(const std::string& service);
  // Asks the plugin to stop. The reply may never come: the plugin closes its connections
  // first, so a connection error also counts as success.
  base::Status Shutdown();
  // The service names that reflection lists, over "v1" or "v1alpha".
  base::Result<std::vector<std::string>> ListServices(bool v1alpha);
  // The names of the files that reflection returns for `symbol` (the file first).
  base::Result<std::vector<std::string>> FilesContainingSymbol(const std::string& symbol,
                                                               bool v1alpha);

 private:
  std::shared_ptr<grpc::Channel> channel_;
  // gRPC tracks no connectivity state on such channels; asking for it aborts.
  bool from_descriptor_ = false;
};

// An open StreamStdio call; each message goes to `on_data` on a thread of the stream's own.
class StdioStream {
 public:
  using Handler = std::function<void(const plugin::StdioData&)>;
  StdioStream(const std::shared_ptr<grpc::Channel>& channel, Handler on_data);
  // Cancels the call and waits for its end.
  ~StdioStream();

  // Cancels the call.
  void Cancel();
  // Waits for the call's end and returns its status.
  grpc::Status Finish();

 private:
  grpc::ClientContext context_;
  std::thread reader_;
  grpc::Status status_;
};

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_HOST_CLIENT_H_
