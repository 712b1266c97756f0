/*
 * Pairs what a local caller wants for a service id with what the host sends about it on one shared
 * stream. Run reads that stream and puts each message into a BrokerEntry, found by id in the
 * dialling or the accepting table; Dial or the knock code takes it out. Either side may come
 * first, since both make the entry on demand. Run has to be running on some thread, or dials time
 * out. The tables sit in a shared block, so timer callbacks and listener clean-ups can hold them
 * on their own.
 */
#include "rpc/grpc_broker.h"

#include <climits>
#include <map>
#include <set>
#include <system_error>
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
namespace {

using EntryTable = std::map<uint32_t, std::shared_ptr<BrokerEntry>>;

// The entry of `id` in `table`, made on first use.
std::shared_ptr<BrokerEntry> EntryOf(EntryTable& table, uint32_t id) {
  // Indexing adds a null pointer for a new id, which the next line fills. The caller gets a shared
  // copy, so an entry erased from the table lives on while someone still waits on it.
  std::shared_ptr<BrokerEntry>& entry = table[id];
  if (!entry) entry = std::make_shared<BrokerEntry>();
  return entry;
}

// Removes the entry of `id` from `table` if it is still `entry`: a later rendezvous for the
// same id is not ours to drop.
void EraseEntry(EntryTable& table, uint32_t id, const std::shared_ptr<BrokerEntry>& entry) {
  auto it = table.find(id);
  if (it != table.end() && it->second == entry) table.erase(it);
}

// Message size limits of every channel the broker makes: as large as gRPC allows.
grpc::ChannelArguments BrokerChannelArgs() {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(INT_MAX);
  args.SetMaxSendMessageSize(INT_MAX);
  return args;
}

}  // namespace

// The broker's tables; mu guards all of them.
struct GRPCBroker::Tables {
  base::Mutex mu;
  // Announcements and knock acknowledgements land here; the host's own knocks go to
  // accept_entries, so one id can be in use in both directions at once.
  EntryTable dial_entries GUARDED_BY(mu);
  EntryTable accept_entries GUARDED_BY(mu);
  // The stop notifications of running AcceptAndServe calls; Close notifies them.
  std::set<std::shared_ptr<base::Notification>> serving GUARDED_BY(mu);
  // Dialling entries whose expiry is scheduled.
  std::set<BrokerEntry*> expiring GUARDED_BY(mu);
  // Set under mu, so an AcceptAndServe that registers after Close sees it and stops at once.
  bool closed GUARDED_BY(mu) = false;
};

void BrokerEntry::Offer(const plugin::ConnInfo& info) {
  base::MutexLock lock(&mu_);
  if (message_.has_value()) return;
  message_ = info;
  cv_.SignalAll();
}

std::optional<plugin::ConnInfo> BrokerEntry::Take(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so wake-ups that bring no message do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  base::MutexLock lock(&mu_);
  while (!message_.has_value()) {
    // The second look at the message covers one that arrives just as the wait runs out: it is
    // returned, not reported as a time-out.
    if (!cv_.WaitUntil(&mu_, deadline) && !message_.has_value()) return std::nullopt;
  }
  std::optional<plugin::ConnInfo> out = std::move(message_);
  // Moving from an optional leaves it engaged. Without the reset, Offer would drop every later
  // message and the next Take would return a moved-from one.
  message_.reset();
  return out;
}

GRPCBroker::GRPCBroker(std::shared_ptr<Streamer> streamer,
                       std::shared_ptr<net::TransportSecurity> tls,
                       net::UnixSocketConfig unix_socket_config,
                       std::shared_ptr<mux::GRPCMuxer> muxer, std::chrono::milliseconds timeout)
    : streamer_(std::move(streamer)),
      tls_(std::move(tls)),
      unix_socket_config_(std::move(unix_socket_config)),
      muxer_(std::move(muxer)),
      timeout_(timeout),
      tables_(std::make_shared<Tables>()) {
  // A failed start is tolerated: expiries_ stays null and ExpireDialEntry returns early.
  base::Result<std::unique_ptr<io::TimerQueue>> expiries = io::TimerQueue::Start();
  if (expiries.ok()) expiries_ = std::move(expiries).value();
}

GRPCBroker::~GRPCBroker() {
  (void)Close();
  expiries_.reset();  // its thread ends before the tables it touches may go
}

// fetch_add gives the old value, so the first call turns 0 into 1. After 4294967295 the result
// wraps to 0.
uint32_t GRPCBroker::NextId() { return next_id_.fetch_add(1) + 1; }

std::shared_ptr<BrokerEntry> GRPCBroker::DialEntry(uint32_t id) {
  base::MutexLock lock(&tables_->mu);
  return EntryOf(tables_->dial_entries, id);
}

// A knock that arrives before MuxAccept waits in the entry made here, and MuxAccept then finds it
// under the same id.
std::shared_ptr<BrokerEntry> GRPCBroker::AcceptEntry(uint32_t id) {
  base::MutexLock lock(&tables_->mu);
  return EntryOf(tables_->accept_entries, id);
}

