#include "mux/grpc_server_muxer.h"

#include <atomic>
#include <system_error>
#include <utility>

#include "base/format.h"

namespace mux {
namespace {

// How often a waiting hand-over looks at a brokered listener's done notification, which it
// cannot wait for together with its own condition.
constexpr std::chrono::milliseconds kDonePollInterval{20};

// The session settings of the multiplexed connection, logging through the "yamux" sub-logger
// of `logger` (the session's "[ERR]"/"[WARN]" prefixes become the line's level).
yamux::Config MuxSessionConfig(const std::shared_ptr<logging::Logger>& logger) {
  yamux::Config c;
  c.accept_backlog = 256;
  c.enable_keep_alive = true;
  c.keep_alive_interval = std::chrono::seconds(30);
  c.connection_write_timeout = std::chrono::seconds(10);
  c.max_stream_window_size = 256 * 1024;
  c.stream_open_timeout = std::chrono::seconds(75);
  c.stream_close_timeout = std::chrono::seconds(300);
  logging::StandardLoggerOptions opts;
  opts.infer_levels = true;
  std::shared_ptr<logging::StdlogAdapter> w = logger->Named("yamux")->StandardWriter(opts);
  c.logger = [w](std::string_view line) { (void)w->Write(line); };
  return c;
}

}  // namespace

// The hand-over of one stream from the main accept loop to the listener of one broker id: the
// offer waits until the listener takes it, or until the listener is finished (done notified,
// it was closed, or the muxer closed), in which case nothing is handed over. Thread-safe; mu_
// guards the offer and the finished state.
class GRPCServerMuxer::AcceptSlot {
 public:
  explicit AcceptSlot(std::shared_ptr<base::Notification> done) : done_(std::move(done)) {}

  // Hands `conn` over; false (and `conn` untouched) when the listener finished first.
  bool Offer(base::Result<base::UniqueFd>& conn) EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    while (offered_ != nullptr && !Finished()) cv_.WaitFor(&mu_, kDonePollInterval);
    if (Finished()) return false;
    offered_ = &conn;
    cv_.SignalAll();
    while (offered_ == &conn && !Finished()) cv_.WaitFor(&mu_, kDonePollInterval);
    if (offered_ == &conn) {
      offered_ = nullptr;
      return false;
    }
    return true;
  }

  // The next handed-over connection; null once the listener is finished.
  std::optional<base::Result<base::UniqueFd>> Take() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    while (offered_ == nullptr && !Finished()) cv_.WaitFor(&mu_, kDonePollInterval);
    if (offered_ == nullptr) return std::nullopt;
    std::optional<base::Result<base::UniqueFd>> out(std::move(*offered_));
    offered_ = nullptr;
    cv_.SignalAll();
    return out;
  }

  // Ends the slot: Close of its listener, or of the muxer.
  void Finish() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    finished_ = true;
    cv_.SignalAll();
  }

 private:
  bool Finished() const REQUIRES(mu_) {
    return finished_ || (done_ != nullptr && done_->HasBeenNotified());
  }

  const std::shared_ptr<base::Notification> done_;
  base::Mutex mu_;
  base::CondVar cv_;
  // The offerer's, valid while it waits.
  base::Result<base::UniqueFd>* offered_ GUARDED_BY(mu_) = nullptr;
  bool finished_ GUARDED_BY(mu_) = false;
};

// The listener of one broker id: what the main accept loop hands over through its slot.
class GRPCServerMuxer::BrokerIdListener final : public net::Listener {
 public:
  BrokerIdListener(yamux::Addr addr, std::shared_ptr<AcceptSlot> slot)
      : addr_(std::move(addr)), slot_(std::move(slot)) {}

  base::Result<base::UniqueFd> Accept() override {
    std::optional<base::Result<base::UniqueFd>> conn = slot_->Take();
    if (conn) return std::move(*conn);
    if (closed_.load()) return net::ErrListenerClosed();
    return base::ErrEOF();
  }
  // Ends a waiting Accept (the listeners of the serve routine promise that); a stream
  // knocked for a closed listener is dropped.
  base::Status Close() override {
    if (closed_.exchange(true)) return net::ErrListenerClosed();
    slot_->Finish();
    return base::OkStatus();
  }
  std::string Network() const override { return addr_.Network(); }
  std::string Address() const override { return addr_.String(); }

