// The hook through which transport security joins the plugin host protocol: it wraps the
// accepted-connection hand-off (terminating TLS before gRPC sees the bytes) and gives the
// credentials for connections the plugin dials itself. Implementations are thread-safe.
#ifndef NET_TRANSPORT_SECURITY_H_
#define NET_TRANSPORT_SECURITY_H_

#include <memory>

#include <grpcpp/security/credentials.h>

#include "net/conn_handoff.h"

namespace net {

class TransportSecurity {
 public:
  virtual ~TransportSecurity() = default;

  // A handler that secures each accepted connection and passes the plaintext to `next`.
  virtual std::unique_ptr<ConnHandler> Wrap(std::unique_ptr<ConnHandler> next) = 0;
  // Credentials for channels the plugin dials (broker connections to the host).
  virtual std::shared_ptr<grpc::ChannelCredentials> ClientCredentials() = 0;
  // Runs the client side of the handshake on a connection the plugin opened itself (a stream
  // of the multiplexed session) and returns the plaintext descriptor in its place.
  virtual base::Result<base::UniqueFd> SecureClientConn(base::UniqueFd conn) = 0;
};

}  // namespace net

#endif  // NET_TRANSPORT_SECURITY_H_
