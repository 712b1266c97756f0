// One logical connection inside a session: ordered bytes with half-close, reset, deadlines and a
// per-stream receive window. Every method is thread-safe; one Write and any number of Reads may
// run at once (concurrent Writes are serialised, each one whole).
#ifndef YAMUX_STREAM_H_
#define YAMUX_STREAM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "base/result.h"
#include "yamux/fd_conn.h"
#include "yamux/header.h"
#include "yamux/recv_buffer.h"
#include "yamux/signal.h"

namespace yamux {

class Session;
struct SendReady;

// What a Read or Write moved, and how it ended: bytes can have moved even when status fails.
struct IoResult {
  size_t n = 0;
  base::Status status;
};

class Stream : public std::enable_shared_from_this<Stream> {
 public:
  // Stream states; the values are part of the log texts.
  enum State : int {
    kInit = 0,
    kSYNSent = 1,
    kSYNReceived = 2,
    kEstablished = 3,
    kLocalClose = 4,
    kRemoteClose = 5,
    kClosed = 6,
    kReset = 7,
  };

  // Takes a stream's incoming bytes in order and returns how many it took (e.g. a non-blocking
  // write into a socketpair). The receive thread offers newly arrived bytes while nothing is
  // buffered; what it does not take stays buffered until FlushToSink offers it again. It must
  // not block and must not call into the session or the stream. A stream with a sink is not
  // read with Read.
  using DataSink = std::function<size_t(std::string_view data)>;
  // Called on the receive thread (or the thread that closed the stream) whenever Read may
  // have something new to report: buffered bytes, end of input, a reset. Same rules as DataSink.
  using ReadableCallback = std::function<void()>;

  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Buffered bytes first, then base::ErrEOF() once the stream is closed for reading;
  // ErrConnectionReset after a reset; ErrTimeout at the read deadline.
  IoResult Read(std::span<char> buf);
  // Sends all of `data` unless an error stops it (n tells how much went out, or still goes out
  // after ErrConnectionWriteTimeout): ErrStreamClosed after Close, ErrConnectionReset after a
  // reset, ErrTimeout at the write deadline.
  IoResult Write(std::string_view data);
  // Sends FIN; the stream is gone once the peer's FIN came too, or is reset after the close
  // time-out. Reads then give what is buffered and end of input. Always succeeds.
  base::Status Close();
  // Sends FIN like Close but keeps reading until the peer's FIN (a half-close); a later
  // Close ends reading too. Always succeeds.
  base::Status CloseWrite();
  // OK as soon as Read would not block; ErrTimeout when `deadline` (default: none) came first.
  base::Status WaitReadable(Clock::time_point deadline = Clock::time_point());

  // Deadlines for Read and Write; the default time point clears one. Always succeed.
  base::Status SetDeadline(Clock::time_point t);
  base::Status SetReadDeadline(Clock::time_point t);
  base::Status SetWriteDeadline(Clock::time_point t);

  // Hooks for bridging the stream to another descriptor from the receive thread itself.
  void SetDataSink(DataSink sink);
  void SetReadableCallback(ReadableCallback callback);
  // Offers the buffered bytes to the sink, oldest first, and returns the window the sink
  // freed. n is the count still buffered; status is base::ErrEOF() once nothing is buffered and
  // the stream is closed for reading, ErrConnectionReset after a reset.
  IoResult FlushToSink();

  // Drops the receive buffer's memory when it holds no unread bytes.
  void Shrink();

  uint32_t StreamID() const { return id_; }
  // The owning session, or null once it is gone.
  std::shared_ptr<yamux::Session> Session() const { return session_ref_.lock(); }
  // The current state (for diagnostics).
  State GetState() const;
  // Bytes of memory the receive buffer holds.
  size_t BufferCapacity() const;
  Addr LocalAddr() const;
  Addr RemoteAddr() const;

 private:
  friend class yamux::Session;

  Stream(yamux::Session* session, uint32_t id, State state);

  // Flags that go out with the next frame; moves init and SYN received on. Under state_mu_.
  uint16_t SendFlagsLocked();
  uint16_t SendFlags();
  base::Status SendWindowUpdate();
  base::Status SendClose();
  // Frame handling on the receive thread.
  base::Status ProcessFlags(uint16_t flags);
  base::Status IncrSendWindow(const Header& hdr);
  base::Status ReadData(const Header& hdr, FdConn& conn);
  base::Status ReadPayload(const Header& hdr, FdConn& conn);
  void ReturnWindowNoWait();
  // Session side.
  void ForceClose();
  void CloseTimeout();
  void NotifyWaiting();
  void NotifyReadable();
  void SignalEstablish();
  // True when Read has nothing more to wait for in this state. Under state_mu_.
  bool ReadEndedLocked() const;

  static Clock::time_point LoadDeadline(const std::atomic<int64_t>& slot);

  yamux::Session* const session_;
  std::weak_ptr<yamux::Session> session_ref_;
  const uint32_t id_;

  mutable std::mutex state_mu_;
  State state_;
  uint64_t close_timer_ = 0;   // guarded by state_mu_
  bool keep_reading_ = false;  // guarded by state_mu_: set by CloseWrite

  // One reader (Read or FlushToSink) takes bytes out of recv_buf_ at a time; taken before
  // recv_mu_.
  std::mutex read_mu_;
  mutable std::mutex recv_mu_;
  uint32_t recv_window_ = kInitialStreamWindow;
  RecvBuffer recv_buf_;
  DataSink sink_;                 // guarded by recv_mu_
  ReadableCallback on_readable_;  // guarded by recv_mu_
  std::atomic<bool> has_readable_callback_{false};

  std::mutex control_mu_;
  std::shared_ptr<SendReady> control_rec_;

  std::mutex send_mu_;
  std::shared_ptr<SendReady> send_rec_;
  std::atomic<uint32_t> send_window_{kInitialStreamWindow};

  Signal recv_notify_;
  Signal send_notify_;
  std::atomic<bool> established_signal_{false};
  std::atomic<uint64_t> open_timer_{0};

  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int64_t> write_deadline_{0};
};

}  // namespace yamux

#endif  // YAMUX_STREAM_H_
