// What a client sends while its session is busy: a thread of its own reads whole packets into
// a queue, so that a break marker that arrives during a call can interrupt it at once (the
// callback, which runs under the queue's lock as the marker is queued) while the session takes
// the packets in order when it is ready. Thread-safe; the
// reading thread ends when the channel does.
#ifndef TOOLS_ORACLE_STANDIN_NET_INBOX_H_
#define TOOLS_ORACLE_STANDIN_NET_INBOX_H_

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "oranet/packet.h"
#include "tools/oracle_standin/net/packet_channel.h"

namespace oracle_standin::net {

class Inbox {
 public:
  // Starts reading `channel`; `on_break` runs on the reading thread for each break marker
  // (holding the queue's lock: it must not call back into the inbox) and once more when the
  // stream ends. `on_marker`, when set, sees every marker on the reading thread as it arrives,
  // before it is queued.
  Inbox(PacketChannel* channel, std::function<void()> on_break,
        std::function<void(const oranet::MarkerPacket&)> on_marker = nullptr);
  // Shuts the channel down and joins the reading thread.
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  // The next packet, or the error that ended the stream; fails after `timeout_ms` when that
  // is not negative.
  base::Result<std::string> Next(int timeout_ms) EXCLUDES(mu_);
  // True when a break marker waits among the unread packets, or the stream has ended: either
  // way a call that starts now should stop at once.
  bool BreakQueued() const EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  PacketChannel* const channel_;
  const std::function<void()> on_break_;
  const std::function<void(const oranet::MarkerPacket&)> on_marker_;
  mutable base::Mutex mu_;
  base::CondVar cv_;
  std::deque<std::string> packets_ GUARDED_BY(mu_);
  size_t queued_bytes_ GUARDED_BY(mu_) = 0;
  std::optional<base::Error> end_ GUARDED_BY(mu_);
  std::thread reader_;
};

// True when `packet` is a marker asking to break the call in progress.
bool IsBreakMarker(const std::string& packet);
// True when `packet` is a marker resetting the conversation after a break.
bool IsResetMarker(const std::string& packet);

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_INBOX_H_
