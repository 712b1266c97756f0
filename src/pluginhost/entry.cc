/*
 * Carries the process from its first instruction to its exit: signals, then command-line flags,
 * then the serve configuration, then Serve. A failure while the configuration is made goes to
 * standard output and ends the process with status 1, whereas a return from Serve, whatever its
 * cause, ends it with status 0.
 */
#include "pluginhost/entry.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pluginhost/api_client_flags.h"
#include "pluginhost/fd_write.h"
#include "pluginhost/mlock.h"
#include "pluginhost/process_streams.h"
#include "pluginhost/serve.h"

namespace pluginhost {
std::optional<ServeConfig> ServeConfigMultiplex(const EntryConfig& entry) {
  if (base::Status locked = OptionallyEnableMlock(); !locked.ok()) {
    WriteAll(STDOUT_FILENO, locked.error().text() + "\n");
    return std::nullopt;
  }
  base::Result<VersionedPluginSets> sets = entry.make_plugin_sets();
  if (!sets.ok()) {
    WriteAll(STDOUT_FILENO, sets.error().text() + "\n");
    return std::nullopt;
  }
  ServeConfig config;
  // Assigns the handshake base part alone; the fields that ServeConfig adds are set one by one
  // below.
  static_cast<HandshakeConfig&>(config) = entry.handshake;
  config.versioned_plugins = std::move(sets).value();
  config.grpc_server = DefaultGRPCServer;
  config.auto_mtls_setup = entry.auto_mtls_setup;
  config.new_server_muxer = entry.new_server_muxer;
  config.on_logger_ready = entry.on_logger_ready;
  return config;
}

void PluginMain(int argc, char** argv, const EntryConfig& entry) {
  // Before any thread exists: every thread inherits the blocked interrupt.
  PrepareProcessSignals();

  PluginAPIClientMeta meta;
  // With argc 3 this keeps two arguments; with argc 0 both ends are argv and the list is empty.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string diagnostics;
  (void)ParseAPIClientFlags(args, &meta, &diagnostics);
  WriteAll(STDERR_FILENO, diagnostics);

  std::optional<ServeConfig> config = ServeConfigMultiplex(entry);
  if (!config) EndProcess(1);
  Serve(*config);
  EndProcess(0);
}

}  // namespace pluginhost
