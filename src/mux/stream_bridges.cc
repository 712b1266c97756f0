#include "mux/stream_bridges.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/format.h"
#include "io/loop_objects.h"
#include "io/nonblocking.h"
#include "yamux/errors.h"
#include "yamux/fd_sink.h"

namespace mux {
namespace {

// Bytes read from the descriptor at a time: one Data frame's worth.
constexpr size_t kOutboundChunk = 64 * 1024;

}  // namespace

class StreamBridge;

// What the bridges share with their owner: which still run, so that it can end them and wait
// for them.
struct StreamBridges::Shared {
  io::LoopObjects<StreamBridge> live;
};

// One stream and its socketpair end (`near_`; the other end was handed out). Pump and the
// methods it calls run on the bridge's loop thread, which owns the fields not marked
// otherwise; the session's threads only poke it (post a Pump) through the stream's event
// callback and the written-frame callback.
class StreamBridge : public std::enable_shared_from_this<StreamBridge> {
 public:
  StreamBridge(std::shared_ptr<StreamBridges::Shared> shared, io::EventLoop* loop,
               std::shared_ptr<yamux::Stream> stream, base::UniqueFd near)
      : shared_(std::move(shared)),
        loop_(loop),
        stream_(std::move(stream)),
        near_(std::move(near)) {}

  // Any thread: hooks the stream up; the receive thread writes into the socketpair from now on.
  void Attach() {
    self_ = shared_from_this();
    std::weak_ptr<StreamBridge> weak = weak_from_this();
    stream_->SetDataSink(yamux::NonBlockingFdSink(near_.get()));
    stream_->SetEventCallback([weak] {
      if (auto self = weak.lock()) self->Poke();
    });
  }

  // Any thread: runs Pump on the loop soon; pokes that come while one is pending merge into it.
  void Poke() {
    if (poke_pending_.exchange(true)) return;
    std::weak_ptr<StreamBridge> weak = weak_from_this();
    loop_->Post([weak] {
      if (auto self = weak.lock()) {
        self->poke_pending_.store(false);
        self->Pump();
      }
    });
  }

  void Begin() {
    if (done_) return;
    near_watch_ = loop_->Watch(
        near_.get(), 0, [self = shared_from_this()](uint32_t events) { self->OnReady(events); });
    if (near_watch_ == 0) {
      stream_->Reset();
      return Finish();
    }
    Pump();
  }

  // Ends the bridge at once: its descriptor sees the connection end and its stream closes.
  void Stop() {
    ::shutdown(near_.get(), SHUT_RDWR);
    Finish();
  }

 private:
  void OnReady(uint32_t events) {
    if (done_) return;
    // Held for the call: ending the connection drops its own reference.
    std::shared_ptr<void> hold = shared_from_this();
    if (events & (EPOLLHUP | EPOLLERR)) {
      // Nobody reads the other end any more. A hung-up descriptor is reported again and again
      // however it is watched, so it is no longer watched: what gRPC wrote before it closed is
      // read without waiting, and what the peer still sends is dropped, so that the peer's
      // window keeps moving until it ends the stream.
      loop_->Unwatch(near_watch_);
      near_watch_ = 0;
      near_hup_ = true;
      stream_->SetDataSink([](std::string_view data) { return data.size(); });
    }
    Pump();
  }

  void Pump() {
    if (done_) return;
    PumpInbound();
    PumpOutbound();
    if (inbound_done_ && outbound_done_) return Finish();
    if (near_watch_ == 0) return;
    uint32_t events = 0;
    if (inbound_waiting_) events |= EPOLLOUT;
    if (!outbound_done_ && !write_pending_.load() && pending_.empty()) events |= EPOLLIN;
    loop_->Change(near_watch_, events);
  }

  // Peer to descriptor: what the receive thread could not write waits in the stream.
  void PumpInbound() {
    if (inbound_done_) return;
    yamux::IoResult r = stream_->FlushToSink();
    inbound_waiting_ = r.status.ok() && r.n > 0;
    if (r.status.ok()) return;
    // The peer's FIN is a half-close: the local side may still answer. A reset, a session
    // that went away or a stop end the connection both ways.
    const bool half_closed = r.status.error().SameAs(base::ErrEOF()) &&
                             stream_->GetState() == yamux::Stream::kRemoteClose;
    ::shutdown(near_.get(), half_closed ? SHUT_WR : SHUT_RDWR);
    inbound_done_ = true;
    inbound_waiting_ = false;
    if (!half_closed) outbound_done_ = true;
  }

