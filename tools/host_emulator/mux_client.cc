/*
 * Runs several gRPC channels over one socket connection. Connect dials the socket and starts a
 * yamux session; each opened or accepted stream is then bridged to a descriptor, wrapped in TLS if
 * configured, and for outgoing channels handed to gRPC. BrokerClient carries the control messages
 * beside it: a reader thread queues what arrives, and DialBroker knocks through it before opening
 * a stream. dial_mu_ keeps each knock and its stream together.
 */
#include "tools/host_emulator/mux_client.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <grpcpp/create_channel_posix.h>
#include <grpcpp/support/channel_arguments.h>

#include "base/format.h"
#include "net/unix_socket.h"

namespace host_emulator {

BrokerClient::BrokerClient(const std::shared_ptr<grpc::Channel>& main)
    : stub_(plugin::GRPCBroker::NewStub(main)) {
  stream_ = stub_->StartStream(&context_);
  reader_ = std::thread([this] {
    plugin::ConnInfo info;
    while (stream_->Read(&info)) {
      base::MutexLock lock(&mu_);
      received_.push_back(info);
      cv_.SignalAll();
    }
    base::MutexLock lock(&mu_);
    // Set under the lock and signalled, so that a Recv that is waiting wakes at once and does not
    // sit out its timeout.
    ended_ = true;
    cv_.SignalAll();
  });
}

BrokerClient::~BrokerClient() {
  // Cancelling makes the blocked Read return false, which ends the reader; without it the join
  // could wait forever. Finish comes after the join, when no read is in progress.
  context_.TryCancel();
  reader_.join();
  (void)stream_->Finish();
}

base::Status BrokerClient::Send(const plugin::ConnInfo& info) {
  // gRPC allows one write at a time on a stream; a separate mutex from mu_ lets Recv and the
  // reader go on during a slow write.
  base::MutexLock lock(&write_mu_);
  if (!stream_->Write(info)) return base::Error::New("the broker stream has ended");
  return base::OkStatus();
}

base::Result<plugin::ConnInfo> BrokerClient::Recv(std::chrono::milliseconds timeout) {
  const base::CondVar::Clock::time_point deadline = base::CondVar::Clock::now() + timeout;
  base::MutexLock lock(&mu_);
  // Loops because a wakeup may be spurious or another caller may have taken the message. The
  // deadline is fixed once, so repeated wakeups do not extend the wait.
  while (received_.empty() && !ended_) {
    if (!cv_.WaitUntil(&mu_, deadline) && received_.empty() && !ended_) {
      return base::Error::New("timed out waiting for a broker message");
    }
  }
  // Messages queued before the stream ended are still delivered; the error comes only once the
  // queue is empty.
  if (received_.empty()) return base::Error::New("the broker stream has ended");
  plugin::ConnInfo info = std::move(received_.front());
  received_.pop_front();
  return info;
}

base::Status BrokerClient::Knock(uint32_t id) {
  plugin::ConnInfo knock;
  knock.set_service_id(id);
  knock.mutable_knock()->set_knock(true);
  RETURN_IF_ERROR(Send(knock));
  // Takes the next queued message as the answer, so a message of another kind or for another id
  // makes the knock fail.
  ASSIGN_OR_RETURN(plugin::ConnInfo answer, Recv());
  if (answer.service_id() != id || !answer.has_knock() || !answer.knock().knock() ||
      !answer.knock().ack()) {
    return base::Errorf("unexpected answer to the knock for id %d: %s", id,
                        answer.ShortDebugString());
  }
  if (!answer.knock().error().empty()) {
    return base::Errorf("the plugin refused the knock for id %d: %s", id, answer.knock().error());
  }
  return base::OkStatus();
}

base::Result<std::unique_ptr<MuxClient>> MuxClient::Connect(const std::string& socket_path,
                                                            Options options) {
  ASSIGN_OR_RETURN(base::UniqueFd conn, net::DialUnix(socket_path));
  int fd = conn.Release();
  yamux::Config config;
  config.log_output = nullptr;
  // An empty logger drops the session's log messages, which keeps them out of the host's output.
  config.logger = [](std::string_view) {};
  ASSIGN_OR_RETURN(std::shared_ptr<yamux::Session> session, yamux::Session::Client(fd, &config));
  std::unique_ptr<MuxClient> c(new MuxClient());
  c->session_ = std::move(session);
  c->bridges_ = std::make_unique<mux::StreamBridges>();
  if (options.tls) {
    // OpenSSL writes with write(2): a peer that goes away must be an error, not the end of
    // the host process.
    ::signal(SIGPIPE, SIG_IGN);
    c->tls_ = std::make_unique<tls::Bridge>(options.tls, kMuxWait);
  }
  return c;
}

MuxClient::~MuxClient() {
  if (session_) (void)session_->Close();
}

base::Result<base::UniqueFd> MuxClient::OpenConn() {
  std::shared_ptr<yamux::Stream> stream;
  {
    // Streams open one at a time, so none slips in between a knock and its stream.
    base::MutexLock lock(&dial_mu_);
    ASSIGN_OR_RETURN(stream, session_->OpenStream());
  }
  // Runs after the lock is released, so bridging and TLS on one stream do not hold up other dials.
  return Secure(std::move(stream));
}

base::Result<base::UniqueFd> MuxClient::Secure(std::shared_ptr<yamux::Stream> stream) {
  ASSIGN_OR_RETURN(base::UniqueFd conn, bridges_->Bridge(std::move(stream)));
  if (!tls_) return conn;
  // The descriptor that comes back carries plain bytes, with TLS handled by the bridge, which is
  // why ChannelFrom can use an insecure channel in both cases.
  ASSIGN_OR_RETURN(int plain, tls_->Dial(conn.Release()));
  return base::UniqueFd(plain);
}

base::Result<std::shared_ptr<grpc::Channel>> MuxClient::ChannelFrom(base::UniqueFd conn) {
  grpc::ChannelArguments args;
  // Lifts gRPC's default limit of 4 MB on received messages.
  args.SetMaxReceiveMessageSize(INT_MAX);
  args.SetMaxSendMessageSize(INT_MAX);
  // gRPC owns the descriptor from here on.
  return grpc::CreateCustomInsecureChannelFromFd("plugin", conn.Release(), args);
}

base::Result<std::shared_ptr<grpc::Channel>> MuxClient::NewChannel() {
  ASSIGN_OR_RETURN(base::UniqueFd conn, OpenConn());
  return ChannelFrom(std::move(conn));
}

base::Result<std::shared_ptr<grpc::Channel>> MuxClient::DialBroker(BrokerClient& broker,
                                                                   uint32_t id) {
  std::shared_ptr<yamux::Stream> stream;
  {
    // Held over both steps: with ids 3 and 4 dialled at once, the order knock 3, knock 4, stream,
    // stream could pair a stream with the wrong id. A refused knock returns before a stream is
    // opened.
    base::MutexLock lock(&dial_mu_);
    RETURN_IF_ERROR(broker.Knock(id));
    ASSIGN_OR_RETURN(stream, session_->OpenStream());
  }
  ASSIGN_OR_RETURN(base::UniqueFd conn, Secure(std::move(stream)));
  return ChannelFrom(std::move(conn));
}

base::Result<base::UniqueFd> MuxClient::AcceptConn() {
  ASSIGN_OR_RETURN(std::shared_ptr<yamux::Stream> stream, session_->AcceptStream());
  ASSIGN_OR_RETURN(base::UniqueFd conn, bridges_->Bridge(std::move(stream)));
  if (!tls_) return conn;
  // The plugin dialled this stream, so it runs the client side and we answer as the server.
  ASSIGN_OR_RETURN(int plain, tls_->Accept(conn.Release()));
  return base::UniqueFd(plain);
}

}  // namespace host_emulator
