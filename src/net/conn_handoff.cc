#include "net/conn_handoff.h"

#include <grpcpp/server.h>
#include <grpcpp/server_posix.h>

#include "io/nonblocking.h"

namespace net {

void GRPCServerHandler::Handle(base::UniqueFd conn) {
  if (!io::SetNonBlocking(conn.get())) return;
  // gRPC owns the descriptor from here on and closes it with the connection.
  grpc::AddInsecureChannelFromFd(server_, conn.Release());
}

base::Status ServeConnections(Listener* listener, ConnHandler* handler) {
  for (;;) {
    base::Result<base::UniqueFd> conn = listener->Accept();
    if (!conn.ok()) {
      if (conn.error().SameAs(ErrListenerClosed())) return base::OkStatus();
      return conn.error();
    }
    handler->Handle(std::move(conn).value());
  }
}

}  // namespace net
