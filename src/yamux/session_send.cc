// The send side of a session. One writer of the connection at a time: a sender that finds it
// idle (nothing queued, nothing being written) writes its own frame; otherwise it hands the
// frame to the send thread and waits for the result. Frames never interleave on the wire.
#include <sys/uio.h>

#include <cstring>

#include "yamux/errors.h"
#include "yamux/session.h"

namespace yamux {

base::Status Session::Enqueue(std::unique_lock<std::mutex>& l,
                              const std::shared_ptr<SendReady>& rec, Clock::time_point deadline) {
  while (send_q_.size() >= kSendQueueSize && !IsClosed()) {
    if (send_room_cv_.wait_until(l, deadline) == std::cv_status::timeout &&
        send_q_.size() >= kSendQueueSize && !IsClosed()) {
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
  l.unlock();
  send_cv_.notify_one();
  l.lock();
  return base::OkStatus();
}

base::Status Session::WaitForSendErr(const std::shared_ptr<SendReady>& rec, const Header& hdr,
                                     const char* body, size_t len, bool* on_wire) {
  Clock::time_point deadline = Clock::now() + config_.connection_write_timeout;
  bool ignored;
  if (on_wire == nullptr) on_wire = &ignored;
  *on_wire = false;
  std::unique_lock<std::mutex> l(send_mu_);
  rec->hdr = hdr;
  rec->body = body;
  rec->body_len = len;
  rec->written = 0;
  rec->body_copy.clear();
  rec->err.reset();
  rec->begun = false;
  if (IsClosed()) return ErrSessionShutdown();
  if (IdleLocked()) {
    base::Status st = WriteDirect(l, rec, deadline);
    *on_wire = st.ok() || st.error().SameAs(ErrConnectionWriteTimeout());
    return st;
  }
  RETURN_IF_ERROR(Enqueue(l, rec, deadline));
  auto finished = [&] { return rec->phase == SendReady::Phase::kDone || IsClosed(); };
  if (!rec->cv.wait_until(l, deadline, finished)) {
    Abandon(l, *rec);
    *on_wire = rec->phase != SendReady::Phase::kDone || !rec->err;
    return ErrConnectionWriteTimeout();
  }
  if (rec->phase == SendReady::Phase::kDone) {
    if (rec->err) return *rec->err;
    *on_wire = true;
    return base::OkStatus();
  }
  Abandon(l, *rec);
  return ErrSessionShutdown();
}

base::Status Session::WriteDirect(std::unique_lock<std::mutex>& l,
                                  const std::shared_ptr<SendReady>& rec,
                                  Clock::time_point deadline) {
  // Saves the hand-over to the send thread and back: two wake-ups per frame.
  rec->phase = SendReady::Phase::kWriting;
  writing_ = rec;
  base::Status st = WriteFrame(l, *rec, deadline);
  writing_.reset();
  const bool timed_out = !st.ok() && st.error().SameAs(ErrConnectionWriteTimeout());
  if (timed_out) {
    // Part of the frame may be on the wire: the send thread finishes it, from a copy of the
    // rest, before anything else.
    Abandon(l, *rec);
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
  l.unlock();
  if (wake) send_cv_.notify_one();
  l.lock();
  return st;
}

void Session::Abandon(std::unique_lock<std::mutex>& l, SendReady& rec) {
  // The frame may still be written later, but the caller's buffer is theirs again: whatever
  // of the body is not on the wire yet moves into a copy of the record's own.
  rec.cv.wait(l, [&] { return !rec.in_syscall; });
  if (rec.phase == SendReady::Phase::kDone || rec.body == nullptr) return;
  if (!rec.body_copy.empty() && rec.body == rec.body_copy.data()) return;
  const size_t body_done = rec.written > kHeaderSize ? rec.written - kHeaderSize : 0;
  rec.body_copy.assign(rec.body + body_done, rec.body + rec.body_len);
  rec.body = rec.body_copy.data();
  rec.body_len -= body_done;
  rec.written -= body_done;
}

base::Status Session::WriteNowOrLater(std::unique_lock<std::mutex>& l, const Header& hdr) {
  auto rec = std::make_shared<SendReady>();
  rec->hdr = hdr;
  // A deadline that has passed already: what the socket cannot take at once is left to the
  // send thread, which finishes it first.
  base::Status st = WriteDirect(l, rec, Clock::now());
  if (!st.ok() && st.error().SameAs(ErrConnectionWriteTimeout())) return base::OkStatus();
  return st;
}

base::Status Session::SendNoWait(const Header& hdr) {
  // The receive thread sends this way, so this never blocks on a full socket.
  std::unique_lock<std::mutex> l(send_mu_);
  if (IsClosed()) return ErrSessionShutdown();
  if (IdleLocked()) return WriteNowOrLater(l, hdr);
  auto rec = std::make_shared<SendReady>();
  rec->hdr = hdr;
  return Enqueue(l, rec, Clock::now() + config_.connection_write_timeout);
}

void Session::QueuePingReply(uint32_t id) {
  // Replies wait beside the queue instead of in it, so the receive thread never blocks on a
  // full queue for them.
  base::Error err = ErrSessionShutdown();
  {
    std::unique_lock<std::mutex> l(send_mu_);
    if (!IsClosed()) {
      if (IdleLocked()) {
        (void)WriteNowOrLater(l, Header::Encode(kTypePing, kFlagACK, 0, id));
        return;
      }
      if (ping_replies_.size() < kMaxPendingPingReplies) {
        ping_replies_.push_back(id);
        send_cv_.notify_one();
        return;
      }
      err = ErrConnectionWriteTimeout();
    }
  }
  Logf("[WARN] yamux: failed to send ping reply: %v", err);
}

base::Status Session::WriteFrame(std::unique_lock<std::mutex>& l, SendReady& rec,
                                 Clock::time_point deadline) {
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
    l.unlock();
    base::Result<size_t> n = conn_.WriteSome(iov, count);
    l.lock();
    rec.in_syscall = false;
    rec.cv.notify_all();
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
      l.unlock();
      bool writable = conn_.WaitWritable(deadline);
      l.lock();
      if (IsClosed()) return ErrSessionShutdown();
      if (!writable) return ErrConnectionWriteTimeout();
      continue;
    }
    rec.written += *n;
  }
  return base::OkStatus();
}

std::shared_ptr<SendReady> Session::NextFrameLocked() {
  // Ping replies go first, except after a frame that a sender began (it may be half written).
  if (!ping_replies_.empty() && (send_q_.empty() || !send_q_.front()->begun)) {
    auto rec = std::make_shared<SendReady>();
    rec->hdr = Header::Encode(kTypePing, kFlagACK, 0, ping_replies_.front());
    ping_replies_.pop_front();
    return rec;
  }
  std::shared_ptr<SendReady> rec = std::move(send_q_.front());
  send_q_.pop_front();
  send_room_cv_.notify_one();
  return rec;
}

void Session::SendLoop() {
  std::optional<base::Error> failure;
  {
    std::unique_lock<std::mutex> l(send_mu_);
    for (;;) {
      // A sender writing its own frame holds the connection until it is done with it.
      send_cv_.wait(l, [this] {
        return IsClosed() || write_failure_ ||
               (!writing_ && (!send_q_.empty() || !ping_replies_.empty()));
      });
      if (IsClosed()) break;
      if (write_failure_) {
        failure = write_failure_;
        break;
      }
      std::shared_ptr<SendReady> rec = NextFrameLocked();
      rec->phase = SendReady::Phase::kWriting;
      writing_ = rec;
      base::Status st = WriteFrame(l, *rec, Clock::time_point::max());
      writing_.reset();
      rec->phase = SendReady::Phase::kDone;
      if (!st.ok()) rec->err = st.error();
      l.unlock();
      rec->cv.notify_all();  // outside the lock, which the woken sender takes next
      l.lock();
      if (!st.ok()) {
        if (!IsClosed()) failure = st.error();
        break;
      }
    }
  }
  send_done_.Set();
  if (failure) ExitErr(*failure);
}

}  // namespace yamux
