// The receive side of a session: the receive thread reads every frame and handles it in order.
#include <string>

#include "yamux/errors.h"
#include "yamux/session.h"
#include "yamux/stream.h"

namespace yamux {

// Notifies recv_done_ before calling ExitErr, because ending the session waits for the receive
// thread, which is this one; the other order would leave it waiting for itself.
void Session::RecvLoop() {
  base::Status st = RecvFrames();
  recv_done_.Notify();
  ExitErr(st.error());
}

base::Status Session::RecvFrames() {
  uint8_t raw[kHeaderSize];
  for (;;) {
    base::Status st = conn_.ReadFull(raw, kHeaderSize);
    if (!st.ok()) {
      const std::string& text = st.error().text();
      // A peer that leaves between frames, or a connection closed or reset, is an ordinary end and
      // is not logged. Input that stops inside a header gives a different error, "unexpected EOF",
      // and is. The session ends either way.
      if (!st.error().SameAs(base::ErrEOF()) && text.find("closed") == std::string::npos &&
          text.find("reset by peer") == std::string::npos) {
        Logf("[ERR] yamux: Failed to read header: %v", st.error());
      }
      return st.error();
    }
    Header hdr = Header::FromBytes(raw);
    if (hdr.Version() != kProtoVersion) {
      Logf("[ERR] yamux: Invalid protocol version: %d", hdr.Version());
      return ErrInvalidVersion();
    }
    switch (hdr.MsgType()) {
      case kTypeData:
      case kTypeWindowUpdate:
        st = HandleStreamMessage(hdr);
        break;
      case kTypePing:
        st = HandlePing(hdr);
        break;
      case kTypeGoAway:
        st = HandleGoAway(hdr);
        break;
      default:
        return ErrInvalidMsgType();
    }
    if (!st.ok()) return st;
  }
}

void Session::SendGoAwayProtoErr() {
  local_go_away_.store(1);
  // The session ends right after this, so the receive thread waits (within the write time-out)
  // until the frame is on the wire; otherwise closing could overtake it.
  base::Status st = WaitForSendErr(std::make_shared<SendReady>(),
                                   Header::Encode(kTypeGoAway, 0, 0, kGoAwayProtoErr), nullptr, 0);
  if (!st.ok()) Logf("[WARN] yamux: failed to send go away: %v", st.error());
}

base::Status Session::HandleStreamMessage(const Header& hdr) {
  const uint32_t id = hdr.StreamID();
  const uint16_t flags = hdr.Flags();
  // Runs before the lookup so that a new stream is found below and the rest of its first frame
  // takes the usual path. A refused stream is not found, and its frame is skipped like one for an
  // unknown id.
  if (flags & kFlagSYN) RETURN_IF_ERROR(IncomingStream(id));

  std::shared_ptr<Stream> stream;
  {
    base::MutexLock l(&stream_mu_);
    auto it = streams_.find(id);
    if (it != streams_.end()) stream = it->second;
  }
  if (!stream) {
    // Only data frames carry a payload; a window update's length is an increment. The payload must
    // be consumed, or its bytes would be read as the next header: 100 bytes for unknown stream 99
    // are skipped here.
    if (hdr.MsgType() == kTypeData && hdr.Length() > 0) {
      Logf("[WARN] yamux: Discarding data for stream: %d", id);
      base::Status st = conn_.Discard(hdr.Length());
      if (!st.ok()) Logf("[ERR] yamux: Failed to discard data: %v", st.error());
      return base::OkStatus();
    }
    Logf("[WARN] yamux: frame for missing stream: %v", hdr.String());
    return base::OkStatus();
  }

  base::Status st = hdr.MsgType() == kTypeWindowUpdate ? stream->IncrSendWindow(hdr)
                                                       : stream->ReadData(hdr, conn_);
  if (!st.ok()) {
    SendGoAwayProtoErr();
    return st;
  }
  return base::OkStatus();
}

// An OK result means that the session goes on, not that the stream was accepted: a refusal that
// could be sent also returns OK.
base::Status Session::IncomingStream(uint32_t id) {
  if (local_go_away_.load() == 1) {
    return SendNoWait(Header::Encode(kTypeWindowUpdate, kFlagRST, id, 0));
  }
  std::shared_ptr<Stream> stream(new Stream(this, id, Stream::kSYNReceived));
  stream->session_ref_ = weak_from_this();
  bool duplicate;
  {
    base::MutexLock l(&stream_mu_);
    // emplace leaves an existing entry alone, so a repeated id does not replace the open stream.
    duplicate = !streams_.emplace(id, stream).second;
  }
  if (duplicate) {
    logger_("[ERR] yamux: duplicate stream declared");
    SendGoAwayProtoErr();
    return ErrDuplicateStream();
  }
  {
    base::MutexLock l(&accept_mu_);
    // With a backlog of 256 and nobody accepting, the 257th stream is reset and the earlier ones
    // stay queued.
    if (accept_q_.size() < static_cast<size_t>(config_.accept_backlog)) {
      accept_q_.push_back(stream);
      accept_cv_.Signal();
      return base::OkStatus();
    }
  }
  logger_("[WARN] yamux: backlog exceeded, forcing connection reset");
  {
    base::MutexLock l(&stream_mu_);
    streams_.erase(id);
  }
  return SendNoWait(Header::Encode(kTypeWindowUpdate, kFlagRST, id, 0));
}

}  // namespace yamux
