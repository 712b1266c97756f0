// The process entry of a plugin binary: flags (with "-version", which prints the build's version
// and ends), the binary's own preparation, memory lock, the plugin sets (made once, which is
// where the engine factory runs), then the serve routine. Runs once, on the first thread.
#ifndef PLUGIN_ENTRY_H_
#define PLUGIN_ENTRY_H_

#include <functional>

#include "base/result.h"
#include "plugin/serve_config.h"
#include "rpc/plugin_set.h"

namespace plugin {

struct EntryConfig {
  HandshakeConfig handshake;
  // Optional: prepares what the binary needs at every start (a client library, say), after
  // the flags and before anything else; it ends the process itself on what it cannot survive.
  std::function<void()> prepare;
  // Makes the plugin sets of every protocol version; called once, before the handshake line.
  // Its error text is printed on standard output and the process ends with status 1.
  std::function<base::Result<rpc::VersionedPluginSets>()> make_plugin_sets;
  // Optional hooks handed on to the serve routine.
  AutoMTLSFunc auto_mtls_setup;
  NewServerMuxerFunc new_server_muxer;
  LoggerReadyFunc on_logger_ready;
};

// The serve configuration of `entry`: locks memory when asked and makes the plugin sets; on a
// failure prints its text and a line feed on standard output and yields no configuration. The
// process logger's first line names the build's version.
std::optional<ServeConfig> MakeServeConfig(const EntryConfig& entry);

// Runs the whole entry and ends the process: status 0 after serving or after printing the
// version, 1 after a failed start.
[[noreturn]] void PluginMain(int argc, char** argv, const EntryConfig& entry);

}  // namespace plugin

#endif  // PLUGIN_ENTRY_H_
