// Serve: the plugin side of the plugin host protocol. It checks the launch cookie, agrees on a
// protocol version, listens on a fresh unix socket, prints the handshake line, and serves gRPC
// until the host stops the plugin. Runs once, on the process's first thread.
#ifndef PLUGIN_SERVE_H_
#define PLUGIN_SERVE_H_

#include <string>

#include "plugin/serve_config.h"
#include "rpc/plugin_set.h"

namespace plugin {

// Returns when serving has ended (the socket file is then gone), or when the start failed in
// a way that is only logged. Ends the process itself, with status 1, when the cookie check
// fails or a pipe cannot be made.
void Serve(const ServeConfig& config);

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

// Ends the process at once with `status`, running no destructors (library threads may still
// be running); the C streams are flushed only while they still write to descriptors 1 and 2.
[[noreturn]] void EndProcess(int status);

}  // namespace plugin

#endif  // PLUGIN_SERVE_H_
