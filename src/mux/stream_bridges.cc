#include "mux/stream_bridges.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/mutex.h"
#include "base/notification.h"
#include "base/thread_annotations.h"
#include "yamux/errors.h"
#include "yamux/fd_sink.h"

namespace mux {
namespace {

constexpr size_t kOutboundChunk = 64 * 1024;

}  // namespace

// One stream and its socketpair end (`near_`; the other end was handed out). The inbound
// pump sleeps until the stream has bytes the socketpair could not take, its input ended, or
// the bridge is stopped; the outbound thread reads the socketpair and writes the stream.
// Stop and finished may be called from any thread; mu_ guards the pump's wake-up.
class StreamBridge {
 public:
  StreamBridge(std::shared_ptr<yamux::Stream> stream, base::UniqueFd near)
      : stream_(std::move(stream)), near_(std::move(near)) {}

  ~StreamBridge() {
    Stop();
    if (inbound_.joinable()) inbound_.join();
    if (outbound_.joinable()) outbound_.join();
  }

  // Starts both threads; when the process has no threads left to give, the stream is closed
  // and the bridge ends at once (its descriptor sees the connection end).
  base::Status Start() {
    // The receive thread calls back only when bytes stayed buffered or the input ended, so the
    // pump sleeps while the socketpair takes everything at once.
    stream_->SetReadableCallback([this] { WakeInbound(); });
    stream_->SetDataSink(yamux::NonBlockingFdSink(near_.get()));
    try {
      inbound_ = std::thread([this] { InboundLoop(); });
      outbound_ = std::thread([this] { OutboundLoop(); });
    } catch (const std::system_error& e) {
      Stop();
      if (inbound_.joinable()) {
        Finish();  // in place of the outbound thread, which never ran; the pump ends on its own
      } else {
        running_.store(1);
        Finish();
      }
      return base::Errorf("cannot bridge the stream: %s", e.what());
    }
    return base::OkStatus();
  }

  bool finished() const { return running_.load() == 0; }

  // Wakes both threads for good: the socketpair end is shut down and the pump told to stop.
  void Stop() EXCLUDES(mu_) {
    stopped_.Notify();
    WakeInbound();
    ::shutdown(near_.get(), SHUT_RDWR);
  }

 private:
  // On the receive thread (or a closing thread, under the stream's receive lock), and by Stop.
  void WakeInbound() EXCLUDES(mu_) {
    base::MutexLock lock(&mu_);
    wake_ = true;
    cv_.Signal();
  }

  void InboundLoop() EXCLUDES(mu_) {
    base::Status ended;
    for (;;) {
      {
        base::MutexLock lock(&mu_);
        while (!wake_) cv_.Wait(&mu_);
        wake_ = false;
      }
      if (stopped_.HasBeenNotified()) break;
      yamux::IoResult r = stream_->FlushToSink();
      while (r.status.ok() && r.n > 0) {
        pollfd p{near_.get(), POLLOUT, 0};
        while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
          // Nobody reads the other end any more: what is left, and what still comes, is
          // dropped so the peer's window keeps moving until it ends the stream.
          stream_->SetDataSink([](std::string_view data) { return data.size(); });
        }
        r = stream_->FlushToSink();
      }
      if (!r.status.ok()) {
        ended = r.status;
        break;
      }
    }
    // The peer's FIN is a half-close: the local side may still answer. A reset, a session
    // that went away or a stop end the connection both ways.
    bool half_closed = !ended.ok() && ended.error().SameAs(base::ErrEOF()) &&
                       stream_->GetState() == yamux::Stream::kRemoteClose;
    ::shutdown(near_.get(), half_closed ? SHUT_WR : SHUT_RDWR);
    Finish();
  }

  void OutboundLoop() {
    std::vector<char> buf(kOutboundChunk);
    for (;;) {
      ssize_t n = ::read(near_.get(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      yamux::IoResult w = stream_->Write(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (!w.status.ok()) {
        ::shutdown(near_.get(), SHUT_RDWR);
        break;
      }
    }
    // A shut-down write side is a half-close: the peer may still answer. A descriptor closed
    // (or reset) altogether reads nothing more, so the stream closes and the pump stops.
    pollfd p{near_.get(), 0, 0};
    bool gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
    if (gone) {
      (void)stream_->Close();
    } else {
      (void)stream_->CloseWrite();
    }
    Finish();
  }

  // The last thread out detaches the bridge from its stream.
  void Finish() {
    if (running_.fetch_sub(1) != 1) return;
    stream_->SetDataSink(nullptr);
    stream_->SetReadableCallback(nullptr);
    (void)stream_->Close();
  }

  std::shared_ptr<yamux::Stream> stream_;
  base::UniqueFd near_;
  std::atomic<int> running_{2};
  base::Notification stopped_;
  base::Mutex mu_;
  base::CondVar cv_;
  bool wake_ GUARDED_BY(mu_) = true;  // bytes may have arrived before the hooks were set
  std::thread inbound_;
  std::thread outbound_;
};

StreamBridges::StreamBridges() = default;

StreamBridges::~StreamBridges() {
  // The threads are joined without the lock: nothing they do needs it, and nobody else may
  // call in while the bridges are being destroyed anyway.
  std::list<std::unique_ptr<StreamBridge>> bridges;
  {
    base::MutexLock lock(&mu_);
    bridges.swap(bridges_);
  }
  for (auto& b : bridges) b->Stop();
  bridges.clear();
}

base::Result<base::UniqueFd> StreamBridges::Bridge(std::shared_ptr<yamux::Stream> stream) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    int err = errno;
    (void)stream->Close();
    return base::Errorf("socketpair: %s", std::strerror(err));
  }
  base::UniqueFd near(pair[0]);
  base::UniqueFd far(pair[1]);
  int flags = ::fcntl(far.get(), F_GETFL);
  if (flags < 0 || ::fcntl(far.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    int err = errno;
    (void)stream->Close();
    return base::Errorf("fcntl: %s", std::strerror(err));
  }
  auto bridge = std::make_unique<StreamBridge>(std::move(stream), std::move(near));
  base::Status started = bridge->Start();
  base::MutexLock lock(&mu_);
  if (!started.ok()) {
    // Kept until its one thread (if any) has ended; reaped like any other.
    bridges_.push_back(std::move(bridge));
    return started.error();
  }
  Reap();
  bridges_.push_back(std::move(bridge));
  return far;
}

size_t StreamBridges::ActiveForTesting() {
  base::MutexLock lock(&mu_);
  Reap();
  return bridges_.size();
}

void StreamBridges::Reap() {
  bridges_.remove_if([](const std::unique_ptr<StreamBridge>& b) { return b->finished(); });
}

}  // namespace mux
