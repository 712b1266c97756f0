// GRPCServerMuxer: gRPC over the one connection the host opens to the plugin's socket. A set-up
// thread accepts exactly that connection and runs a multiplexer session over it in the server
// role; every stream the host opens goes to the main gRPC server, except the one that follows
// an acknowledged broker knock, which goes to that id's listener. Streams towards the host
// serve the plugin's own broker dials. All methods are thread-safe: mu_ guards the session and
// its set-up, the pending knock and the closed state; slots_mu_ guards the table of brokered
// listeners.
#ifndef MUX_GRPC_SERVER_MUXER_H_
#define MUX_GRPC_SERVER_MUXER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "base/notification.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "logging/logger.h"
#include "mux/grpc_muxer.h"
#include "mux/stream_bridges.h"
#include "net/listener.h"
#include "yamux/config.h"
#include "yamux/session.h"

namespace mux {

// How long the host has to connect before operations that need the session give up.
inline constexpr std::chrono::milliseconds kMuxSessionTimeout{5000};

class GRPCServerMuxer final : public mux::ServerMuxer {
 public:
  struct Options {
    std::chrono::milliseconds session_timeout = kMuxSessionTimeout;
  };

  // Starts the set-up thread, which accepts one connection from `listener` (borrowed: it must
  // stay open until that accept has returned, and the caller closes it).
  static std::shared_ptr<GRPCServerMuxer> New(std::shared_ptr<logging::Logger> logger,
                                              net::Listener* listener, Options options);
  // Closes the session and waits for every thread; the listener must have been closed or
  // have given the set-up its connection by then.
  ~GRPCServerMuxer() override;

  // The main gRPC server's next stream, as a connected descriptor. Streams after a knock are
  // handed to that id's listener instead. net::ErrListenerClosed() after Close.
  base::Result<base::UniqueFd> Accept() override EXCLUDES(mu_, slots_mu_);
  // Closes the session and with it every stream; Accept and the brokered listeners end. A
  // second Close reports net::ErrListenerClosed() and does nothing.
  base::Status Close() override EXCLUDES(mu_, slots_mu_);
  // The socket's network and path, so the handshake line names the socket.
  std::string Network() const override { return network_; }
  std::string Address() const override { return address_; }

  // Routes the next incoming stream to the listener of `id`; waits while another knock is
  // still waiting for its stream. Always succeeds.
  base::Status AcceptKnock(uint32_t id) override EXCLUDES(mu_);
  // A new stream towards the host, as a connected descriptor.
  base::Result<base::UniqueFd> Dial() override EXCLUDES(mu_);
  bool Enabled() const override { return true; }
  // The listener for the streams of `id` (it replaces an earlier one); its Accept fails with
  // end of input once `done` is notified or it is closed.
  base::Result<ListenerPtr> Listener(uint32_t id, std::shared_ptr<base::Notification> done) override
      EXCLUDES(mu_, slots_mu_);

 private:
  class AcceptSlot;
  class BrokerIdListener;

  GRPCServerMuxer(std::shared_ptr<logging::Logger> logger, net::Listener* listener,
                  Options options);
  // The set-up thread: accepts the one connection and starts the session over it.
  void AcceptSession(net::Listener* listener) EXCLUDES(mu_);
  base::Result<std::shared_ptr<yamux::Session>> StartSession(net::Listener* listener);
  // Waits for the set-up: the session once set up; the set-up error for its first taker;
  // time-out texts otherwise.
  base::Result<std::shared_ptr<yamux::Session>> WaitForSession() EXCLUDES(mu_);
  logging::Value AddrValue() const;
  // Logs a stream that could not be bridged (the bridge has reset it).
  void RefuseStream(uint32_t stream_id, const base::Error& err);
  bool IsClosed() EXCLUDES(mu_);

  const std::shared_ptr<logging::Logger> logger_;
  const std::string network_;
  const std::string address_;
  const Options options_;

  base::Mutex mu_;
  base::CondVar cv_;
  bool setup_done_ GUARDED_BY(mu_) = false;               // the set-up thread has finished
  std::optional<base::Error> setup_err_ GUARDED_BY(mu_);  // for the first WaitForSession
  std::shared_ptr<yamux::Session> sess_ GUARDED_BY(mu_);
  std::optional<uint32_t> knock_ GUARDED_BY(mu_);  // the id the next stream belongs to
  bool closed_ GUARDED_BY(mu_) = false;

  base::Mutex slots_mu_;
  std::map<uint32_t, std::shared_ptr<AcceptSlot>> slots_ GUARDED_BY(slots_mu_);

  // Destroyed before the session, so its threads end while the session can still wake them.
  StreamBridges bridges_;

  std::thread setup_;
};

// NewGRPCServerMuxer: the muxer of the serve routine, with the standard time-out.
std::shared_ptr<ServerMuxer> NewGRPCServerMuxer(const std::shared_ptr<logging::Logger>& logger,
                                                net::Listener* listener);

}  // namespace mux

#endif  // MUX_GRPC_SERVER_MUXER_H_
