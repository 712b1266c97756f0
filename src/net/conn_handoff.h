// The step between accepting a connection and serving gRPC on it. The accept loop gives each
// accepted descriptor to a ConnHandler; the plain handler passes it straight to the gRPC server,
// and other handlers (a TLS terminator, for instance) wrap the next handler and pass on a
// descriptor of their own. Handle is called from the accept thread, one connection at a time.
#ifndef NET_CONN_HANDOFF_H_
#define NET_CONN_HANDOFF_H_

#include <memory>

#include "base/result.h"
#include "base/unique_fd.h"
#include "net/listener.h"

namespace grpc {
class Server;
}  // namespace grpc

namespace net {

class ConnHandler {
 public:
  virtual ~ConnHandler() = default;

  // Takes ownership of `conn`, a connected stream socket. Must return quickly: slow work (a
  // handshake with the peer) belongs elsewhere (the TLS terminator runs it on an event loop),
  // so that a client that never speaks stalls nobody.
  virtual void Handle(base::UniqueFd conn) = 0;
};

// Gives each connection to `server` as a channel of its own, in non-blocking mode (gRPC serves
// a blocking descriptor's connection but never answers on it). `server` must outlive it.
class GRPCServerHandler : public ConnHandler {
 public:
  explicit GRPCServerHandler(grpc::Server* server) : server_(server) {}
  void Handle(base::UniqueFd conn) override;

 private:
  grpc::Server* server_;
};

// Accepts from `listener` and hands every connection to `handler` until the listener is
// closed (success) or accepting fails for good (that error).
base::Status ServeConnections(Listener* listener, ConnHandler* handler);

}  // namespace net

#endif  // NET_CONN_HANDOFF_H_
