#include "rpc/grpc_broker.h"

#include <climits>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/create_channel_posix.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "base/format.h"
#include "logging/std_log.h"
#include "net/conn_handoff.h"
#include "rpc/grpc_broker_mux.h"

namespace rpc {

struct GRPCBroker::Tables {
  std::mutex mu;
  std::map<uint32_t, std::shared_ptr<GRPCBrokerPending>> client_streams;
  std::map<uint32_t, std::shared_ptr<GRPCBrokerPending>> server_streams;
  // The stop signals of running AcceptAndServe calls; Close fires them.
  std::set<std::shared_ptr<base::Signal>> serving;
  bool closed = false;
};

namespace {

// Message size limits of every channel the broker makes: as large as gRPC allows.
grpc::ChannelArguments BrokerChannelArgs() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(INT_MAX);
  args.SetMaxSendMessageSize(INT_MAX);
  return args;
}

}  // namespace

void GRPCBrokerPending::Offer(const plugin::ConnInfo& info) {
  std::lock_guard<std::mutex> lock(mu_);
  if (message_.has_value()) return;
  message_ = info;
  cv_.notify_all();
}

std::optional<plugin::ConnInfo> GRPCBrokerPending::Take(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return message_.has_value(); })) return std::nullopt;
  std::optional<plugin::ConnInfo> out = std::move(message_);
  message_.reset();
  return out;
}

GRPCBroker::GRPCBroker(std::shared_ptr<Streamer> streamer,
                       std::shared_ptr<net::TransportSecurity> tls,
                       net::UnixSocketConfig unix_socket_config,
                       std::shared_ptr<AddrTranslator> translator,
                       std::shared_ptr<mux::GRPCMuxer> muxer, std::chrono::milliseconds timeout)
    : streamer_(std::move(streamer)),
      tls_(std::move(tls)),
      unix_socket_cfg_(std::move(unix_socket_config)),
      addr_translator_(std::move(translator)),
      muxer_(std::move(muxer)),
      timeout_(timeout),
      tables_(std::make_shared<Tables>()) {}

GRPCBroker::~GRPCBroker() { (void)Close(); }

uint32_t GRPCBroker::NextId() { return next_id_.fetch_add(1) + 1; }

std::shared_ptr<GRPCBrokerPending> GRPCBroker::GetClientStream(uint32_t id) {
  std::lock_guard<std::mutex> lock(tables_->mu);
  auto& entry = tables_->client_streams[id];
  if (!entry) entry = std::make_shared<GRPCBrokerPending>();
  return entry;
}

std::shared_ptr<GRPCBrokerPending> GRPCBroker::GetServerStream(uint32_t id) {
  std::lock_guard<std::mutex> lock(tables_->mu);
  auto& entry = tables_->server_streams[id];
  if (!entry) entry = std::make_shared<GRPCBrokerPending>();
  return entry;
}

void GRPCBroker::TimeoutWait(uint32_t id, std::shared_ptr<GRPCBrokerPending> entry) {
  std::thread([tables = tables_, id, entry = std::move(entry), timeout = timeout_] {
    entry->done->WaitFor(timeout);
    std::lock_guard<std::mutex> lock(tables->mu);
    // Only this entry goes: a later rendezvous for the same id is not ours to drop.
    auto it = tables->client_streams.find(id);
    if (it != tables->client_streams.end() && it->second == entry) tables->client_streams.erase(it);
  }).detach();
}

void GRPCBroker::Run() {
  for (;;) {
    base::Result<plugin::ConnInfo> msg = streamer_->Recv();
    if (!msg.ok()) return;
    const plugin::ConnInfo& info = *msg;
    std::shared_ptr<GRPCBrokerPending> entry;
    if (info.has_knock() && info.knock().knock() && !info.knock().ack()) {
      entry = GetServerStream(info.service_id());
    } else {
      entry = GetClientStream(info.service_id());
      TimeoutWait(info.service_id(), entry);
    }
    entry->Offer(info);
  }
}

base::Result<std::unique_ptr<net::Listener>> GRPCBroker::MuxAccept(uint32_t id) {
  std::shared_ptr<GRPCBrokerPending> entry = GetServerStream(id);
  std::thread([streamer = streamer_, muxer = muxer_, entry, id] {
    base::Status listened = ListenForKnocks(*streamer, *muxer, *entry, id);
    if (!listened.ok()) {
      logging::StdLogLine(base::Format("[ERR]: error listening for knocks, id: %d, error: %s", id,
                                       listened.error().text()));
    }
  }).detach();
  // Closing the listener finishes the id: knock listening ends and the entry goes.
  auto finish = [tables = tables_, entry, id] {
    entry->done->Fire();
    std::lock_guard<std::mutex> lock(tables->mu);
    auto it = tables->server_streams.find(id);
    if (it != tables->server_streams.end() && it->second == entry) tables->server_streams.erase(it);
    return base::OkStatus();
  };
  base::Result<mux::ListenerPtr> inner = muxer_->Listener(id, entry->done);
  if (!inner.ok()) {
    (void)finish();
    return inner.error();
  }
  return std::unique_ptr<net::Listener>(new net::RmListener(std::move(inner).value(), finish));
}

