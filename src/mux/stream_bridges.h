// Multiplexed streams as connected descriptors: each stream is bridged to one end of a
// socketpair and the other end is handed out, so a stream looks like an accepted connection to
// code that serves descriptors (the gRPC hand-off, the TLS terminator, client channels). Bytes
// from the peer go into the socketpair straight from the session's receive thread; a pump
// thread steps in only while the socketpair is full. One thread per stream carries the other
// direction into the stream. StreamBridges is thread-safe; mu_ guards its list of bridges.
#ifndef MUX_STREAM_BRIDGES_H_
#define MUX_STREAM_BRIDGES_H_

#include <cstddef>
#include <list>
#include <memory>

#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "base/unique_fd.h"
#include "yamux/stream.h"

namespace mux {

class StreamBridge;

class StreamBridges {
 public:
  StreamBridges();
  // Ends every bridge that is still running (its descriptor sees the connection end; its
  // stream is closed) and waits for their threads.
  ~StreamBridges();
  StreamBridges(const StreamBridges&) = delete;
  StreamBridges& operator=(const StreamBridges&) = delete;

  // A connected, non-blocking, close-on-exec descriptor that carries the bytes of `stream`
  // both ways. End of input on either side is passed on as a half-close; when the descriptor
  // is closed, so is the stream, and a reset stream ends the descriptor's connection.
  base::Result<base::UniqueFd> Bridge(std::shared_ptr<yamux::Stream> stream) EXCLUDES(mu_);

  // Bridges whose threads are still running.
  size_t ActiveForTesting() EXCLUDES(mu_);

 private:
  // Joins and drops the bridges that have finished.
  void Reap() REQUIRES(mu_);

  base::Mutex mu_;
  std::list<std::unique_ptr<StreamBridge>> bridges_ GUARDED_BY(mu_);
};

}  // namespace mux

#endif  // MUX_STREAM_BRIDGES_H_
