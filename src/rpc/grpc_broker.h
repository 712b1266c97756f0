// GRPCBroker: extra gRPC connections between plugin and host beyond the main one, each named
// by a 32-bit service id. Without multiplexing, the accepting side makes a fresh unix socket
// and announces it on the broker stream, and the dialling side waits for that announcement
// (at most `timeout`) and connects. With multiplexing no sockets are made: a knock for the id
// and its acknowledgement say which id the next stream of the one connection belongs to. Run
// routes what the host sends; announcements nobody dials are dropped after `timeout`, by one
// timer thread for all of them. All methods are thread-safe.
#ifndef RPC_GRPC_BROKER_H_
#define RPC_GRPC_BROKER_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "internal/plugin/grpc_broker.pb.h"
#include "io/timer_queue.h"
#include "mux/grpc_muxer.h"
#include "net/listener.h"
#include "net/transport_security.h"
#include "net/unix_socket.h"
#include "rpc/grpc_broker_server.h"

namespace rpc {

// How long a dial waits for the host's announcement, and an announcement for its dial.
inline constexpr std::chrono::milliseconds kBrokerTimeout{5000};

// Options for the servers the plugin makes. Empty today: transport security is applied to the
// connections before gRPC sees them, so no server needs credentials of its own.
struct GRPCServerOptions {};

// Makes a started gRPC server with its services registered (and no listening port).
using NewGRPCServerFunc = std::function<std::unique_ptr<grpc::Server>(const GRPCServerOptions&)>;

// The rendezvous for one service id on one side: room for exactly one message, and a done
// notification that ends the id's waiting (knock listening, the expiry of an announcement).
// Thread-safe; mu_ guards the message.
class BrokerEntry {
 public:
  BrokerEntry() : done(std::make_shared<base::Notification>()) {}
  // Stores `info` unless a message is already waiting (then `info` is dropped).
  void Offer(const plugin::ConnInfo& info) EXCLUDES(mu_);
  // The waiting message, waiting up to `timeout` for one.
  std::optional<plugin::ConnInfo> Take(std::chrono::milliseconds timeout) EXCLUDES(mu_);

  const std::shared_ptr<base::Notification> done;

 private:
  base::Mutex mu_;
  base::CondVar cv_;
  std::optional<plugin::ConnInfo> message_ GUARDED_BY(mu_);
};

class GRPCBroker {
 public:
  GRPCBroker(std::shared_ptr<Streamer> streamer, std::shared_ptr<net::TransportSecurity> tls,
             net::UnixSocketConfig unix_socket_config, std::shared_ptr<mux::GRPCMuxer> muxer,
             std::chrono::milliseconds timeout = kBrokerTimeout);
  ~GRPCBroker();

  // 1, 2, 3, ... (atomically). Nothing in the plugin calls it.
  uint32_t NextId();
  // A listener on which the host's connections for `id` arrive; its address has been
  // announced to the host. Nothing in the plugin calls it but AcceptAndServe.
  base::Result<std::unique_ptr<net::Listener>> Accept(uint32_t id);
  // Accepts on `id` and serves a server from `new_grpc_server` until the broker closes or
  // accepting ends; failures are written to the plain line log. Nothing in the plugin calls
  // it.
  void AcceptAndServe(uint32_t id, const NewGRPCServerFunc& new_grpc_server);
  // A client channel to the host's listener for `id`, once the host has announced it.
  // Nothing in the plugin calls it.
  base::Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id) EXCLUDES(dial_mu_);
  // Closes the endpoint and ends every AcceptAndServe. Always succeeds.
  base::Status Close();
  // The receive loop: routes announcements and knocks until the endpoint closes.
  void Run();
  // How many announcements wait for a dial.
  size_t PendingAnnouncementsForTesting() const;

 private:
  struct Tables;

  // The multiplexed forms of Accept and Dial: knocks instead of announced sockets.
  base::Result<std::unique_ptr<net::Listener>> MuxAccept(uint32_t id);
  base::Result<std::shared_ptr<grpc::Channel>> MuxDial(uint32_t id) EXCLUDES(dial_mu_);
  // The entry of `id` that dials, or that accepts, made on first use.
  std::shared_ptr<BrokerEntry> DialEntry(uint32_t id);
  std::shared_ptr<BrokerEntry> AcceptEntry(uint32_t id);
  // Removes the dialling entry for `id` once `timeout_` has passed (one expiry per entry).
  void ExpireDialEntry(uint32_t id, const std::shared_ptr<BrokerEntry>& entry);
  // Removes the dialling entry for `id` now, if it is still `entry`: its message was taken.
  void ForgetDialEntry(uint32_t id, const std::shared_ptr<BrokerEntry>& entry);

  std::atomic<uint32_t> next_id_{0};
  const std::shared_ptr<Streamer> streamer_;
  const std::shared_ptr<net::TransportSecurity> tls_;
  const net::UnixSocketConfig unix_socket_config_;
  const std::shared_ptr<mux::GRPCMuxer> muxer_;
  const std::chrono::milliseconds timeout_;
  // Held across a knock and the stream after it; it guards no data, it keeps the pairs whole.
  base::Mutex dial_mu_;
  base::Notification closed_;
  // Shared with the expiry callbacks and the knock listeners, which may outlive a call.
  const std::shared_ptr<Tables> tables_;
  // The announcements' expiries; null when the process had no thread for it (announcements
  // nobody dials then wait until one does).
  std::unique_ptr<io::TimerQueue> expiries_;
};

}  // namespace rpc

#endif  // RPC_GRPC_BROKER_H_