base::Result<std::unique_ptr<net::Listener>> GRPCBroker::Accept(uint32_t id) {
  if (mux::MuxEnabled(muxer_.get())) return MuxAccept(id);
  ASSIGN_OR_RETURN(std::unique_ptr<net::Listener> listener,
                   net::ServerListenerUnix(unix_socket_cfg_));
  std::string network = listener->Network();
  std::string address = listener->Address();
  if (addr_translator_) {
    auto translated = addr_translator_->HostToPlugin(network, address);
    if (!translated.ok()) {
      (void)listener->Close();
      return translated.error();
    }
    std::tie(network, address) = *translated;
  }
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network(network);
  info.set_address(address);
  base::Status sent = streamer_->Send(info);
  if (!sent.ok()) {
    (void)listener->Close();
    return sent.error();
  }
  return listener;
}

void GRPCBroker::AcceptAndServe(uint32_t id, const NewGRPCServerFunc& new_grpc_server) {
  base::Result<std::unique_ptr<net::Listener>> accepted = Accept(id);
  if (!accepted.ok()) {
    logging::StdLogLine(
        base::Format("[ERR] plugin: plugin acceptAndServe error: %s", accepted.error().text()));
    return;
  }
  std::unique_ptr<net::Listener> listener = std::move(accepted).value();
  std::unique_ptr<grpc::Server> server = new_grpc_server(GRPCServerOptions{});
  if (!server) {
    logging::StdLogLine("[ERR] plugin: plugin acceptAndServe error: no server was made");
    (void)listener->Close();
    return;
  }
  auto stop = std::make_shared<base::Signal>();
  {
    std::lock_guard<std::mutex> lock(tables_->mu);
    if (tables_->closed) stop->Fire();
    tables_->serving.insert(stop);
  }
  std::unique_ptr<net::ConnHandler> handler =
      std::make_unique<net::GRPCServerHandler>(server.get());
  if (tls_) handler = tls_->Wrap(std::move(handler));
  std::thread serving([&] {
    (void)net::ServeConnections(listener.get(), handler.get());
    stop->Fire();
  });
  stop->Wait();
  (void)listener->Close();
  serving.join();
  server->Shutdown();
  {
    std::lock_guard<std::mutex> lock(tables_->mu);
    tables_->serving.erase(stop);
  }
}

base::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::MuxDial(uint32_t id) {
  base::UniqueFd conn;
  {
    // The knock and the stream after it are one unit, so the host can match them.
    std::lock_guard<std::mutex> lock(dial_mutex_);
    base::Status knocked = Knock(*streamer_, *GetClientStream(id), id, timeout_);
    if (!knocked.ok()) {
      return base::Errorf("failed to knock before dialling client: %w", knocked.error());
    }
    ASSIGN_OR_RETURN(conn, muxer_->Dial());
  }
  // With mutual TLS the handshake runs inside the stream, as for every multiplexed connection.
  if (tls_) {
    ASSIGN_OR_RETURN(conn, tls_->SecureClientConn(std::move(conn)));
  }
  // A channel made from a descriptor is connected at once and never redials, so the knock
  // happens here rather than at the channel's first connection.
  return grpc::CreateCustomInsecureChannelFromFd("unused", conn.Release(), BrokerChannelArgs());
}

base::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::Dial(uint32_t id) {
  if (mux::MuxEnabled(muxer_.get())) return MuxDial(id);
  std::shared_ptr<GRPCBrokerPending> entry = GetClientStream(id);
  std::optional<plugin::ConnInfo> info = entry->Take(timeout_);
  if (!info) return base::Error::New("timeout waiting for connection info");
  entry->done->Fire();
  std::string network = info->network();
  std::string address = info->address();
  if (addr_translator_) {
    ASSIGN_OR_RETURN(auto translated, addr_translator_->PluginToHost(network, address));
    std::tie(network, address) = translated;
  }
  std::string target;
  if (network == "unix") {
    target = "unix:" + address;
  } else if (network == "tcp") {
    target = address;
  } else {
    return base::Errorf("Unknown address type: %s", address);
  }
  grpc::ChannelArguments args = BrokerChannelArgs();
  if (network == "tcp") args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 15000);
  // The host's certificate names "localhost", whatever the address it announced.
  if (tls_) args.SetSslTargetNameOverride("localhost");
  std::shared_ptr<grpc::ChannelCredentials> creds =
      tls_ ? tls_->ClientCredentials() : grpc::InsecureChannelCredentials();
  return grpc::CreateCustomChannel(target, creds, args);
}

size_t GRPCBroker::PendingAnnouncements() const {
  std::lock_guard<std::mutex> lock(tables_->mu);
  return tables_->client_streams.size();
}

base::Status GRPCBroker::Close() {
  streamer_->Close();
  if (done_ch_.Fire()) {
    std::lock_guard<std::mutex> lock(tables_->mu);
    tables_->closed = true;
    for (const auto& stop : tables_->serving) stop->Fire();
  }
  return base::OkStatus();
}

}  // namespace rpc
