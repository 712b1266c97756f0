/*
 * Supplies the netrpc fallback: both operations fail at once with the same fixed text.
 */
#include "rpc/plugin_set.h"

namespace rpc {

base::Status Plugin::NetRPCServer() {
  return base::Error::New("the netrpc plugin protocol is not supported; use gRPC");
}

base::Status Plugin::NetRPCClient() {
  return base::Error::New("the netrpc plugin protocol is not supported; use gRPC");
}

}  // namespace rpc
