// A session: many ordered, flow-controlled byte streams over one socket connection, with
// keep-alive pings and an orderly Go Away. A session runs a receive thread (all frame handling,
// in order), a send thread, a timer thread (stream open and close time-outs) and, when enabled,
// a keep-alive thread. The connection has one writer at a time: the send thread, or a sender
// that finds it idle and writes its own frame. Every public method is thread-safe.
#ifndef YAMUX_SESSION_H_
#define YAMUX_SESSION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/format.h"
#include "base/result.h"
#include "yamux/config.h"
#include "yamux/fd_conn.h"
#include "yamux/header.h"
#include "yamux/signal.h"
#include "yamux/timer_queue.h"

namespace yamux {

class Stream;

// One frame to write, and the result of writing it. Guarded by the session's send lock.
// Streams reuse theirs until a sender gives up waiting on one.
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
  std::condition_variable cv;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Starts a session in the server role (even stream ids) over the connected socket `fd`,
  // which it owns from then on (after a refused configuration the descriptor stays the
  // caller's). A null `config` means DefaultConfig().
  static base::Result<std::shared_ptr<Session>> Server(int fd, const Config* config = nullptr);
  // The same in the client role (odd stream ids).
  static base::Result<std::shared_ptr<Session>> Client(int fd, const Config* config = nullptr);

  // Closes the session and waits for its threads.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The next stream the peer opened, acknowledged; the session's error once it is closed.
  base::Result<std::shared_ptr<Stream>> AcceptStream();
  // AcceptStream as a listener would call it.
  base::Result<std::shared_ptr<Stream>> Accept() { return AcceptStream(); }
  // A new stream towards the peer (its SYN is sent; data may be written at once).
  base::Result<std::shared_ptr<Stream>> OpenStream();
  // OpenStream as a dialler would call it.
  base::Result<std::shared_ptr<Stream>> Open() { return OpenStream(); }
  // Ends the session and every stream; always succeeds. Sends no Go Away.
  base::Status Close();
  // Tells the peer that this side accepts no more streams; later SYNs are answered with RST.
  base::Status GoAway();
  // The round-trip time of one ping.
  base::Result<std::chrono::nanoseconds> Ping();
  // True once the session is closed.
  bool IsClosed() const { return shutdown_.load(); }
  // Set when the session closes.
  const Event& CloseChan() const { return shutdown_ev_; }
  // The error that ended the session; none while it is open.
  std::optional<base::Error> ShutdownError() const;
  // Streams currently known to the session.
  int NumStreams() const;
  yamux::Addr LocalAddr() const { return conn_.LocalAddr(); }
  yamux::Addr RemoteAddr() const { return conn_.RemoteAddr(); }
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

  // Sending.
  // Sends one frame and waits (up to ConnectionWriteTimeout) until it is written. A frame
  // given up on after it was handed over is still written later; `on_wire`, when given, tells
  // whether the frame is or will be on the wire.
  base::Status WaitForSendErr(const std::shared_ptr<SendReady>& rec, const Header& hdr,
                              const char* body, size_t len, bool* on_wire = nullptr);
  base::Status SendNoWait(const Header& hdr);
  base::Status Enqueue(std::unique_lock<std::mutex>& l, const std::shared_ptr<SendReady>& rec,
                       Clock::time_point deadline);
  // True when nothing is queued or being written (and no write has failed): a sender may
  // write its own frame. Under send_mu_.
  bool IdleLocked() const {
    return send_q_.empty() && ping_replies_.empty() && !writing_ && !write_failure_;
  }
  // Writes `rec` on the caller's thread while the connection is idle (see waitForSendErr).
  base::Status WriteDirect(std::unique_lock<std::mutex>& l, const std::shared_ptr<SendReady>& rec,
                           Clock::time_point deadline);
  // Writes a header-only frame on an idle connection as far as the socket takes it without
  // waiting; the send thread writes the rest.
  base::Status WriteNowOrLater(std::unique_lock<std::mutex>& l, const Header& hdr);
  void Abandon(std::unique_lock<std::mutex>& l, SendReady& rec);
  void SendLoop();
  std::shared_ptr<SendReady> NextFrameLocked();
  // Writes the rest of `rec`; ErrConnectionWriteTimeout when the socket stayed full until
  // `deadline`, ErrSessionShutdown once the session closed, or the write error.
  base::Status WriteFrame(std::unique_lock<std::mutex>& l, SendReady& rec,
                          Clock::time_point deadline);
  void QueuePingReply(uint32_t id);

  // Receiving.
  void RecvLoop();
  base::Status RecvFrames();
  base::Status HandleStreamMessage(const Header& hdr);
  base::Status IncomingStream(uint32_t id);
  base::Status HandlePing(const Header& hdr);
  base::Status HandleGoAway(const Header& hdr);
  void SendGoAwayProtoErr();

  // Bookkeeping used by streams.
  void EstablishStream(uint32_t id);
  void CloseStream(uint32_t id);
  void ReleaseSynSlot(const char* missing_log_line);

  void Keepalive();
  void ExitErr(const base::Error& err);
  void WakeAllWaiters();

  const Config config_;
  const LineLogger logger_;
  FdConn conn_;

  std::atomic<uint32_t> remote_go_away_{0};
  std::atomic<uint32_t> local_go_away_{0};
  std::atomic<uint32_t> next_stream_id_;

  struct PingWaiter {
    bool replied = false;
  };
  std::mutex ping_mu_;
  std::condition_variable ping_cv_;
  std::map<uint32_t, PingWaiter*> pings_;
  uint32_t ping_id_ = 0;

  mutable std::mutex stream_mu_;
  std::unordered_map<uint32_t, std::shared_ptr<Stream>> streams_;
  std::unordered_set<uint32_t> inflight_;

  std::mutex syn_mu_;
  std::condition_variable syn_cv_;
  int syn_held_ = 0;

  std::mutex accept_mu_;
  std::condition_variable accept_cv_;
  std::deque<std::shared_ptr<Stream>> accept_q_;

  static constexpr size_t kSendQueueSize = 64;
  // A peer that floods pings without reading our replies cannot grow this without bound.
  static constexpr size_t kMaxPendingPingReplies = 1024;
  std::mutex send_mu_;
  std::condition_variable send_cv_;       // the send thread waits for frames
  std::condition_variable send_room_cv_;  // senders wait for room in the queue
  std::deque<std::shared_ptr<SendReady>> send_q_;
  // The frame on its way to the wire, by the send thread or by its own sender; none while the
  // connection is idle. Nobody else starts a frame while one is set.
  std::shared_ptr<SendReady> writing_;
  std::deque<uint32_t> ping_replies_;
  // A sender's failed write, for the send thread to end the session with.
  std::optional<base::Error> write_failure_;

  std::mutex shutdown_mu_;
  std::atomic<bool> shutdown_{false};
  mutable std::mutex shutdown_err_mu_;
  std::optional<base::Error> shutdown_err_;
  Event shutdown_ev_;
  Event recv_done_;
  Event send_done_;

  std::unique_ptr<TimerQueue> timers_;
  std::thread recv_thread_;
  std::thread send_thread_;
  std::thread keepalive_thread_;
};

}  // namespace yamux

#endif  // YAMUX_SESSION_H_
