// The host's side of multiplexed gRPC: one connection to the plugin's socket carrying a
// client-role session, gRPC channels over new streams (with TLS inside each stream when the
// plugin runs mutual TLS), and broker knocks on the main connection's broker stream.
// MuxClient and BrokerClient are thread-safe; knocks are sent one at a time.
#ifndef TOOLS_HOST_EMULATOR_MUX_CLIENT_H_
#define TOOLS_HOST_EMULATOR_MUX_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "internal/plugin/grpc_broker.grpc.pb.h"
#include "mux/stream_bridges.h"
#include "tls/bridge.h"
#include "tls/config.h"
#include "yamux/session.h"

namespace host_emulator {

// How long a knock waits for the plugin's acknowledgement, and a TLS handshake for its peer.
inline constexpr std::chrono::seconds kMuxWait{10};

// The host's end of the "plugin.GRPCBroker" stream, opened on the main channel. A reader
// thread keeps what the plugin sends until Recv takes it.
class BrokerClient {
 public:
  explicit BrokerClient(const std::shared_ptr<grpc::Channel>& main);
  // Cancels the stream and waits for its end.
  ~BrokerClient();

  base::Status Send(const plugin::ConnInfo& info) EXCLUDES(write_mu_);
  // The next message from the plugin; an error once the stream has ended or after `timeout`.
  base::Result<plugin::ConnInfo> Recv(std::chrono::milliseconds timeout = kMuxWait) EXCLUDES(mu_);
  // Asks the plugin to get ready for a stream for `id` and waits for its acknowledgement; the
  // acknowledgement's error text comes back as an error.
  base::Status Knock(uint32_t id);

 private:
  std::unique_ptr<plugin::GRPCBroker::Stub> stub_;
  grpc::ClientContext context_;
  // Read by the reader thread alone; written under write_mu_, one message at a time.
  std::unique_ptr<grpc::ClientReaderWriter<plugin::ConnInfo, plugin::ConnInfo>> stream_;
  base::Mutex write_mu_;
  base::Mutex mu_;
  base::CondVar cv_;  // signalled when a message arrives or the stream ends
  std::deque<plugin::ConnInfo> received_ GUARDED_BY(mu_);
  bool ended_ GUARDED_BY(mu_) = false;
  std::thread reader_;
};

class MuxClient {
 public:
  struct Options {
    // TLS inside every stream (the host's key pair; the plugin's certificate as the only
    // root); null for plaintext streams.
    std::shared_ptr<const tls::Config> tls;
  };

  // Connects to the plugin's socket and starts the session. With TLS, the process ignores
  // SIGPIPE from then on (the TLS bridge needs that).
  static base::Result<std::unique_ptr<MuxClient>> Connect(const std::string& socket_path,
                                                          Options options);
  // Closes the session, ending every stream.
  ~MuxClient();

  // A new stream as a connected descriptor (TLS already negotiated when on).
  base::Result<base::UniqueFd> OpenConn() EXCLUDES(dial_mu_);
  // A gRPC channel over a new stream; it never reconnects.
  base::Result<std::shared_ptr<grpc::Channel>> NewChannel();
  // Knocks for `id` on `broker`, then opens the stream that the plugin routes to that id's
  // listener. Knock and stream are one unit: concurrent calls take turns.
  base::Result<std::shared_ptr<grpc::Channel>> DialBroker(BrokerClient& broker, uint32_t id)
      EXCLUDES(dial_mu_);
  // The next stream the plugin opened, as a plaintext descriptor.
  base::Result<base::UniqueFd> AcceptConn();

  yamux::Session& session() { return *session_; }

 private:
  MuxClient() = default;
  // The stream as a descriptor, through TLS when on.
  base::Result<base::UniqueFd> Secure(std::shared_ptr<yamux::Stream> stream);
  base::Result<std::shared_ptr<grpc::Channel>> ChannelFrom(base::UniqueFd conn);

  std::shared_ptr<yamux::Session> session_;
  std::unique_ptr<tls::Bridge> tls_;
  std::unique_ptr<mux::StreamBridges> bridges_;
  // Held while a stream is opened (with its knock, for a broker stream), so that streams open in
  // the order their knocks went out.
  base::Mutex dial_mu_;
};

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_MUX_CLIENT_H_
