/*
 * Takes the process from its arguments to its end: signals and parent first, then flags, the
 * binary's preparation, the serve configuration and the serve routine. PluginMain leaves through
 * EndProcess on each path, and a missing configuration becomes status 1.
 */
#include "plugin/entry.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fd_write.h"
#include "plugin/api_client_flags.h"
#include "plugin/build_version.h"
#include "plugin/mlock.h"
#include "plugin/parent_watch.h"
#include "plugin/process_streams.h"
#include "plugin/serve.h"

namespace plugin {

std::optional<ServeConfig> MakeServeConfig(const EntryConfig& entry) {
  // Locking comes before the plugin sets are made, so threads and memory that their factory
  // creates already fall under the lock and its small stacks.
  if (base::Status locked = OptionallyEnableMlock(); !locked.ok()) {
    base::WriteAll(STDOUT_FILENO, locked.error().text() + "\n");
    return std::nullopt;
  }
  base::Result<rpc::VersionedPluginSets> sets = entry.make_plugin_sets();
  if (!sets.ok()) {
    base::WriteAll(STDOUT_FILENO, sets.error().text() + "\n");
    return std::nullopt;
  }
  ServeConfig config;
  // Assigns just the HandshakeConfig base of `config`; the other fields keep their defaults until
  // set below.
  static_cast<HandshakeConfig&>(config) = entry.handshake;
  config.versioned_plugins = std::move(sets).value();
  config.server_builder = rpc::DefaultServerBuilder;
  config.auto_mtls_setup = entry.auto_mtls_setup;
  config.new_server_muxer = entry.new_server_muxer;
  config.on_logger_ready =
      [ready = entry.on_logger_ready](const std::shared_ptr<logging::Logger>& logger) {
        logger->Info("plugin starting", {"version", std::string(BuildVersion())});
        if (ready) ready(logger);
      };
  return config;
}

void PluginMain(int argc, char** argv, const EntryConfig& entry) {
  // Before any thread exists: every thread inherits the blocked interrupt.
  PrepareProcessSignals();
  // Taken early, since a parent that ended before this call would leave the adopting process
  // remembered instead.
  RememberParent();

  PluginAPIClientMeta meta;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string diagnostics;
  (void)ParseAPIClientFlags(args, &meta, &diagnostics);
  base::WriteAll(STDERR_FILENO, diagnostics);
  // An operator's question, answered before any check that only a host could pass.
  if (meta.print_version) {
    base::WriteAll(STDOUT_FILENO, std::string(BuildVersion()) + "\n");
    EndProcess(0);
  }
  if (entry.prepare) entry.prepare();

  std::optional<ServeConfig> config = MakeServeConfig(entry);
  if (!config) EndProcess(1);
  Serve(*config);
  EndProcess(0);
}

}  // namespace plugin
