// Serve: the plugin side of the plugin host protocol. It checks the launch cookie, agrees on a
// protocol version, listens on a fresh unix socket, prints the handshake line, and serves gRPC
// until the host stops the plugin. Runs once, on the process's first thread.
#ifndef PLUGIN_SERVE_H_
#define PLUGIN_SERVE_H_

#include "plugin/serve_config.h"

namespace plugin {

// Returns when serving has ended (the socket file is then gone), or when the start failed in
// a way that is only logged. Ends the process itself, with status 1, when the cookie check
// fails, automatic mutual TLS cannot be set up, a pipe cannot be made or the negotiated
// protocol is unknown; the socket file is gone by then too.
void Serve(const ServeConfig& config);

// Ends the process at once with `status`, running no destructors (library threads may still
// be running); the C streams are flushed only while they still write to descriptors 1 and 2.
[[noreturn]] void EndProcess(int status);

}  // namespace plugin

#endif  // PLUGIN_SERVE_H_