void GRPCBroker::ExpireDialEntry(uint32_t id, const std::shared_ptr<BrokerEntry>& entry) {
  if (!expiries_) return;
  {
    base::MutexLock lock(&tables_->mu);
    // A second message for the same entry finds its key present and schedules nothing, so the
    // first timer's deadline stands.
    if (!tables_->expiring.insert(entry.get()).second) return;
  }
  // Weak, so that a pending timer does not keep alive an entry that was already dialled and
  // forgotten.
  std::weak_ptr<BrokerEntry> weak = entry;
  expiries_->Schedule(io::TimerQueue::Clock::now() + timeout_,
                      [tables = tables_, id, weak, key = entry.get()] {
                        base::MutexLock lock(&tables->mu);
                        // A null result means the entry is gone already. Otherwise EraseEntry
                        // still checks that the id maps to this very entry.
                        if (std::shared_ptr<BrokerEntry> entry = weak.lock()) {
                          EraseEntry(tables->dial_entries, id, entry);
                        }
                        // The key is a plain address used for lookup and is not dereferenced, as
                        // the entry may no longer exist.
                        tables->expiring.erase(key);
                      });
}

void GRPCBroker::ForgetDialEntry(uint32_t id, const std::shared_ptr<BrokerEntry>& entry) {
  base::MutexLock lock(&tables_->mu);
  EraseEntry(tables_->dial_entries, id, entry);
  // The set is keyed by address, so a stale key would keep a later entry at the same address from
  // getting an expiry.
  tables_->expiring.erase(entry.get());
}

void GRPCBroker::Run() {
  for (;;) {
    base::Result<plugin::ConnInfo> msg = streamer_->Recv();
    if (!msg.ok()) return;
    const plugin::ConnInfo& info = *msg;
    std::shared_ptr<BrokerEntry> entry;
    // A knock without ack is the host asking to open a stream, which concerns the accepting side.
    // A knock with ack, or a message with no knock, answers or serves a local dial.
    if (info.has_knock() && info.knock().knock() && !info.knock().ack()) {
      entry = AcceptEntry(info.service_id());
    } else {
      entry = DialEntry(info.service_id());
      ExpireDialEntry(info.service_id(), entry);
    }
    entry->Offer(info);
  }
}

base::Result<std::unique_ptr<net::Listener>> GRPCBroker::MuxAccept(uint32_t id) {
  std::shared_ptr<BrokerEntry> entry = AcceptEntry(id);
  // Closing the listener finishes the id: knock listening ends and the entry goes.
  auto finish = [tables = tables_, entry, id] {
    // Ends ListenForKnocks at its next look at the notification. The table lock is not needed for
    // this step.
    entry->done->Notify();
    base::MutexLock lock(&tables->mu);
    EraseEntry(tables->accept_entries, id, entry);
    return base::OkStatus();
  };
  try {
    // The thread is detached, so it captures shared pointers by value and not the broker itself.
    std::thread([streamer = streamer_, muxer = muxer_, entry, id] {
      base::Status listened = ListenForKnocks(*streamer, *muxer, *entry, id);
      if (!listened.ok()) {
        logging::StdLogLine(base::Format("[ERR]: error listening for knocks, id: %d, error: %s", id,
                                         listened.error().text()));
      }
    }).detach();
  } catch (const std::system_error& e) {
    (void)finish();
    return base::Errorf("cannot listen for knocks: %s", e.what());
  }
  // The muxer gets the same notification that stops the knock thread, so one Notify reaches both.
  // If no listener can be made, finish also stops the thread started above.
  base::Result<mux::ListenerPtr> inner = muxer_->Listener(id, entry->done);
  if (!inner.ok()) {
    (void)finish();
    return inner.error();
  }
  return std::unique_ptr<net::Listener>(new net::CleanupListener(std::move(inner).value(), finish));
}

base::Result<std::unique_ptr<net::Listener>> GRPCBroker::Accept(uint32_t id) {
  if (mux::MuxEnabled(muxer_.get())) return MuxAccept(id);
  ASSIGN_OR_RETURN(std::unique_ptr<net::Listener> listener,
                   net::ServerListenerUnix(unix_socket_config_));
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.set_network(listener->Network());
  info.set_address(listener->Address());
  // The socket is made before it is announced, so the host does not learn an address that has yet
  // to be created. If the announcement fails, nobody can find the listener and it is closed.
  base::Status sent = streamer_->Send(info);
  if (!sent.ok()) {
    (void)listener->Close();
    return sent.error();
  }
  return listener;
}

