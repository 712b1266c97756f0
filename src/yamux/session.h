// A session: many ordered, flow-controlled byte streams over one socket connection, with
// keep-alive pings and an orderly Go Away. A session runs a receive thread (all frame handling,
// in order), a send thread, a timer thread (stream open and close time-outs) and, when enabled,
// a keep-alive thread. The connection has one writer at a time: the send thread, or a sender
// that finds it idle and writes its own frame. Every public method is thread-safe.
//
// Its locks and what each guards:
//   ping_mu_         pings_, ping_id_ and the `replied` of every waiting ping
//   stream_mu_       streams_, inflight_
//   syn_mu_          syn_held_
//   accept_mu_       accept_q_
//   send_mu_         send_q_, writing_, ping_replies_, write_failure_ and the fields of every
//                    SendReady a sender has handed over
//   shutdown_err_mu_ shutdown_err_
//   shutdown_mu_     no field: it makes Close one sequence, so that every caller of Close
//                    returns only once the session is down
// A thread holds at most one of them, except that shutdown_mu_ comes before all the others and
// stream_mu_ before syn_mu_. A stream's own locks come before send_mu_.
#ifndef YAMUX_SESSION_H_
#define YAMUX_SESSION_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/notification.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "io/timer_queue.h"
#include "yamux/clock.h"
#include "yamux/config.h"
#include "yamux/fd_conn.h"
#include "yamux/header.h"

namespace yamux {

class Stream;

// One frame to write, and the result of writing it. Guarded by the session's send_mu_ (which
// the analysis cannot name from here). Streams reuse theirs until a sender gives up waiting on
// one.
struct SendReady {
  enum class Phase { kIdle, kQueued, kWriting, kDone };
  Header hdr;
  const char* body = nullptr;
  size_t body_len = 0;
  size_t written = 0;  // bytes of the header and of `body` already on the wire
  // What was not yet written of the body, once its sender gave up waiting (`body` then points
  // here, and `written` counts the header only).
  std::vector<char> body_copy;
  Phase phase = Phase::kIdle;
  bool in_syscall = false;  // the writer is reading `body` right now
  // Begun by its own sender, who left the rest to the send thread: nothing may go before it.
  bool begun = false;
  std::optional<base::Error> err;
  base::CondVar cv;  // the writer signals progress and the end of the frame
  // For a frame handed over without waiting: run by the send thread once it has written it.
  std::function<void()> on_written;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Starts a session in the server role (even stream ids) over the connected socket `fd`,
  // which it owns from then on (after a refused configuration the descriptor stays the
  // caller's; when the process has no thread to give, it is closed). A null `config` means
  // DefaultConfig().
  static base::Result<std::shared_ptr<Session>> Server(int fd, const Config* config = nullptr);
  // The same in the client role (odd stream ids).
  static base::Result<std::shared_ptr<Session>> Client(int fd, const Config* config = nullptr);

  // Closes the session and waits for its threads.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the peer opened, acknowledged; the session's error once it is closed.
  base::Result<std::shared_ptr<Stream>> AcceptStream() EXCLUDES(accept_mu_);
  // AcceptStream as a listener would call it. Nothing in the plugin calls it.
  base::Result<std::shared_ptr<Stream>> Accept() { return AcceptStream(); }
  // A new stream towards the peer (its SYN is sent; data may be written at once).
  base::Result<std::shared_ptr<Stream>> OpenStream() EXCLUDES(syn_mu_, stream_mu_);
  // OpenStream as a dialler would call it. Nothing in the plugin calls it.
  base::Result<std::shared_ptr<Stream>> Open() { return OpenStream(); }
  // Ends the session and every stream; always succeeds. Sends no Go Away.
  base::Status Close() EXCLUDES(shutdown_mu_);
  // Tells the peer that this side accepts no more streams; later SYNs are answered with RST.
  // Nothing in the plugin calls it.
  base::Status GoAway() EXCLUDES(send_mu_);
  // The round-trip time of one ping.
  base::Result<std::chrono::nanoseconds> Ping() EXCLUDES(ping_mu_, send_mu_);
  // True once the session is closed.
  bool IsClosed() const { return shutdown_.load(); }
  // Notified when the session closes. Nothing in the plugin calls it.
  const base::Notification& CloseChan() const { return closed_; }
  // The error that ended the session; none while it is open.
  std::optional<base::Error> ShutdownError() const EXCLUDES(shutdown_err_mu_);
  // Streams currently known to the session.
  int NumStreamsForTesting() const EXCLUDES(stream_mu_);
  yamux::Addr LocalAddr() const { return conn_.LocalAddr(); }
  yamux::Addr RemoteAddr() const { return conn_.RemoteAddr(); }
  // LocalAddr as a listener would call it. Nothing in the plugin calls it.
  yamux::Addr Addr() const { return LocalAddr(); }

