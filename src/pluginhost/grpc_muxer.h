// What the broker needs of a connection multiplexer when the host asked for multiplexed gRPC:
// listeners per broker id, routing of the next incoming stream after a knock, and new streams
// towards the host. A broker without a muxer (null) treats multiplexing as off. Implementations
// are thread-safe.
#ifndef PLUGINHOST_GRPC_MUXER_H_
#define PLUGINHOST_GRPC_MUXER_H_

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "pluginhost/listener.h"
#include "pluginhost/signal.h"
#include "pluginhost/unique_fd.h"

namespace pluginhost {

// Owned listener, named outside the class, whose Listener method would hide the type.
using ListenerPtr = std::unique_ptr<Listener>;

class GRPCMuxer {
 public:
  virtual ~GRPCMuxer() = default;

  // Routes the next incoming stream to the listener of `id`.
  virtual base::Status AcceptKnock(uint32_t id) = 0;
  // Closes the multiplexed session.
  virtual base::Status Close() = 0;
  // A new stream towards the host, as a connected descriptor.
  virtual base::Result<UniqueFd> Dial() = 0;
  // True when multiplexing is on.
  virtual bool Enabled() const = 0;
  // A listener for the streams of `id`; it reports end of input once `done` has fired.
  virtual base::Result<ListenerPtr> Listener(uint32_t id, std::shared_ptr<Signal> done) = 0;
};

// True when `muxer` exists and is on.
inline bool MuxEnabled(const GRPCMuxer* muxer) { return muxer != nullptr && muxer->Enabled(); }

}  // namespace pluginhost

#endif  // PLUGINHOST_GRPC_MUXER_H_
