// One logical connection inside a session: ordered bytes with half-close, reset, deadlines and a
// per-stream receive window. Every method is thread-safe; one Write and any number of Reads may
// run at once (concurrent Writes are serialised, each one whole).
//
// Its locks and what each guards:
//   state_mu_    state_, close_timer_, keep_reading_
//   read_mu_     no field: one consumer (Read or FlushToSink) takes bytes out of recv_buf_
//                at a time
//   recv_mu_     recv_window_, recv_buf_, sink_, on_event_
//   control_mu_  control_rec_, and the order of window updates and FIN
//   send_mu_     send_rec_, and one Write (or the reset after the close time-out) at a time
// Order: read_mu_, then recv_mu_, then state_mu_; control_mu_ before recv_mu_. The session's
// send lock comes after all of them.
#ifndef YAMUX_STREAM_H_
#define YAMUX_STREAM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "yamux/clock.h"
#include "yamux/coalescing_wakeup.h"
#include "yamux/fd_conn.h"
#include "yamux/header.h"
#include "yamux/recv_buffer.h"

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
  // have something new to report (buffered bytes, end of input, a reset) or the send window
  // grew. Same rules as DataSink.
  using EventCallback = std::function<void()>;

  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Buffered bytes first, then base::ErrEOF() once the stream is closed for reading;
  // ErrConnectionReset after a reset; ErrTimeout at the read deadline.
  IoResult Read(std::span<char> buf) EXCLUDES(read_mu_, recv_mu_, state_mu_);
  // Sends all of `data` unless an error stops it (n tells how much went out, or still goes out
  // after ErrConnectionWriteTimeout): ErrStreamClosed after Close, ErrConnectionReset after a
  // reset, ErrTimeout at the write deadline.
  IoResult Write(std::string_view data) EXCLUDES(send_mu_, state_mu_);
  // Sends FIN; the stream is gone once the peer's FIN came too, or is reset after the close
  // time-out. Reads then give what is buffered and end of input. Always succeeds.
  base::Status Close() EXCLUDES(state_mu_, control_mu_);
  // Sends FIN like Close but keeps reading until the peer's FIN (a half-close); a later
  // Close ends reading too. Always succeeds.
  base::Status CloseWrite() EXCLUDES(state_mu_, control_mu_);
  // Close and CloseWrite for a thread that must never wait (an event loop): the FIN is handed
  // over without waiting and goes out after every frame handed over before it.
  void CloseNoWait(bool write_only) EXCLUDES(state_mu_, control_mu_);
  // Resets the stream at once (RST to the peer); reads and writes fail from then on.
  void Reset() EXCLUDES(send_mu_);
  // Write for a thread that must never wait: hands over one Data frame of as much of `data` as
  // the send window allows (n; 0 while the window is closed, and the event callback tells when
  // it opens) and returns at once. `status.ok()` and n > 0 with `written` false: the frame is
  // on its way and `on_written` runs on the send thread once it is on the wire (never, if the
  // session ends first); one such frame at a time per stream.
  IoResult WriteNoWait(std::string_view data, std::function<void()> on_written, bool* written)
      EXCLUDES(send_mu_, state_mu_);
  // OK as soon as Read would not block; ErrTimeout when `deadline` (default: none) came first.
  base::Status WaitReadable(Clock::time_point deadline = Clock::time_point())
      EXCLUDES(recv_mu_, state_mu_);

  // Deadlines for Read and Write; the default time point clears one. Always succeed. Nothing
  // in the plugin sets one.
  base::Status SetDeadline(Clock::time_point t);
  base::Status SetReadDeadline(Clock::time_point t);
  base::Status SetWriteDeadline(Clock::time_point t);

  // Hooks for bridging the stream to another descriptor from the receive thread itself.
  void SetDataSink(DataSink sink) EXCLUDES(recv_mu_);
  void SetEventCallback(EventCallback callback) EXCLUDES(recv_mu_);
  // Offers the buffered bytes to the sink, oldest first, and returns the window the sink
  // freed. n is the count still buffered; status is base::ErrEOF() once nothing is buffered and
  // the stream is closed for reading, ErrConnectionReset after a reset.
  IoResult FlushToSink() EXCLUDES(read_mu_, recv_mu_, state_mu_);

  // Drops the receive buffer's memory when it holds no unread bytes. Nothing in the plugin
  // calls it.
  void Shrink() EXCLUDES(recv_mu_);

  // The id both sides know the stream by.
  uint32_t StreamID() const { return id_; }
  // The owning session, or null once it is gone.
  std::shared_ptr<yamux::Session> SessionForTesting() const { return session_ref_.lock(); }
  // The current state (for diagnostics).
  State GetState() const EXCLUDES(state_mu_);
  // Bytes of memory the receive buffer holds.
  size_t BufferCapacityForTesting() const EXCLUDES(recv_mu_);
  // The session's addresses while it lives. Nothing in the plugin calls them.
  Addr LocalAddr() const;
  Addr RemoteAddr() const;

 private:
  friend class yamux::Session;

  Stream(yamux::Session* session, uint32_t id, State state);

  // Flags that go out with the next frame; moves init and SYN received on.
  uint16_t NextSendFlags() REQUIRES(state_mu_);
  uint16_t SendFlags() EXCLUDES(state_mu_);
  base::Status SendWindowUpdate() EXCLUDES(control_mu_, recv_mu_, state_mu_);
  base::Status SendClose() EXCLUDES(control_mu_, state_mu_);
  // Frame handling on the receive thread.
  base::Status ProcessFlags(uint16_t flags) EXCLUDES(state_mu_);
  base::Status IncrSendWindow(const Header& hdr);
  base::Status ReadData(const Header& hdr, FdConn& conn);
  base::Status ReadPayload(const Header& hdr, FdConn& conn) EXCLUDES(recv_mu_);
  // Returns the window the reader freed, without waiting (see Session::QueueWindowUpdate).
  void ReturnWindowNoWait() EXCLUDES(recv_mu_);
  // Close's state change and timer; true when the stream is to be removed, null when there is
  // nothing to send.
  std::optional<bool> BeginClose(bool write_only) EXCLUDES(state_mu_);
  // Close and CloseWrite: the FIN goes out waiting, within the write time-out.
  void CloseWaiting(bool write_only) EXCLUDES(state_mu_, control_mu_);
  // Copies buffered bytes into `buf` (copying without recv_mu_, which it drops meanwhile) and
  // returns how many.
  size_t CopyOut(std::span<char> buf) REQUIRES(read_mu_, recv_mu_);
  // Session side.
  void ForceClose() EXCLUDES(state_mu_);
  void CloseTimeout() EXCLUDES(send_mu_);
  void NotifyWaiting();
  void NotifyEvent() EXCLUDES(recv_mu_);
  void SignalEstablish();
  // True when Read has nothing more to wait for in this state.
  bool ReadEnded() const REQUIRES(state_mu_);

  static Clock::time_point LoadDeadline(const std::atomic<int64_t>& slot);

  yamux::Session* const session_;
  std::weak_ptr<yamux::Session> session_ref_;
  const uint32_t id_;

  mutable base::Mutex state_mu_;
  State state_ GUARDED_BY(state_mu_);
  uint64_t close_timer_ GUARDED_BY(state_mu_) = 0;
  bool keep_reading_ GUARDED_BY(state_mu_) = false;  // set by CloseWrite

  base::Mutex read_mu_;
  mutable base::Mutex recv_mu_;
  uint32_t recv_window_ GUARDED_BY(recv_mu_) = kInitialStreamWindow;
  RecvBuffer recv_buf_ GUARDED_BY(recv_mu_);
  DataSink sink_ GUARDED_BY(recv_mu_);
  EventCallback on_event_ GUARDED_BY(recv_mu_);
  // Whether on_event_ is set, read without the lock.
  std::atomic<bool> has_event_callback_{false};

  base::Mutex control_mu_;
  std::shared_ptr<SendReady> control_rec_ GUARDED_BY(control_mu_);

  base::Mutex send_mu_;
  std::shared_ptr<SendReady> send_rec_ GUARDED_BY(send_mu_);
  // The window update of this stream that waits in the session's queue, if any. Guarded by the
  // session's send lock (the analysis cannot name it from here).
  std::shared_ptr<SendReady> window_rec_;
  std::atomic<uint32_t> send_window_{kInitialStreamWindow};

  CoalescingWakeup recv_wakeup_;  // for readers: bytes, end of input, reset, deadline change
  CoalescingWakeup send_wakeup_;  // for the writer: window, close, reset, deadline change
  std::atomic<bool> established_signal_{false};
  std::atomic<uint64_t> open_timer_{0};

  std::atomic<int64_t> read_deadline_{0};
  std::atomic<int64_t> write_deadline_{0};
};

}  // namespace yamux

#endif  // YAMUX_STREAM_H_