 private:
  friend class Stream;
  friend class SessionTestPeer;

  Session(int fd, Config config, bool client);
  static base::Result<std::shared_ptr<Session>> Start(int fd, const Config* config, bool client);

  template <typename... Args>
  void Logf(std::string_view format, const Args&... args) {
    logger_(base::Format(format, args...));
  }

  // Sending. The functions that take send_mu_ held drop it around system calls and waits and
  // hold it again when they return.
  //
  // Sends one frame and waits (up to ConnectionWriteTimeout) until it is written. A frame
  // given up on after it was handed over is still written later; `on_wire`, when given, tells
  // whether the frame is or will be on the wire.
  base::Status WaitForSendErr(const std::shared_ptr<SendReady>& rec, const Header& hdr,
                              const char* body, size_t len, bool* on_wire = nullptr)
      EXCLUDES(send_mu_);
  // Hands a header-only frame over without waiting for the queue or the socket: the receive
  // thread sends this way. Fails only once the session is closed, or when so many such frames
  // wait that the peer plainly reads none of them (the frame is then dropped).
  base::Status SendNoWait(const Header& hdr) EXCLUDES(send_mu_);
  // SendRecordNoWait for a stream's own frame (one per stream at a time): no bound applies.
  base::Result<bool> HandOverNoWait(const std::shared_ptr<SendReady>& rec) EXCLUDES(send_mu_) {
    base::MutexLock l(&send_mu_);
    return SendRecordNoWait(rec);
  }
  // Hands `rec` over without waiting: written at once while the connection is idle and the
  // socket takes it (true), otherwise left to the send thread (false), beyond the queue's
  // bound: its callers keep a bound of their own (one frame per stream).
  base::Result<bool> SendRecordNoWait(const std::shared_ptr<SendReady>& rec) REQUIRES(send_mu_);
  // Queues a window update of `delta` for `stream` without waiting, adding to one of the
  // stream's that still waits in the queue; false once the session is closed.
  bool QueueWindowUpdate(Stream& stream, uint32_t delta) EXCLUDES(send_mu_);
  base::Status Enqueue(const std::shared_ptr<SendReady>& rec, Clock::time_point deadline)
      REQUIRES(send_mu_);
  // True when nothing is queued or being written (and no write has failed): a sender may
  // write its own frame.
  bool Idle() const REQUIRES(send_mu_) {
    return send_q_.empty() && ping_replies_.empty() && !writing_ && !write_failure_;
  }
  // Writes `rec` on the caller's thread while the connection is idle (see WaitForSendErr).
  base::Status WriteDirect(const std::shared_ptr<SendReady>& rec, Clock::time_point deadline)
      REQUIRES(send_mu_);
  void Abandon(SendReady& rec) REQUIRES(send_mu_);
  void SendLoop() EXCLUDES(send_mu_);
  // True when the send thread has to end or can write the next frame. A sender writing its
  // own frame holds the connection until it is done with it.
  bool SendThreadHasWork() const REQUIRES(send_mu_) {
    return IsClosed() || write_failure_ ||
           (!writing_ && (!send_q_.empty() || !ping_replies_.empty()));
  }
  std::shared_ptr<SendReady> NextFrame() REQUIRES(send_mu_);
  // Writes the rest of `rec`; ErrConnectionWriteTimeout when the socket stayed full until
  // `deadline`, ErrSessionShutdown once the session closed, or the write error.
  base::Status WriteFrame(SendReady& rec, Clock::time_point deadline) REQUIRES(send_mu_);
  void QueuePingReply(uint32_t id) EXCLUDES(send_mu_);

