/*
 * Runs the life of a multiplexed connection: starting its threads, opening and accepting streams,
 * pinging the peer and shutting down. OpenStream takes a SYN slot, registers the stream and sends
 * its SYN. The slot comes back through EstablishStream, CloseStream or OpenStream's own failure
 * path, and whichever erases the id from `inflight_` is the one to return it. A failed keep-alive
 * reaches Close through ExitErr, which records the cause first. Close wakes the waiters, waits for
 * the receive and send loops and force-closes the streams; the destructor joins the threads
 * afterwards.
 */
#include "yamux/session.h"

#include <string>
#include <system_error>
#include <utility>

#include "yamux/errors.h"
#include "yamux/stream.h"

namespace yamux {

Session::Session(int fd, Config config, bool client)
    : config_(std::move(config)),
      logger_(MakeLineLogger(config_)),
      conn_(fd),
      next_stream_id_(client ? 1 : 2) {}

base::Result<std::shared_ptr<Session>> Session::Server(int fd, const Config* config) {
  return Start(fd, config, false);
}

base::Result<std::shared_ptr<Session>> Session::Client(int fd, const Config* config) {
  return Start(fd, config, true);
}

base::Result<std::shared_ptr<Session>> Session::Start(int fd, const Config* config, bool client) {
  Config cfg = config ? *config : DefaultConfig();
  RETURN_IF_ERROR(VerifyConfig(cfg));
  ASSIGN_OR_RETURN(std::unique_ptr<io::TimerQueue> timers, io::TimerQueue::Start());
  std::shared_ptr<Session> s(new Session(fd, std::move(cfg), client));
  s->timers_ = std::move(timers);
  try {
    // The threads get a plain pointer: a shared one would keep the session alive while they run,
    // so dropping the last user's reference would not reach the destructor that ends them.
    s->recv_thread_ = std::thread([p = s.get()] { p->RecvLoop(); });
    s->send_thread_ = std::thread([p = s.get()] { p->SendLoop(); });
    if (s->config_.enable_keep_alive) {
      s->keepalive_thread_ = std::thread([p = s.get()] { p->Keepalive(); });
    }
  } catch (const std::system_error& e) {
    // The threads that did start end with the session, which closes the descriptor.
    if (!s->recv_thread_.joinable()) s->recv_done_.Notify();
    // Close waits for both notifications, so one whose thread never started has to be given here
    // or Close would hang.
    if (!s->send_thread_.joinable()) s->send_done_.Notify();
    (void)s->Close();
    return base::Errorf("cannot start the session's threads: %s", e.what());
  }
  return s;
}

Session::~Session() {
  (void)Close();
  if (recv_thread_.joinable()) recv_thread_.join();
  if (send_thread_.joinable()) send_thread_.join();
  if (keepalive_thread_.joinable()) keepalive_thread_.join();
  // Open timers capture `this`, so the queue goes while the session's members still exist.
  timers_.reset();
  // Streams still referenced by their users outlive the session; their calls then fail.
  base::MutexLock l(&stream_mu_);
  streams_.clear();
}

std::optional<base::Error> Session::ShutdownError() const {
  base::MutexLock l(&shutdown_err_mu_);
  return shutdown_err_;
}

int Session::NumStreamsForTesting() const {
  base::MutexLock l(&stream_mu_);
  return static_cast<int>(streams_.size());
}

// ---- Opening and accepting ----

base::Result<std::shared_ptr<Stream>> Session::OpenStream() {
  if (IsClosed()) return ErrSessionShutdown();
  if (remote_go_away_.load() == 1) return ErrRemoteGoAway();

  {
    base::MutexLock l(&syn_mu_);
    while (syn_held_ >= config_.accept_backlog && !IsClosed()) syn_cv_.Wait(&syn_mu_);
    if (IsClosed()) return ErrSessionShutdown();
    ++syn_held_;
  }

  uint32_t id = next_stream_id_.load();
  // Claims an id without a lock: a failed exchange reloads `id`, so the limit is checked again.
  // Steps of two keep the roles apart, 1, 3, 5 for the client and 2, 4, 6 for the server. The
  // check stops a client after 4294967293, before the counter could wrap.
  do {
    if (id >= kMaxStreamID) {
      // The slot taken above would otherwise be lost for good.
      ReleaseSynSlot(nullptr);
      return ErrStreamsExhausted();
    }
  } while (!next_stream_id_.compare_exchange_weak(id, id + 2));

  std::shared_ptr<Stream> stream(new Stream(this, id, Stream::kInit));
  stream->session_ref_ = weak_from_this();
  {
    // Registered before the SYN goes out, so that even a quick ACK finds its entry in `inflight_`.
    base::MutexLock l(&stream_mu_);
    streams_[id] = stream;
    inflight_.insert(id);
  }

  if (config_.stream_open_timeout.count() > 0) {
    // A weak pointer, so a pending timer does not keep the stream alive. Expiry closes the whole
    // session, not just this stream.
    std::weak_ptr<Stream> weak = stream;
    stream->open_timer_ =
        timers_->Schedule(Clock::now() + config_.stream_open_timeout, [this, weak] {
          std::shared_ptr<Stream> s = weak.lock();
          if (!s || s->established_signal_.load() || IsClosed()) return;
          Logf("[ERR] yamux: aborted stream open (destination=%s): %v", RemoteAddr().String(),
               ErrTimeout());
          (void)Close();
        });
  }

  base::Status st = stream->SendWindowUpdate();
  if (!st.ok()) {
    // The SYN may still go out later; forget the open here so that a late ACK cannot give
    // back a slot twice.
    bool tracked;
    {
      base::MutexLock l(&stream_mu_);
      // False when an ACK or CloseStream has already erased the id and returned the slot.
      tracked = inflight_.erase(id) > 0;
    }
    if (tracked) ReleaseSynSlot("[ERR] yamux: aborted stream open without inflight syn semaphore");
    return st.error();
  }
  return stream;
}

base::Result<std::shared_ptr<Stream>> Session::AcceptStream() {
  for (;;) {
    std::shared_ptr<Stream> stream;
    {
      base::MutexLock l(&accept_mu_);
      while (accept_q_.empty() && !IsClosed()) accept_cv_.Wait(&accept_mu_);
      // Streams queued before the close are still taken first. The error can be dereferenced
      // because Close records it before it sets `shutdown_`.
      if (accept_q_.empty()) return *ShutdownError();
      stream = std::move(accept_q_.front());
      accept_q_.pop_front();
    }
    base::Status acked = stream->SendWindowUpdate();
    if (acked.ok()) return stream;
    if (IsClosed()) return acked.error();
    // A stream whose ACK could not go out is refused on its own; the session and the streams
    // after it go on.
    Logf("[WARN] yamux: failed to acknowledge stream %d, resetting it: %v", stream->StreamID(),
         acked.error());
    stream->Reset();
  }
}

void Session::ReleaseSynSlot(const char* missing_log_line) {
  {
    base::MutexLock l(&syn_mu_);
    if (syn_held_ == 0) {
      if (missing_log_line) logger_(missing_log_line);
      return;
    }
    --syn_held_;
  }
  syn_cv_.Signal();
}

void Session::EstablishStream(uint32_t id) {
  base::MutexLock l(&stream_mu_);
  if (inflight_.erase(id) == 0) {
    // A repeated or unsolicited ACK: giving back a slot here would free one that another
    // unacknowledged stream holds.
    logger_("[ERR] yamux: established stream without inflight SYN (no tracking entry)");
    return;
  }
  ReleaseSynSlot("[ERR] yamux: established stream without inflight SYN (didn't have semaphore)");
}

void Session::CloseStream(uint32_t id) {
  std::shared_ptr<Stream> gone;  // released outside the lock
  base::MutexLock l(&stream_mu_);
  // A stream that ends before its ACK still holds a slot. Calling this under `stream_mu_` follows
  // the order of the two locks.
  if (inflight_.erase(id) > 0) ReleaseSynSlot("[ERR] yamux: SYN tracking out of sync");
  auto it = streams_.find(id);
  if (it != streams_.end()) {
    gone = std::move(it->second);
    streams_.erase(it);
  }
}

// ---- Ping, Go Away, keep-alive ----

base::Result<std::chrono::nanoseconds> Session::Ping() {
  // Lives on this stack while `pings_` points to it, so the entry must be gone before Ping
  // returns: HandlePing erases it on a reply, and `forget` does so on the other paths.
  PingWaiter waiter;
  uint32_t id;
  {
    base::MutexLock l(&ping_mu_);
    id = ping_id_++;
    pings_[id] = &waiter;
  }
  auto forget = [&] {
    base::MutexLock l(&ping_mu_);
    auto it = pings_.find(id);
    // The pointer is compared too, since ids wrap around and a later ping could have taken over
    // this one.
    if (it != pings_.end() && it->second == &waiter) pings_.erase(it);
  };
  base::Status st = WaitForSendErr(std::make_shared<SendReady>(),
                                   Header::Encode(kTypePing, kFlagSYN, 0, id), nullptr, 0);
  if (!st.ok()) {
    forget();
    return st.error();
  }
  // The clock starts once the frame is written, so time spent queueing is not counted.
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + config_.connection_write_timeout;
  bool closed;
  {
    base::MutexLock l(&ping_mu_);
    while (!waiter.replied && !IsClosed()) {
      if (!ping_cv_.WaitUntil(&ping_mu_, deadline)) break;
    }
    if (waiter.replied) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    }
    closed = IsClosed();
  }
  forget();
  if (closed) return ErrSessionShutdown();
  return ErrTimeout();
}