  // Descriptor to peer: one Data frame in flight at a time, each within the send window.
  void PumpOutbound() {
    if (!outbound_done_ && write_pending_.load() && StreamGone()) outbound_done_ = true;
    char buf[kOutboundChunk];
    while (!outbound_done_ && !write_pending_.load()) {
      if (!pending_.empty()) {
        if (!Send(pending_)) return;
        continue;
      }
      ssize_t n = ::read(near_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && io::WouldBlock()) return;
      if (n <= 0) return EndOutbound();
      if (!Send(std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }

  // Hands as much of `data` as the window allows to the stream and keeps the rest; false when
  // nothing more can go now.
  bool Send(std::string_view data) {
    std::weak_ptr<StreamBridge> weak = weak_from_this();
    bool written = false;
    // Set first: the send thread may report the frame written before WriteNoWait returns.
    write_pending_.store(true);
    yamux::IoResult r = stream_->WriteNoWait(
        data,
        [weak] {
          if (auto self = weak.lock()) {
            self->write_pending_.store(false);
            self->Poke();
          }
        },
        &written);
    if (written || r.n == 0) write_pending_.store(false);
    if (!r.status.ok()) {
      ::shutdown(near_.get(), SHUT_RDWR);
      pending_.clear();
      EndOutbound();
      return false;
    }
    std::string rest(data.substr(r.n));
    pending_.swap(rest);
    // A closed window opens with a window update, which pokes the bridge.
    return r.n > 0;
  }

  bool StreamGone() const {
    yamux::Stream::State state = stream_->GetState();
    return state == yamux::Stream::kClosed || state == yamux::Stream::kReset;
  }

  // The descriptor's input ended: a shut-down write side is a half-close (the peer may still
  // answer); a descriptor closed altogether reads nothing more, so the stream closes.
  void EndOutbound() {
    pollfd p{near_.get(), 0, 0};
    const bool gone = near_hup_ || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)));
    stream_->CloseNoWait(/*write_only=*/!gone);
    outbound_done_ = true;
  }

  // Detaches the bridge from its stream and lets go of everything.
  void Finish() {
    if (done_) return;
    done_ = true;
    if (near_watch_ != 0) loop_->Unwatch(near_watch_);
    near_watch_ = 0;
    stream_->SetDataSink(nullptr);
    stream_->SetEventCallback(nullptr);
    stream_->CloseNoWait(/*write_only=*/false);
    near_.Reset();
    shared_->live.Remove(this);
    // The last reference may be this one: nothing of the bridge is touched after it goes.
    std::shared_ptr<StreamBridge> keep = std::move(self_);
  }

  const std::shared_ptr<StreamBridges::Shared> shared_;
  io::EventLoop* const loop_;
  const std::shared_ptr<yamux::Stream> stream_;
  base::UniqueFd near_;
  // Keeps the bridge alive until Finish, however its watch and pokes come and go.
  std::shared_ptr<StreamBridge> self_;
  uint64_t near_watch_ = 0;
  bool done_ = false;
  bool near_hup_ = false;
  bool inbound_done_ = false;
  bool inbound_waiting_ = false;  // the stream holds bytes the socketpair could not take
  bool outbound_done_ = false;
  // What the window did not let go yet (at most one read's worth).
  std::string pending_;
  // Set by the loop, cleared by the send thread once the frame is on the wire.
  std::atomic<bool> write_pending_{false};
  std::atomic<bool> poke_pending_{false};
};

StreamBridges::StreamBridges(io::EventLoops* loops)
    : shared_(std::make_shared<Shared>()),
      loops_(loops != nullptr ? loops : io::EventLoops::Default()) {}

StreamBridges::~StreamBridges() { shared_->live.StopAllAndWait(); }

base::Result<base::UniqueFd> StreamBridges::Bridge(std::shared_ptr<yamux::Stream> stream) {
  io::EventLoop* loop = loops_ != nullptr ? loops_->Next() : nullptr;
  if (loop == nullptr) {
    stream->Reset();
    return base::Error::New("cannot bridge the stream: no event loop to run it");
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    int err = errno;
    stream->Reset();
    return base::Errorf("socketpair: %s", std::strerror(err));
  }
  base::UniqueFd far(pair[1]);
  auto bridge = std::make_shared<StreamBridge>(shared_, loop, stream, base::UniqueFd(pair[0]));
  shared_->live.Add(bridge, loop);
  bridge->Attach();
  if (!loop->Post([bridge] { bridge->Begin(); })) {
    stream->Reset();
    bridge->Stop();
    return base::Error::New("cannot bridge the stream: the event loop has stopped");
  }
  return far;
}

size_t StreamBridges::ActiveForTesting() const { return shared_->live.size(); }

}  // namespace mux
