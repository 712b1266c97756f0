// The agreement between plugin and host at start: which application protocol version (and so
// which plugin set) is served, and the handshake line that tells the host where to connect.
// Pure functions of their inputs and the environment; called once, on the serving thread.
#ifndef PLUGIN_NEGOTIATION_H_
#define PLUGIN_NEGOTIATION_H_

#include <string>

#include "plugin/serve_config.h"
#include "rpc/plugin_set.h"

namespace plugin {

// The negotiated version, its protocol name ("grpc" or "netrpc") and its plugin set.
struct NegotiatedProtocol {
  int version = 0;
  std::string protocol;
  rpc::PluginSet plugins;
};

// Picks the highest own version that "PLUGIN_PROTOCOL_VERSIONS" offers, else the lowest own
// version. Items that are not integers are reported on standard error and skipped.
NegotiatedProtocol ProtocolVersion(const ServeConfig& config);

// The handshake line: "1|version|network|address|protocol|certificate", then "|true" when
// `multiplex_supported`, then a line feed.
std::string HandshakeLine(int version, const std::string& network, const std::string& address,
                          const std::string& protocol, const std::string& certificate,
                          bool multiplex_supported);

}  // namespace plugin

#endif  // PLUGIN_NEGOTIATION_H_