  // Receiving.
  void RecvLoop();
  base::Status RecvFrames();
  base::Status HandleStreamMessage(const Header& hdr) EXCLUDES(stream_mu_);
  base::Status IncomingStream(uint32_t id) EXCLUDES(stream_mu_, accept_mu_);
  base::Status HandlePing(const Header& hdr) EXCLUDES(ping_mu_);
  base::Status HandleGoAway(const Header& hdr);
  void SendGoAwayProtoErr();

  // Bookkeeping used by streams.
  void EstablishStream(uint32_t id) EXCLUDES(stream_mu_);
  void CloseStream(uint32_t id) EXCLUDES(stream_mu_);
  void ReleaseSynSlot(const char* missing_log_line) EXCLUDES(syn_mu_);

  void Keepalive();
  void ExitErr(const base::Error& err) EXCLUDES(shutdown_err_mu_);
  void WakeAllWaiters() EXCLUDES(syn_mu_, accept_mu_, ping_mu_, send_mu_);

  const Config config_;
  const LineLogger logger_;
  FdConn conn_;

  std::atomic<uint32_t> remote_go_away_{0};
  std::atomic<uint32_t> local_go_away_{0};
  std::atomic<uint32_t> next_stream_id_;

  struct PingWaiter {
    bool replied = false;  // under ping_mu_
  };
  base::Mutex ping_mu_;
  base::CondVar ping_cv_;
  std::map<uint32_t, PingWaiter*> pings_ GUARDED_BY(ping_mu_);
  uint32_t ping_id_ GUARDED_BY(ping_mu_) = 0;

  mutable base::Mutex stream_mu_;
  std::unordered_map<uint32_t, std::shared_ptr<Stream>> streams_ GUARDED_BY(stream_mu_);
  std::unordered_set<uint32_t> inflight_ GUARDED_BY(stream_mu_);

  base::Mutex syn_mu_;
  base::CondVar syn_cv_;
  int syn_held_ GUARDED_BY(syn_mu_) = 0;

  base::Mutex accept_mu_;
  base::CondVar accept_cv_;
  std::deque<std::shared_ptr<Stream>> accept_q_ GUARDED_BY(accept_mu_);

  static constexpr size_t kSendQueueSize = 64;
  // A peer that floods pings without reading our replies cannot grow this without bound.
  static constexpr size_t kMaxPendingPingReplies = 1024;
  // Likewise for the resets and Go Away frames the receive thread queues beyond the bound.
  static constexpr size_t kMaxQueuedBeyondBound = 1024;
  base::Mutex send_mu_;
  base::CondVar send_cv_;       // the send thread waits for frames
  base::CondVar send_room_cv_;  // senders wait for room in the queue
  std::deque<std::shared_ptr<SendReady>> send_q_ GUARDED_BY(send_mu_);
  // The frame on its way to the wire, by the send thread or by its own sender; none while the
  // connection is idle. Nobody else starts a frame while one is set.
  std::shared_ptr<SendReady> writing_ GUARDED_BY(send_mu_);
  std::deque<uint32_t> ping_replies_ GUARDED_BY(send_mu_);
  // A sender's failed write, for the send thread to end the session with.
  std::optional<base::Error> write_failure_ GUARDED_BY(send_mu_);

  base::Mutex shutdown_mu_;
  // Set once, under shutdown_mu_; read without it.
  std::atomic<bool> shutdown_{false};
  mutable base::Mutex shutdown_err_mu_;
  std::optional<base::Error> shutdown_err_ GUARDED_BY(shutdown_err_mu_);
  base::Notification closed_;
  base::Notification recv_done_;
  base::Notification send_done_;

  std::unique_ptr<io::TimerQueue> timers_;
  std::thread recv_thread_;
  std::thread send_thread_;
  std::thread keepalive_thread_;
};

}  // namespace yamux

#endif  // YAMUX_SESSION_H_