 private:
  const yamux::Addr addr_;
  const std::shared_ptr<AcceptSlot> slot_;
  std::atomic<bool> closed_{false};
};

std::shared_ptr<GRPCServerMuxer> GRPCServerMuxer::New(std::shared_ptr<logging::Logger> logger,
                                                      net::Listener* listener, Options options) {
  std::shared_ptr<GRPCServerMuxer> m(new GRPCServerMuxer(std::move(logger), listener, options));
  try {
    m->setup_ = std::thread([raw = m.get(), listener] { raw->AcceptSession(listener); });
  } catch (const std::system_error& e) {
    base::MutexLock lock(&m->mu_);
    m->setup_err_ = base::Errorf("cannot start the session set-up: %s", e.what());
    m->setup_done_ = true;
  }
  return m;
}

std::shared_ptr<ServerMuxer> NewGRPCServerMuxer(const std::shared_ptr<logging::Logger>& logger,
                                                net::Listener* listener) {
  return GRPCServerMuxer::New(logger, listener, GRPCServerMuxer::Options{});
}

GRPCServerMuxer::GRPCServerMuxer(std::shared_ptr<logging::Logger> logger, net::Listener* listener,
                                 Options options)
    : logger_(std::move(logger)),
      network_(listener->Network()),
      address_(listener->Address()),
      options_(options) {}

GRPCServerMuxer::~GRPCServerMuxer() {
  (void)Close();
  if (setup_.joinable()) setup_.join();
}

logging::Value GRPCServerMuxer::AddrValue() const {
  return logging::Object({{"Name", address_}, {"Net", network_}});
}

void GRPCServerMuxer::AcceptSession(net::Listener* listener) {
  logger_->Debug("accepting initial connection", {"addr", AddrValue()});
  base::Result<std::shared_ptr<yamux::Session>> started = StartSession(listener);
  std::shared_ptr<yamux::Session> orphan;
  {
    base::MutexLock lock(&mu_);
    if (started.ok()) {
      sess_ = *started;
      if (closed_) orphan = sess_;
    } else {
      setup_err_ = started.error();
    }
    setup_done_ = true;
    cv_.SignalAll();
  }
  // Closed while the host was connecting: nobody will serve the session.
  if (orphan) (void)orphan->Close();
}

base::Result<std::shared_ptr<yamux::Session>> GRPCServerMuxer::StartSession(
    net::Listener* listener) {
  ASSIGN_OR_RETURN(base::UniqueFd conn, listener->Accept());
  logger_->Debug("initial server connection accepted", {"addr", AddrValue()});
  yamux::Config config = MuxSessionConfig(logger_);
  return yamux::Session::Server(conn.Release(), &config);
}

base::Result<std::shared_ptr<yamux::Session>> GRPCServerMuxer::WaitForSession() {
  const auto deadline = std::chrono::steady_clock::now() + options_.session_timeout;
  base::MutexLock lock(&mu_);
  while (!setup_done_ && !closed_) {
    if (!cv_.WaitUntil(&mu_, deadline) && !setup_done_ && !closed_) {
      return base::Error::New("timed out waiting for connection to be established");
    }
  }
  if (setup_err_) {
    base::Error err = std::move(*setup_err_);
    setup_err_.reset();
    return err;
  }
  if (sess_) return sess_;
  if (closed_) return base::Error::New("the multiplexed connection is closed");
  return base::Error::New("no connection established and no error received");
}

bool GRPCServerMuxer::IsClosed() {
  base::MutexLock lock(&mu_);
  return closed_;
}