base::Status Session::HandlePing(const Header& hdr) {
  uint32_t id = hdr.Length();
  if (hdr.Flags() & kFlagSYN) {
    QueuePingReply(id);
    return base::OkStatus();
  }
  {
    base::MutexLock l(&ping_mu_);
    auto it = pings_.find(id);
    // The reply came after its ping had given up, which is no protocol error.
    if (it == pings_.end()) return base::OkStatus();
    it->second->replied = true;
    pings_.erase(it);
  }
  ping_cv_.SignalAll();
  return base::OkStatus();
}

base::Status Session::HandleGoAway(const Header& hdr) {
  switch (hdr.Length()) {
    case kGoAwayNormal:
      // From here on OpenStream refuses new streams, while existing ones carry on.
      remote_go_away_.store(1);
      return base::OkStatus();
    case kGoAwayProtoErr:
      logger_("[ERR] yamux: received protocol error go away");
      return ErrRemoteProtocolError();
    case kGoAwayInternalErr:
      logger_("[ERR] yamux: received internal error go away");
      return ErrRemoteInternalError();
    default:
      logger_("[ERR] yamux: received unexpected go away");
      return ErrUnexpectedGoAway();
  }
}

base::Status Session::GoAway() {
  // Set before sending, and it stays set even when the send fails.
  local_go_away_.store(1);
  return WaitForSendErr(std::make_shared<SendReady>(),
                        Header::Encode(kTypeGoAway, 0, 0, kGoAwayNormal), nullptr, 0);
}

