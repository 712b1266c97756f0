// The send side of a session. One writer of the connection at a time: a sender that finds it
// idle (nothing queued, nothing being written) writes its own frame; otherwise it hands the
// frame to the send thread and waits for the result. Frames never interleave on the wire.
#include <sys/uio.h>

#include <cstring>

#include "yamux/errors.h"
#include "yamux/session.h"
#include "yamux/stream.h"

namespace yamux {

base::Status Session::Enqueue(const std::shared_ptr<SendReady>& rec, Clock::time_point deadline) {
  while (send_q_.size() >= kSendQueueSize && !IsClosed()) {
    if (!send_room_cv_.WaitUntil(&send_mu_, deadline) && send_q_.size() >= kSendQueueSize &&
        !IsClosed()) {
      return ErrConnectionWriteTimeout();
    }
  }
  if (IsClosed()) return ErrSessionShutdown();
  rec->phase = SendReady::Phase::kQueued;
  send_q_.push_back(rec);
  // While a frame is being written, the send thread looks at the queue once that one is done
  // (or is woken by the sender that wrote it), so it is not woken for nothing.
  if (writing_) return base::OkStatus();
  // Woken outside the lock, the send thread does not wake only to wait for it.
  send_mu_.Unlock();
  send_cv_.Signal();
  send_mu_.Lock();
  return base::OkStatus();
}

base::Status Session::WaitForSendErr(const std::shared_ptr<SendReady>& rec, const Header& hdr,
                                     const char* body, size_t len, bool* on_wire) {
  Clock::time_point deadline = Clock::now() + config_.connection_write_timeout;
  bool ignored;
  if (on_wire == nullptr) on_wire = &ignored;
  *on_wire = false;
  base::MutexLock l(&send_mu_);
  rec->hdr = hdr;
  rec->body = body;
  rec->body_len = len;
  rec->written = 0;
  rec->body_copy.clear();
  rec->err.reset();
  rec->begun = false;
  if (IsClosed()) return ErrSessionShutdown();
  if (Idle()) {
    base::Status st = WriteDirect(rec, deadline);
    *on_wire = st.ok() || st.error().SameAs(ErrConnectionWriteTimeout());
    return st;
  }
  RETURN_IF_ERROR(Enqueue(rec, deadline));
  while (rec->phase != SendReady::Phase::kDone && !IsClosed()) {
    if (!rec->cv.WaitUntil(&send_mu_, deadline)) break;
  }
  if (rec->phase != SendReady::Phase::kDone && !IsClosed()) {
    Abandon(*rec);
    *on_wire = rec->phase != SendReady::Phase::kDone || !rec->err;
    return ErrConnectionWriteTimeout();
  }
  if (rec->phase == SendReady::Phase::kDone) {
    if (rec->err) return *rec->err;
    *on_wire = true;
    return base::OkStatus();
  }
  Abandon(*rec);
  return ErrSessionShutdown();
}

base::Status Session::WriteDirect(const std::shared_ptr<SendReady>& rec,
                                  Clock::time_point deadline) {
  // Saves the hand-over to the send thread and back: two wake-ups per frame.
  rec->phase = SendReady::Phase::kWriting;
  writing_ = rec;
  base::Status st = WriteFrame(*rec, deadline);
  writing_.reset();
  const bool timed_out = !st.ok() && st.error().SameAs(ErrConnectionWriteTimeout());
  if (timed_out) {
    // Part of the frame may be on the wire: the send thread finishes it, from a copy of the
    // rest, before anything else.
    Abandon(*rec);
    rec->phase = SendReady::Phase::kQueued;
    rec->begun = true;
    send_q_.push_front(rec);
  } else {
    rec->phase = SendReady::Phase::kDone;
    // A failed write ends the session; the send thread does that, since ending waits for the
    // receive thread, which may be this one.
    if (!st.ok() && !IsClosed() && !write_failure_) write_failure_ = st.error();
  }
  const bool wake = !send_q_.empty() || !ping_replies_.empty() || write_failure_;
  send_mu_.Unlock();
  if (wake) send_cv_.Signal();
  send_mu_.Lock();
  return st;
}

void Session::Abandon(SendReady& rec) {
  // The frame may still be written later, but the caller's buffer is theirs again: whatever
  // of the body is not on the wire yet moves into a copy of the record's own.
  while (rec.in_syscall) rec.cv.Wait(&send_mu_);
  if (rec.phase == SendReady::Phase::kDone || rec.body == nullptr) return;
  if (!rec.body_copy.empty() && rec.body == rec.body_copy.data()) return;
  const size_t body_done = rec.written > kHeaderSize ? rec.written - kHeaderSize : 0;
  rec.body_copy.assign(rec.body + body_done, rec.body + rec.body_len);
  rec.body = rec.body_copy.data();
  rec.body_len -= body_done;
  rec.written -= body_done;
}

base::Status Session::SendNoWait(const Header& hdr) {
  // The receive thread sends this way, so this never blocks on a full queue or socket.
  base::MutexLock l(&send_mu_);
  if (IsClosed()) return ErrSessionShutdown();
  if (send_q_.size() >= kSendQueueSize + kMaxQueuedBeyondBound) {
    return ErrConnectionWriteTimeout();
  }
  auto rec = std::make_shared<SendReady>();
  rec->hdr = hdr;
  base::Result<bool> sent = SendRecordNoWait(rec);
  if (!sent.ok()) return sent.error();
  return base::OkStatus();
}

base::Result<bool> Session::SendRecordNoWait(const std::shared_ptr<SendReady>& rec) {
  if (IsClosed()) return ErrSessionShutdown();
  if (Idle()) {
    // A deadline that has passed already: what the socket cannot take at once is left to the
    // send thread, which finishes it first.
    base::Status st = WriteDirect(rec, Clock::now());
    if (st.ok()) return true;
    if (st.error().SameAs(ErrConnectionWriteTimeout())) return false;
    return st.error();
  }
  rec->phase = SendReady::Phase::kQueued;
  send_q_.push_back(rec);
  if (!writing_) {
    send_mu_.Unlock();
    send_cv_.Signal();
    send_mu_.Lock();
  }
  return false;
}

bool Session::QueueWindowUpdate(Stream& stream, uint32_t delta) {
  base::MutexLock l(&send_mu_);
  if (IsClosed()) return false;
  SendReady* waiting = stream.window_rec_.get();
  if (waiting != nullptr && waiting->phase == SendReady::Phase::kQueued && !waiting->begun) {
    // One update per stream waits at a time: a peer that keeps sending while we cannot write
    // grows that one instead of the queue.
    waiting->hdr = Header::Encode(kTypeWindowUpdate, 0, stream.id_, waiting->hdr.Length() + delta);
    return true;
  }
  auto rec = std::make_shared<SendReady>();
  rec->hdr = Header::Encode(kTypeWindowUpdate, 0, stream.id_, delta);
  base::Result<bool> sent = SendRecordNoWait(rec);
  if (!sent.ok()) return false;
  stream.window_rec_ = *sent ? nullptr : rec;
  return true;
}

void Session::QueuePingReply(uint32_t id) {
  // Replies wait beside the queue instead of in it, so the receive thread never blocks on a
  // full queue for them.
  base::Error err = ErrSessionShutdown();
  {
    base::MutexLock l(&send_mu_);
    if (!IsClosed()) {
      if (Idle()) {
        auto rec = std::make_shared<SendReady>();
        rec->hdr = Header::Encode(kTypePing, kFlagACK, 0, id);
        (void)SendRecordNoWait(rec);
        return;
      }
      if (ping_replies_.size() < kMaxPendingPingReplies) {
        ping_replies_.push_back(id);
        send_cv_.Signal();
        return;
      }
      err = ErrConnectionWriteTimeout();
    }
  }
  Logf("[WARN] yamux: failed to send ping reply: %v", err);
}

base::Status Session::WriteFrame(SendReady& rec, Clock::time_point deadline) {
  const size_t total = kHeaderSize + rec.body_len;
  while (rec.written < total) {
    iovec iov[2];
    int count = 0;
    if (rec.written < kHeaderSize) {
      iov[count++] = {const_cast<uint8_t*>(rec.hdr.data()) + rec.written,
                      kHeaderSize - rec.written};
    }
    if (rec.body_len > 0) {
      size_t body_done = rec.written > kHeaderSize ? rec.written - kHeaderSize : 0;
      iov[count++] = {const_cast<char*>(rec.body) + body_done, rec.body_len - body_done};
    }
    rec.in_syscall = true;
    send_mu_.Unlock();
    base::Result<size_t> n = conn_.WriteSome(iov, count);
    send_mu_.Lock();
    rec.in_syscall = false;
    rec.cv.SignalAll();
    if (!n.ok()) {
      // A session that is closing shut the socket down itself; that is no write failure.
      if (IsClosed()) return ErrSessionShutdown();
      if (rec.written < kHeaderSize) {
        Logf("[ERR] yamux: Failed to write header: %v", n.error());
      } else {
        Logf("[ERR] yamux: Failed to write body: %v", n.error());
      }
      return n.error();
    }
    if (*n == 0) {
      send_mu_.Unlock();
      bool writable = conn_.WaitWritable(deadline);
      send_mu_.Lock();
      if (IsClosed()) return ErrSessionShutdown();
      if (!writable) return ErrConnectionWriteTimeout();
      continue;
    }
    rec.written += *n;
  }
  return base::OkStatus();
}

std::shared_ptr<SendReady> Session::NextFrame() {
  // Ping replies go first, except after a frame that a sender began (it may be half written).
  if (!ping_replies_.empty() && (send_q_.empty() || !send_q_.front()->begun)) {
    auto rec = std::make_shared<SendReady>();
    rec->hdr = Header::Encode(kTypePing, kFlagACK, 0, ping_replies_.front());
    ping_replies_.pop_front();
    return rec;
  }
  std::shared_ptr<SendReady> rec = std::move(send_q_.front());
  send_q_.pop_front();
  send_room_cv_.Signal();
  return rec;
}

void Session::SendLoop() {
  std::optional<base::Error> failure;
  {
    base::MutexLock l(&send_mu_);
    for (;;) {
      while (!SendThreadHasWork()) send_cv_.Wait(&send_mu_);
      if (IsClosed()) break;
      if (write_failure_) {
        failure = write_failure_;
        break;
      }
      std::shared_ptr<SendReady> rec = NextFrame();
      rec->phase = SendReady::Phase::kWriting;
      writing_ = rec;
      base::Status st = WriteFrame(*rec, Clock::time_point::max());
      writing_.reset();
      rec->phase = SendReady::Phase::kDone;
      if (!st.ok()) rec->err = st.error();
      std::function<void()> on_written = st.ok() ? std::move(rec->on_written) : nullptr;
      send_mu_.Unlock();
      rec->cv.SignalAll();  // outside the lock, which the woken sender takes next
      if (on_written) on_written();
      send_mu_.Lock();
      if (!st.ok()) {
        if (!IsClosed()) failure = st.error();
        break;
      }
    }
  }
  send_done_.Notify();
  if (failure) ExitErr(*failure);
}

}  // namespace yamux
