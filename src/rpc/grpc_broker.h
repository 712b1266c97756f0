// GRPCBroker: extra gRPC connections between plugin and host beyond the main one, each named
// by a 32-bit service id. Without multiplexing, the accepting side makes a fresh unix socket
// and announces it on the broker stream, and the dialling side waits for that announcement
// (at most `timeout`) and connects. With multiplexing no sockets are made: a knock for the id
// and its acknowledgement say which id the next stream of the one connection belongs to. Run
// routes what the host sends; announcements nobody dials are dropped after `timeout`. All
// methods are thread-safe.
#ifndef RPC_GRPC_BROKER_H_
#define RPC_GRPC_BROKER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include "base/result.h"
#include "base/signal.h"
#include "internal/plugin/grpc_broker.pb.h"
#include "mux/grpc_muxer.h"
#include "net/listener.h"
#include "net/transport_security.h"
#include "net/unix_socket.h"
#include "rpc/grpc_broker_server.h"

namespace rpc {

// How long a dial waits for the host's announcement, and an announcement for its dial.
inline constexpr std::chrono::milliseconds kBrokerTimeout{5000};

// Rewrites addresses between the host's and the plugin's view (none in this program).
class AddrTranslator {
 public:
  virtual ~AddrTranslator() = default;
  virtual base::Result<std::pair<std::string, std::string>> HostToPlugin(
      const std::string& network, const std::string& address) = 0;
  virtual base::Result<std::pair<std::string, std::string>> PluginToHost(
      const std::string& network, const std::string& address) = 0;
};

// Options for the servers the plugin makes. Empty today: transport security is applied to the
// connections before gRPC sees them, so no server needs credentials of its own.
struct GRPCServerOptions {};

// Makes a started gRPC server with its services registered (and no listening port).
using NewGRPCServerFunc = std::function<std::unique_ptr<grpc::Server>(const GRPCServerOptions&)>;

// A rendezvous for one service id: room for exactly one message, and a done signal.
class GRPCBrokerPending {
 public:
  GRPCBrokerPending() : done(std::make_shared<base::Signal>()) {}
  // Stores `info` unless a message is already waiting (then `info` is dropped).
  void Offer(const plugin::ConnInfo& info);
  // The waiting message, waiting up to `timeout` for one.
  std::optional<plugin::ConnInfo> Take(std::chrono::milliseconds timeout);

  const std::shared_ptr<base::Signal> done;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<plugin::ConnInfo> message_;
};

class GRPCBroker {
 public:
  GRPCBroker(std::shared_ptr<Streamer> streamer, std::shared_ptr<net::TransportSecurity> tls,
             net::UnixSocketConfig unix_socket_config, std::shared_ptr<AddrTranslator> translator,
             std::shared_ptr<mux::GRPCMuxer> muxer,
             std::chrono::milliseconds timeout = kBrokerTimeout);
  ~GRPCBroker();

  // 1, 2, 3, ... (atomically).
  uint32_t NextId();
  // A listener on which the host's connections for `id` arrive; its address has been
  // announced to the host.
  base::Result<std::unique_ptr<net::Listener>> Accept(uint32_t id);
  // Accepts on `id` and serves a server from `newGRPCServer` until the broker closes or
  // accepting ends; failures are written to the plain line log.
  void AcceptAndServe(uint32_t id, const NewGRPCServerFunc& new_grpc_server);
  // A client channel to the host's listener for `id`, once the host has announced it.
  base::Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id);
  // Closes the endpoint and ends every AcceptAndServe. Always succeeds.
  base::Status Close();
  // The receive loop: routes announcements and knocks until the endpoint closes.
  void Run();
  // How many announcements wait for a dial (for diagnostics and tests).
  size_t PendingAnnouncements() const;

 private:
  struct Tables;

  // The multiplexed forms of Accept and Dial: knocks instead of announced sockets.
  base::Result<std::unique_ptr<net::Listener>> MuxAccept(uint32_t id);
  base::Result<std::shared_ptr<grpc::Channel>> MuxDial(uint32_t id);
  std::shared_ptr<GRPCBrokerPending> GetClientStream(uint32_t id);
  std::shared_ptr<GRPCBrokerPending> GetServerStream(uint32_t id);
  // Removes the client entry for `id` once it is finished or `timeout_` has passed.
  void TimeoutWait(uint32_t id, std::shared_ptr<GRPCBrokerPending> entry);

  std::atomic<uint32_t> next_id_{0};
  std::shared_ptr<Streamer> streamer_;
  std::shared_ptr<net::TransportSecurity> tls_;
  net::UnixSocketConfig unix_socket_cfg_;
  std::shared_ptr<AddrTranslator> addr_translator_;
  std::shared_ptr<mux::GRPCMuxer> muxer_;
  std::chrono::milliseconds timeout_;
  std::mutex dial_mutex_;
  base::Signal done_ch_;
  // Shared with the detached timeoutWait tasks, which may outlive a call but not the data.
  std::shared_ptr<Tables> tables_;
};

}  // namespace rpc

#endif  // RPC_GRPC_BROKER_H_
