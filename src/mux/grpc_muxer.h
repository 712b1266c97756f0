// What the broker needs of a connection multiplexer when the host asked for multiplexed gRPC:
// listeners per broker id, routing of the next incoming stream after a knock, and new streams
// towards the host. A broker without a muxer (null) treats multiplexing as off. Implementations
// are thread-safe.
#ifndef MUX_GRPC_MUXER_H_
#define MUX_GRPC_MUXER_H_

#include <cstdint>
#include <memory>

#include "base/notification.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "net/listener.h"

namespace mux {

// Owned listener, named outside the class, whose net::Listener method would hide the type.
using ListenerPtr = std::unique_ptr<net::Listener>;

class GRPCMuxer {
 public:
  virtual ~GRPCMuxer() = default;

  // Routes the next incoming stream to the listener of `id`.
  virtual base::Status AcceptKnock(uint32_t id) = 0;
  // Closes the multiplexed session.
  virtual base::Status Close() = 0;
  // A new stream towards the host, as a connected descriptor. Only the broker's Dial uses it,
  // and nothing in the plugin calls that.
  virtual base::Result<base::UniqueFd> Dial() = 0;
  // True when multiplexing is on.
  virtual bool Enabled() const = 0;
  // A listener for the streams of `id`; it reports end of input once `done` is notified.
  virtual base::Result<ListenerPtr> Listener(uint32_t id,
                                             std::shared_ptr<base::Notification> done) = 0;
};

// The server side of a multiplexed connection: the listener of the main gRPC server, and the
// muxer of the broker. One Close serves both faces.
class ServerMuxer : public net::Listener, public GRPCMuxer {
 public:
  base::Status Close() override = 0;
};

// True when `muxer` exists and is on.
inline bool MuxEnabled(const GRPCMuxer* muxer) { return muxer != nullptr && muxer->Enabled(); }

}  // namespace mux

#endif  // MUX_GRPC_MUXER_H_