// Blocks the calling thread until serving ends, then takes everything down in order: listener,
// serving thread, server, registration.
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
  auto stop = std::make_shared<base::Notification>();
  {
    base::MutexLock lock(&tables_->mu);
    // Check and insert share one lock with Close: either Close finds this notification in the set,
    // or this line sees closed.
    if (tables_->closed) stop->Notify();
    tables_->serving.insert(stop);
  }
  std::unique_ptr<net::ConnHandler> handler =
      std::make_unique<net::GRPCServerHandler>(server.get());
  if (tls_) handler = tls_->Wrap(std::move(handler));
  std::thread serving;
  try {
    // Capturing locals by reference works because the thread is joined before any of them goes out
    // of scope.
    serving = std::thread([&] {
      (void)net::ServeConnections(listener.get(), handler.get());
      stop->Notify();
    });
  } catch (const std::system_error& e) {
    logging::StdLogLine(base::Format("[ERR] plugin: plugin acceptAndServe error: %s", e.what()));
    // With no thread to serve, notifying here lets the wait below fall through to the common
    // clean-up, where joinable() is false.
    stop->Notify();
  }
  // Woken by Close, by the end of ServeConnections, or by a failed thread start. The listener is
  // closed before the join, since the join lasts until ServeConnections returns.
  stop->WaitForNotification();
  (void)listener->Close();
  if (serving.joinable()) serving.join();
  // Comes after the join because the handler used by the serving thread holds a pointer to this
  // server.
  server->Shutdown();
  {
    base::MutexLock lock(&tables_->mu);
    tables_->serving.erase(stop);
  }
}

// Dials through here run one at a time up to the opened stream: an unanswered knock holds up the
// others for as long as timeout_, 5000 ms by default.
base::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::MuxDial(uint32_t id) {
  base::UniqueFd conn;
  {
    // The knock and the stream after it are one unit, so the host can match them.
    base::MutexLock lock(&dial_mu_);
    std::shared_ptr<BrokerEntry> entry = DialEntry(id);
    base::Status knocked = Knock(*streamer_, *entry, id, timeout_);
    // Done whether or not the knock succeeded, so the next dial of this id starts from a fresh
    // entry with no leftover answer.
    ForgetDialEntry(id, entry);
    if (!knocked.ok()) {
      return base::Errorf("failed to knock before dialling client: %w", knocked.error());
    }
    ASSIGN_OR_RETURN(conn, muxer_->Dial());
  }
  // With mutual TLS the handshake runs inside the stream, as for every multiplexed connection.
  if (tls_) {
    // Runs after dial_mu_ is released, so a slow handshake does not delay other dials.
    ASSIGN_OR_RETURN(conn, tls_->SecureClientConn(std::move(conn)));
  }
  // A channel made from a descriptor is connected at once and never redials, so the knock
  // happens here rather than at the channel's first connection.
  return grpc::CreateCustomInsecureChannelFromFd("unused", conn.Release(), BrokerChannelArgs());
}

base::Result<std::shared_ptr<grpc::Channel>> GRPCBroker::Dial(uint32_t id) {
  if (mux::MuxEnabled(muxer_.get())) return MuxDial(id);
  std::shared_ptr<BrokerEntry> entry = DialEntry(id);
  std::optional<plugin::ConnInfo> info = entry->Take(timeout_);
  if (!info) return base::Error::New("timeout waiting for connection info");
  entry->done->Notify();
  ForgetDialEntry(id, entry);
  const std::string& network = info->network();
  const std::string& address = info->address();
  std::string target;
  if (network == "unix") {
    // An announced path /tmp/s becomes the target unix:/tmp/s, the form gRPC uses for unix
    // sockets; a tcp address is passed on as it is.
    target = "unix:" + address;
  } else if (network == "tcp") {
    target = address;
  } else {
    return base::Errorf("Unknown address type: %s", address);
  }
  grpc::ChannelArguments args = BrokerChannelArgs();
  // Pings an idle tcp connection after 15 seconds; unix sockets keep gRPC's default.
  if (network == "tcp") args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 15000);
  // The host's certificate names "localhost", whatever the address it announced.
  if (tls_) args.SetSslTargetNameOverride("localhost");
  std::shared_ptr<grpc::ChannelCredentials> creds =
      tls_ ? tls_->ClientCredentials() : grpc::InsecureChannelCredentials();
  // gRPC connects such a channel lazily, so success here does not mean that the host was reached;
  // unlike in MuxDial, a connection failure shows up on use.
  return grpc::CreateCustomChannel(target, creds, args);
}

size_t GRPCBroker::PendingAnnouncementsForTesting() const {
  base::MutexLock lock(&tables_->mu);
  // Counts table entries, so one made by a Dial that is still waiting is included.
  return tables_->dial_entries.size();
}

base::Status GRPCBroker::Close() {
  // Comes first so that Run's pending Recv can fail and end the loop. The part below runs only
  // when Notify returns true.
  streamer_->Close();
  if (closed_.Notify()) {
    base::MutexLock lock(&tables_->mu);
    tables_->closed = true;
    for (const auto& stop : tables_->serving) stop->Notify();
  }
  return base::OkStatus();
}

}  // namespace rpc