void Session::Keepalive() {
  for (;;) {
    if (closed_.WaitForNotificationWithTimeout(config_.keep_alive_interval)) return;
    base::Result<std::chrono::nanoseconds> rtt = Ping();
    if (rtt.ok()) continue;
    // An ordinary close during the ping is no keep-alive failure and is not logged. Other errors,
    // a write time-out included, end the session as ErrKeepAliveTimeout.
    if (rtt.error().SameAs(ErrSessionShutdown())) return;
    Logf("[ERR] yamux: keepalive failed: %v", rtt.error());
    ExitErr(ErrKeepAliveTimeout());
    return;
  }
}

// ---- Ending ----

void Session::ExitErr(const base::Error& err) {
  {
    base::MutexLock l(&shutdown_err_mu_);
    // The first error wins; Close fills in ErrSessionShutdown only when nothing was recorded.
    if (!shutdown_err_) shutdown_err_ = err;
  }
  (void)Close();
}

void Session::WakeAllWaiters() {
  // Passing through each lock orders the wake-up after a waiter's last look at IsClosed().
  { base::MutexLock l(&syn_mu_); }
  syn_cv_.SignalAll();
  { base::MutexLock l(&accept_mu_); }
  accept_cv_.SignalAll();
  { base::MutexLock l(&ping_mu_); }
  ping_cv_.SignalAll();
  // Held to the end, because the loop below walks the queue. Each sender waits on its own frame's
  // condition variable, so the shared ones would not wake it.
  base::MutexLock l(&send_mu_);
  send_cv_.SignalAll();
  send_room_cv_.SignalAll();
  for (const auto& rec : send_q_) rec->cv.SignalAll();
  if (writing_) writing_->cv.SignalAll();
}

base::Status Session::Close() {
  // Held throughout, so a second caller blocks until the first has finished and then returns at
  // once.
  base::MutexLock l(&shutdown_mu_);
  if (shutdown_.load()) return base::OkStatus();
  {
    base::MutexLock el(&shutdown_err_mu_);
    if (!shutdown_err_) shutdown_err_ = ErrSessionShutdown();
  }
  // Set before the wake-up, or a woken waiter would find the session open and sleep again.
  shutdown_.store(true);
  closed_.Notify();
  WakeAllWaiters();
  // Shut down before the waits below, so that a loop blocked on the socket can come out and
  // finish.
  conn_.Shutdown();
  // Waits for notifications instead of joining, which lets Keepalive close the session from its
  // own thread. With receiving over, no further incoming stream can be missed by the copy below.
  recv_done_.WaitForNotification();
  std::vector<std::shared_ptr<Stream>> streams;
  {
    base::MutexLock sl(&stream_mu_);
    for (auto& [id, stream] : streams_) streams.push_back(stream);
  }
  // Works on a copy, without `stream_mu_`, which CloseStream takes for itself.
  for (auto& stream : streams) stream->ForceClose();
  send_done_.WaitForNotification();
  return base::OkStatus();
}

}  // namespace yamux
