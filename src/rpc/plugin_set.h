// Plugin entries: what a plugin offers to the serve routine, and the named sets of entries that
// each application protocol version serves. Entries are created once at start and then only
// read; their methods are called from the serving thread during start-up.
#ifndef RPC_PLUGIN_SET_H_
#define RPC_PLUGIN_SET_H_

#include <map>
#include <memory>
#include <string>

#include "base/result.h"

namespace grpc {
class ServerBuilder;
}  // namespace grpc

namespace rpc {

class GRPCBroker;
class GRPCPlugin;

// One plugin entry. The older "netrpc" protocol is never negotiated by this system, so its pair
// of operations answers an error by default; an entry that speaks gRPC returns itself from
// AsGRPC().
class Plugin {
 public:
  virtual ~Plugin() = default;

  // Older protocol, plugin side: always an error unless an entry overrides it. Nothing in the
  // plugin calls it.
  virtual base::Status NetRPCServer();
  // Older protocol, host side: always an error unless an entry overrides it. Nothing in the
  // plugin calls it.
  virtual base::Status NetRPCClient();

  // The gRPC face of this entry, or null when it offers none.
  virtual GRPCPlugin* AsGRPC() { return nullptr; }
};

// The gRPC face of an entry: the plugin side of the protocol's pair of operations (the host
// side has no place in this program).
class GRPCPlugin {
 public:
  virtual ~GRPCPlugin() = default;

  // Registers the entry's services on `server` before it is built. `broker` lives as long as
  // the server; it may be kept. Called once, on the serving thread.
  virtual base::Status RegisterServices(GRPCBroker* broker, grpc::ServerBuilder* server) = 0;
};

// Plugin name -> entry.
using PluginSet = std::map<std::string, std::shared_ptr<Plugin>>;

// Application protocol version -> the set served under it.
using VersionedPluginSets = std::map<int, PluginSet>;

}  // namespace rpc

#endif  // RPC_PLUGIN_SET_H_
