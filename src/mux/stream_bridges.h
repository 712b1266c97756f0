// Multiplexed streams as connected descriptors: each stream is bridged to one end of a
// socketpair and the other end is handed out, so a stream looks like an accepted connection to
// code that serves descriptors (the gRPC hand-off, the TLS terminator, client channels). Bytes
// from the peer go into the socketpair straight from the session's receive thread; what the
// socketpair cannot take waits in the stream (within its window) until one of the process's
// event loops finds room for it. The loop also carries the other direction, one Data frame at a
// time per stream, so no bridge holds a thread and each holds at most one frame of bytes
// beyond the stream's own window. StreamBridges is thread-safe; its destructor waits for the
// loops, so it must not run on one.
#ifndef MUX_STREAM_BRIDGES_H_
#define MUX_STREAM_BRIDGES_H_

#include <cstddef>
#include <memory>

#include "base/result.h"
#include "base/unique_fd.h"
#include "io/event_loop.h"
#include "yamux/stream.h"

namespace mux {

class StreamBridges {
 public:
  // Pumps on `loops` (null: the process's loops, io::EventLoops::Default()).
  explicit StreamBridges(io::EventLoops* loops = nullptr);
  // Ends every bridge that is still running (its descriptor sees the connection end; its
  // stream is closed) and waits until they are gone.
  ~StreamBridges();
  StreamBridges(const StreamBridges&) = delete;
  StreamBridges& operator=(const StreamBridges&) = delete;

  // A connected, non-blocking, close-on-exec descriptor that carries the bytes of `stream`
  // both ways. End of input on either side is passed on as a half-close; when the descriptor
  // is closed, so is the stream, and a reset stream ends the descriptor's connection. On an
  // error (no descriptors left, say) the stream is reset.
  base::Result<base::UniqueFd> Bridge(std::shared_ptr<yamux::Stream> stream);

  // Bridges still running.
  size_t ActiveForTesting() const;

  struct Shared;

 private:
  const std::shared_ptr<Shared> shared_;
  io::EventLoops* const loops_;
};

}  // namespace mux

#endif  // MUX_STREAM_BRIDGES_H_
