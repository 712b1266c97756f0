#include "yamux/stream.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "yamux/errors.h"
#include "yamux/session.h"

namespace yamux {
namespace {

// A send that was given up may still be queued with the stream's record, so the stream takes a
// fresh one for its next frame.
bool Abandoned(const base::Status& st) {
  return !st.ok() && (st.error().SameAs(ErrSessionShutdown()) ||
                      st.error().SameAs(ErrConnectionWriteTimeout()));
}

int64_t DeadlineToRep(Clock::time_point t) {
  return t == Clock::time_point() ? 0 : t.time_since_epoch().count();
}

}  // namespace

Stream::Stream(yamux::Session* session, uint32_t id, State state)
    : session_(session),
      id_(id),
      state_(state),
      control_rec_(std::make_shared<SendReady>()),
      send_rec_(std::make_shared<SendReady>()) {}

Stream::~Stream() = default;

Clock::time_point Stream::LoadDeadline(const std::atomic<int64_t>& slot) {
  int64_t rep = slot.load();
  return rep == 0 ? Clock::time_point() : Clock::time_point(Clock::duration(rep));
}

Stream::State Stream::GetState() const {
  base::MutexLock l(&state_mu_);
  return state_;
}

size_t Stream::BufferCapacityForTesting() const {
  base::MutexLock l(&recv_mu_);
  return recv_buf_.CapacityForTesting();
}

Addr Stream::LocalAddr() const {
  auto pin = session_ref_.lock();
  return pin ? pin->LocalAddr() : Addr{"yamux", "yamux:local"};
}

Addr Stream::RemoteAddr() const {
  auto pin = session_ref_.lock();
  return pin ? pin->RemoteAddr() : Addr{"yamux", "yamux:remote"};
}

// ---- Flags and window updates ----

uint16_t Stream::NextSendFlags() {
  switch (state_) {
    case kInit:
      state_ = kSYNSent;
      return kFlagSYN;
    case kSYNReceived:
      state_ = kEstablished;
      return kFlagACK;
    default:
      return 0;
  }
}

uint16_t Stream::SendFlags() {
  base::MutexLock l(&state_mu_);
  return NextSendFlags();
}

base::Status Stream::SendWindowUpdate() {
  base::MutexLock cl(&control_mu_);
  uint16_t flags;
  uint32_t delta;
  {
    base::MutexLock l(&recv_mu_);
    const uint32_t max = session_->config_.max_stream_window_size;
    flags = SendFlags();
    delta = max - static_cast<uint32_t>(recv_buf_.size()) - recv_window_;
    if (delta < max / 2 && flags == 0) return base::OkStatus();
    recv_window_ += delta;
  }
  base::Status st = session_->WaitForSendErr(
      control_rec_, Header::Encode(kTypeWindowUpdate, flags, id_, delta), nullptr, 0);
  if (Abandoned(st)) control_rec_ = std::make_shared<SendReady>();
  return st;
}

void Stream::ReturnWindowNoWait() {
  uint32_t delta;
  {
    base::MutexLock l(&recv_mu_);
    const uint32_t max = session_->config_.max_stream_window_size;
    delta = max - static_cast<uint32_t>(recv_buf_.size()) - recv_window_;
    if (delta < max / 2) return;
    recv_window_ += delta;
  }
  // Handed over without the receive lock, which the receive thread must not wait for. The
  // hand-over fails only once the session is closed; the credit is then taken back, so that
  // the window never counts an update that was lost.
  if (session_->QueueWindowUpdate(*this, delta)) return;
  base::MutexLock l(&recv_mu_);
  recv_window_ -= delta;
}

base::Status Stream::SendClose() {
  base::MutexLock cl(&control_mu_);
  uint16_t flags = SendFlags() | kFlagFIN;
  base::Status st = session_->WaitForSendErr(
      control_rec_, Header::Encode(kTypeWindowUpdate, flags, id_, 0), nullptr, 0);
  if (Abandoned(st)) control_rec_ = std::make_shared<SendReady>();
  return st;
}

// ---- Frames from the peer (receive thread) ----

base::Status Stream::ProcessFlags(uint16_t flags) {
  bool remove = false;
  bool established = false;
  bool woke_recv = false;
  bool woke_all = false;
  {
    base::MutexLock l(&state_mu_);
    if (flags & kFlagACK) {
      if (state_ == kSYNSent) state_ = kEstablished;
      established = true;
    }
    if (flags & kFlagFIN) {
      switch (state_) {
        case kSYNSent:
        case kSYNReceived:
        case kEstablished:
          state_ = kRemoteClose;
          break;
        case kLocalClose:
          state_ = kClosed;
          remove = true;
          break;
        default:
          session_->Logf("[ERR] yamux: unexpected FIN flag in state %d", static_cast<int>(state_));
          return ErrUnexpectedFlag();
      }
      woke_recv = true;
      woke_all = true;
    }
    if (flags & kFlagRST) {
      state_ = kReset;
      remove = true;
      woke_all = true;
    }
    if (remove && close_timer_ != 0) {
      session_->timers_->Cancel(close_timer_);
      close_timer_ = 0;
    }
  }
  // The session's tables are updated outside the state lock (the session takes its lock first
  // when it walks its streams), and before anyone wakes, so a woken reader sees them updated.
  if (established) session_->EstablishStream(id_);
  if (remove) session_->CloseStream(id_);
  if (established) SignalEstablish();
  if (woke_all) {
    NotifyWaiting();
  } else if (woke_recv) {
    recv_wakeup_.Wake();
  }
  return base::OkStatus();
}

base::Status Stream::IncrSendWindow(const Header& hdr) {
  RETURN_IF_ERROR(ProcessFlags(hdr.Flags()));
  const uint32_t increment = hdr.Length();
  uint32_t window = send_window_.load();
  do {
    // A window past 2^32-1 would wrap to a small one and stall the stream for good.
    if (uint64_t{window} + increment > UINT32_MAX) {
      session_->Logf("[ERR] yamux: send window overflow (stream: %d, window: %d, increment: %d)",
                     id_, window, increment);
      return ErrSendWindowOverflow();
    }
  } while (!send_window_.compare_exchange_weak(window, window + increment));
  send_wakeup_.Wake();
  if (increment > 0) NotifyEvent();
  return base::OkStatus();
}

base::Status Stream::ReadData(const Header& hdr, FdConn& conn) {
  // A FIN or RST that rides on a payload takes effect after the payload is buffered: a reader
  // woken in between would otherwise see end of input and never get these bytes.
  const uint16_t closing = hdr.Flags() & (kFlagFIN | kFlagRST);
  RETURN_IF_ERROR(ProcessFlags(hdr.Flags() & ~closing));
  RETURN_IF_ERROR(ReadPayload(hdr, conn));
  if (closing != 0) RETURN_IF_ERROR(ProcessFlags(closing));
  return base::OkStatus();
}

base::Status Stream::ReadPayload(const Header& hdr, FdConn& conn) {
  const uint32_t len = hdr.Length();
  if (len == 0) return base::OkStatus();
  char* dst;
  {
    base::MutexLock l(&recv_mu_);
    if (len > recv_window_) {
      session_->Logf("[ERR] yamux: receive window exceeded (stream: %d, remain: %d, recv: %d)", id_,
                     recv_window_, len);
      return ErrRecvWindowExceeded();
    }
    dst = recv_buf_.Reserve(len);
  }
  // The reserved space is invisible to readers, so no lock is held while the peer's bytes
  // trickle in.
  base::Status st = conn.ReadFull(dst, len);
  size_t taken = 0;
  {
    base::MutexLock l(&recv_mu_);
    if (!st.ok()) {
      recv_buf_.Commit(0);
    } else {
      if (sink_ && recv_buf_.size() == 0) taken = std::min<size_t>(len, sink_({dst, len}));
      recv_window_ -= len;
      recv_buf_.Commit(len, taken);
    }
  }
  if (!st.ok()) {
    session_->Logf("[ERR] yamux: Failed to read stream data: %v", st.error());
    return st;
  }
  if (taken > 0) ReturnWindowNoWait();
  if (taken < len) {
    // Only bytes left in the buffer are news for a reader; a bridge that took everything
    // is not woken for nothing.
    recv_wakeup_.Wake();
    NotifyEvent();
  }
  return base::OkStatus();
}

// ---- Reading and writing ----

IoResult Stream::Read(std::span<char> buf) {
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  for (;;) {
    {
      base::ReleasableMutexLock rl(&read_mu_);
      base::ReleasableMutexLock l(&recv_mu_);
      if (recv_buf_.size() > 0) {
        const size_t n = CopyOut(buf);
        l.Release();
        rl.Release();
        if (pin) ReturnWindowNoWait();
        recv_wakeup_.Wake();
        return {n, base::OkStatus()};
      }
      base::MutexLock sl(&state_mu_);
      if (state_ == kReset) {
        recv_wakeup_.Wake();
        return {0, ErrConnectionReset()};
      }
      if (ReadEnded()) {
        recv_wakeup_.Wake();
        return {0, base::ErrEOF()};
      }
    }
    if (!recv_wakeup_.WaitUntil(LoadDeadline(read_deadline_))) {
      recv_wakeup_.Wake();
      return {0, ErrTimeout()};
    }
  }
}

size_t Stream::CopyOut(std::span<char> buf) {
  size_t n = 0;
  while (n < buf.size()) {
    std::string_view front = recv_buf_.Front();
    if (front.empty()) break;
    front = front.substr(0, buf.size() - n);
    // Copied without the receive lock, so the receive thread never waits for the copy; the
    // bytes stay where they are until this consumer skips them.
    recv_mu_.Unlock();
    std::memcpy(buf.data() + n, front.data(), front.size());
    recv_mu_.Lock();
    recv_buf_.Skip(front.size());
    n += front.size();
  }
  return n;
}

base::Status Stream::WaitReadable(Clock::time_point deadline) {
  for (;;) {
    {
      base::MutexLock l(&recv_mu_);
      base::MutexLock sl(&state_mu_);
      bool ready = recv_buf_.size() > 0 || state_ == kReset || ReadEnded();
      if (ready) {
        recv_wakeup_.Wake();
        return base::OkStatus();
      }
    }
    if (!recv_wakeup_.WaitUntil(deadline)) return ErrTimeout();
  }
}

IoResult Stream::Write(std::string_view data) {
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  if (!pin) return {0, ErrStreamClosed()};
  base::MutexLock wl(&send_mu_);
  size_t sent = 0;
  while (sent < data.size()) {
    {
      base::MutexLock l(&state_mu_);
      if (state_ == kLocalClose || state_ == kClosed) return {sent, ErrStreamClosed()};
      if (state_ == kReset) return {sent, ErrConnectionReset()};
    }
    uint32_t window = send_window_.load();
    if (window == 0) {
      if (!send_wakeup_.WaitUntil(LoadDeadline(write_deadline_))) return {sent, ErrTimeout()};
      continue;
    }
    uint16_t flags = SendFlags();
    uint32_t len = static_cast<uint32_t>(std::min<size_t>(window, data.size() - sent));
    bool on_wire;
    base::Status st = session_->WaitForSendErr(
        send_rec_, Header::Encode(kTypeData, flags, id_, len), data.data() + sent, len, &on_wire);
    if (on_wire) {
      // Also when the wait was given up: the frame still goes out, and counting it neither
      // lets a later write overrun the peer's window nor invites the caller to send it twice.
      send_window_.fetch_sub(len);
      sent += len;
    }
    if (!st.ok()) {
      if (Abandoned(st)) send_rec_ = std::make_shared<SendReady>();
      return {sent, st};
    }
  }
  return {sent, base::OkStatus()};
}

bool Stream::ReadEnded() const {
  switch (state_) {
    case kLocalClose:
      return !keep_reading_;
    case kRemoteClose:
    case kClosed:
    case kReset:
      return true;
    default:
      return false;
  }
}

// ---- Closing ----

std::optional<bool> Stream::BeginClose(bool write_only) {
  base::MutexLock l(&state_mu_);
  const bool open = state_ == kSYNSent || state_ == kSYNReceived || state_ == kEstablished;
  if (write_only) {
    if (open) keep_reading_ = true;
  } else if (state_ == kLocalClose && keep_reading_) {
    // Close after CloseWrite: the FIN is out already, only reading ends.
    keep_reading_ = false;
    recv_wakeup_.Wake();
    return std::nullopt;
  }
  bool remove = false;
  switch (state_) {
    case kSYNSent:
    case kSYNReceived:
    case kEstablished:
      state_ = kLocalClose;
      break;
    case kRemoteClose:
      state_ = kClosed;
      remove = true;
      break;
    default:
      return std::nullopt;
  }
  if (close_timer_ != 0) {
    session_->timers_->Cancel(close_timer_);
    close_timer_ = 0;
  }
  if (!remove && session_->config_.stream_close_timeout.count() > 0) {
    std::weak_ptr<Stream> weak = weak_from_this();
    close_timer_ =
        session_->timers_->Schedule(Clock::now() + session_->config_.stream_close_timeout, [weak] {
          if (std::shared_ptr<Stream> s = weak.lock()) s->CloseTimeout();
        });
  }
  return remove;
}

base::Status Stream::CloseWrite() {
  CloseWaiting(/*write_only=*/true);
  return base::OkStatus();
}

base::Status Stream::Close() {
  CloseWaiting(/*write_only=*/false);
  return base::OkStatus();
}

void Stream::CloseWaiting(bool write_only) {
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  if (!pin) return;
  std::optional<bool> remove = BeginClose(write_only);
  if (!remove) return;
  (void)SendClose();  // a failed FIN means the session is ending; closing still succeeds
  NotifyWaiting();
  if (*remove) session_->CloseStream(id_);
}

void Stream::CloseNoWait(bool write_only) {
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  if (!pin) return;
  std::optional<bool> remove = BeginClose(write_only);
  if (!remove) return;
  auto rec = std::make_shared<SendReady>();
  rec->hdr = Header::Encode(kTypeWindowUpdate, SendFlags() | kFlagFIN, id_, 0);
  (void)session_->HandOverNoWait(rec);  // fails only when the session is ending
  NotifyWaiting();
  if (*remove) session_->CloseStream(id_);
}

void Stream::Reset() {
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  if (!pin) return;
  {
    base::MutexLock l(&state_mu_);
    if (state_ == kReset) return;
    state_ = kReset;
    if (close_timer_ != 0) {
      session_->timers_->Cancel(close_timer_);
      close_timer_ = 0;
    }
  }
  NotifyWaiting();
  session_->CloseStream(id_);
  base::MutexLock wl(&send_mu_);
  (void)session_->SendNoWait(Header::Encode(kTypeWindowUpdate, kFlagRST, id_, 0));
}

IoResult Stream::WriteNoWait(std::string_view data, std::function<void()> on_written,
                             bool* written) {
  *written = false;
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  if (!pin) return {0, ErrStreamClosed()};
  base::MutexLock wl(&send_mu_);
  {
    base::MutexLock l(&state_mu_);
    if (state_ == kLocalClose || state_ == kClosed) return {0, ErrStreamClosed()};
    if (state_ == kReset) return {0, ErrConnectionReset()};
  }
  const uint32_t window = send_window_.load();
  if (window == 0 || data.empty()) return {0, base::OkStatus()};
  const uint32_t len = static_cast<uint32_t>(std::min<size_t>(window, data.size()));
  auto rec = std::make_shared<SendReady>();
  rec->body_copy.assign(data.data(), data.data() + len);
  rec->body = rec->body_copy.data();
  rec->body_len = len;
  rec->on_written = std::move(on_written);
  rec->hdr = Header::Encode(kTypeData, SendFlags(), id_, len);
  base::Result<bool> sent = session_->HandOverNoWait(rec);
  if (!sent.ok()) return {0, sent.error()};
  send_window_.fetch_sub(len);
  *written = *sent;
  return {len, base::OkStatus()};
}

void Stream::CloseTimeout() {
  ForceClose();
  session_->CloseStream(id_);
  base::MutexLock wl(&send_mu_);
  (void)session_->SendNoWait(Header::Encode(kTypeWindowUpdate, kFlagRST, id_, 0));
}

void Stream::ForceClose() {
  {
    base::MutexLock l(&state_mu_);
    state_ = kClosed;
  }
  NotifyWaiting();
}

void Stream::NotifyWaiting() {
  recv_wakeup_.Wake();
  send_wakeup_.Wake();
  SignalEstablish();
  NotifyEvent();
}

void Stream::NotifyEvent() {
  // Most streams have no callback; they skip the lock on every frame.
  if (!has_event_callback_.load()) return;
  base::MutexLock l(&recv_mu_);
  if (on_event_) on_event_();
}

void Stream::SignalEstablish() {
  if (established_signal_.exchange(true)) return;
  uint64_t timer = open_timer_.load();
  if (timer != 0) session_->timers_->Cancel(timer);
}

// ---- Deadlines, hooks, memory ----

base::Status Stream::SetDeadline(Clock::time_point t) {
  (void)SetReadDeadline(t);
  (void)SetWriteDeadline(t);
  return base::OkStatus();
}

base::Status Stream::SetReadDeadline(Clock::time_point t) {
  read_deadline_.store(DeadlineToRep(t));
  recv_wakeup_.Wake();
  return base::OkStatus();
}

base::Status Stream::SetWriteDeadline(Clock::time_point t) {
  write_deadline_.store(DeadlineToRep(t));
  send_wakeup_.Wake();
  return base::OkStatus();
}

void Stream::SetDataSink(DataSink sink) {
  base::MutexLock l(&recv_mu_);
  sink_ = std::move(sink);
}

void Stream::SetEventCallback(EventCallback callback) {
  base::MutexLock l(&recv_mu_);
  on_event_ = std::move(callback);
  has_event_callback_.store(static_cast<bool>(on_event_));
}

IoResult Stream::FlushToSink() {
  std::shared_ptr<yamux::Session> pin = session_ref_.lock();
  size_t taken = 0;
  size_t left;
  bool ended;
  bool reset;
  {
    base::MutexLock rl(&read_mu_);
    base::MutexLock l(&recv_mu_);
    while (sink_ && recv_buf_.size() > 0) {
      std::string_view front = recv_buf_.Front();
      size_t n = std::min(front.size(), sink_(front));
      recv_buf_.Skip(n);
      taken += n;
      if (n < front.size()) break;
    }
    left = recv_buf_.size();
    base::MutexLock sl(&state_mu_);
    reset = state_ == kReset;
    ended = ReadEnded();
  }
  base::Status st;
  if (taken > 0 && pin) ReturnWindowNoWait();
  if (reset) st = ErrConnectionReset();
  if (st.ok() && left == 0 && ended) st = base::ErrEOF();
  return {left, st};
}

void Stream::Shrink() {
  base::MutexLock l(&recv_mu_);
  recv_buf_.Shrink();
}

}  // namespace yamux