base::Result<base::UniqueFd> GRPCServerMuxer::Accept() {
  base::Result<std::shared_ptr<yamux::Session>> sess = WaitForSession();
  if (!sess.ok()) {
    if (IsClosed()) return net::ErrListenerClosed();
    return base::Errorf("error establishing yamux session: %w", sess.error());
  }
  for (;;) {
    base::Result<std::shared_ptr<yamux::Stream>> stream = (*sess)->AcceptStream();
    std::optional<uint32_t> id;
    {
      base::MutexLock lock(&mu_);
      if (!stream.ok() && closed_) return net::ErrListenerClosed();
      id = std::exchange(knock_, std::nullopt);
      cv_.SignalAll();
    }
    if (!id) {
      logger_->Debug("sending conn to default listener");
      if (!stream.ok()) return stream.error();
      const uint32_t stream_id = (*stream)->StreamID();
      base::Result<base::UniqueFd> conn = bridges_.Bridge(std::move(stream).value());
      if (conn.ok()) return conn;
      // One stream that cannot be served (no descriptors left, say) is reset on its own; the
      // session and the calls on other streams go on.
      RefuseStream(stream_id, conn.error());
      continue;
    }
    std::shared_ptr<AcceptSlot> slot;
    {
      base::MutexLock lock(&slots_mu_);
      auto it = slots_.find(*id);
      if (it != slots_.end()) slot = it->second;
    }
    if (!slot) {
      if (stream.ok()) (void)(*stream)->Close();
      return base::Errorf("received knock on ID %d that doesn't have a listener", *id);
    }
    logger_->Debug("sending conn to brokered listener", {"id", *id});
    if (!stream.ok()) {
      base::Result<base::UniqueFd> failed = stream.error();
      (void)slot->Offer(failed);
      continue;
    }
    const uint32_t stream_id = (*stream)->StreamID();
    base::Result<base::UniqueFd> conn = bridges_.Bridge(std::move(stream).value());
    if (!conn.ok()) {
      RefuseStream(stream_id, conn.error());
      continue;
    }
    if (!slot->Offer(conn)) {
      // The id's listener finished before its stream came; dropping the stream (closing its
      // descriptor ends it) keeps the main server accepting.
      logger_->Debug("dropping conn for finished brokered listener", {"id", *id});
    }
  }
}

void GRPCServerMuxer::RefuseStream(uint32_t stream_id, const base::Error& err) {
  logger_->Warn("stream refused", {"stream", stream_id, "error", err});
}

base::Status GRPCServerMuxer::Close() {
  std::shared_ptr<yamux::Session> sess;
  {
    base::MutexLock lock(&mu_);
    if (closed_) return net::ErrListenerClosed();
    closed_ = true;
    sess = sess_;
    cv_.SignalAll();
  }
  {
    base::MutexLock lock(&slots_mu_);
    for (auto& [id, slot] : slots_) slot->Finish();
  }
  if (sess) return sess->Close();
  return base::OkStatus();
}

base::Status GRPCServerMuxer::AcceptKnock(uint32_t id) {
  base::MutexLock lock(&mu_);
  while (knock_.has_value() && !closed_) cv_.Wait(&mu_);
  if (!closed_) knock_ = id;
  return base::OkStatus();
}

base::Result<base::UniqueFd> GRPCServerMuxer::Dial() {
  ASSIGN_OR_RETURN(std::shared_ptr<yamux::Session> sess, WaitForSession());
  base::Result<std::shared_ptr<yamux::Stream>> stream = sess->OpenStream();
  if (!stream.ok()) return base::Errorf("error dialling new server stream: %w", stream.error());
  return bridges_.Bridge(std::move(stream).value());
}

base::Result<ListenerPtr> GRPCServerMuxer::Listener(uint32_t id,
                                                    std::shared_ptr<base::Notification> done) {
  ASSIGN_OR_RETURN(std::shared_ptr<yamux::Session> sess, WaitForSession());
  auto slot = std::make_shared<AcceptSlot>(std::move(done));
  {
    base::MutexLock lock(&slots_mu_);
    slots_[id] = slot;
  }
  {
    // A listener made while closing must not wait for streams that never come.
    base::MutexLock lock(&mu_);
    if (closed_) slot->Finish();
  }
  return ListenerPtr(new BrokerIdListener(sess->LocalAddr(), slot));
}

}  // namespace mux
