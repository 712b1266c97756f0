// The plugin binary: the Oracle engine behind the database entry, served under protocol
// versions 5 and 6, with automatic mutual TLS and multiplexed gRPC when the host asks.
#include <memory>
#include <optional>
#include <string>

#include "database_entry.h"
#include "logging/logger_slot.h"
#include "mux/grpc_server_muxer.h"
#include "oci/warnings.h"
#include "oci8/path.h"
#include "oracle/oracle.h"
#include "plugin/auto_mtls.h"
#include "plugin/entry.h"
#include "plugin/handshake_cookie.h"
#include "plugin/mlock.h"

int main(int argc, char** argv) {
  // Lives as long as the process: PluginMain never returns.
  std::optional<oci8::Selection> selection;

  plugin::EntryConfig entry;
  // The client library is loaded before anything else of a start (unless the network path is
  // forced): a library that cannot make its environment ends the start there. Which path
  // serves "oci8" is decided then and logged once there is a logger. Registering fails only
  // when the name is taken, and nothing else in the binary takes it.
  entry.prepare = [&selection] {
    selection = oci8::Prepare();
    (void)oci8::RegisterDriver(*selection);
  };
  entry.handshake.protocol_version = 0;
  entry.handshake.magic_cookie_key = plugin::kDatabaseMagicCookieKey;
  entry.handshake.magic_cookie_value = plugin::kDatabaseMagicCookieValue;
  // The engines are made before the process logger exists; their warnings go to it once the
  // serve routine has made it.
  auto engine_log = std::make_shared<logging::LoggerSlot>();
  oracle::EngineOptions engine;
  engine.log = engine_log;
  entry.make_plugin_sets = [engine]() -> base::Result<rpc::VersionedPluginSets> {
    // The factory runs once at every start, whichever version the host then picks.
    ASSIGN_OR_RETURN(std::shared_ptr<dbplugin::Database> instance, oracle::New(engine));
    // Made after the memory lock, whose worker limit applies.
    return DatabasePluginSets(
        std::move(instance), [engine] { return oracle::New(engine); }, plugin::MaxWorkers());
  };
  entry.auto_mtls_setup = [](const std::shared_ptr<logging::Logger>& logger,
                             const std::string& client_cert_pem) {
    return plugin::SetupAutoMTLS(logger, client_cert_pem);
  };
  entry.new_server_muxer = mux::NewGRPCServerMuxer;
  entry.on_logger_ready = [&selection, engine_log](const std::shared_ptr<logging::Logger>& logger) {
    engine_log->Set(logger);
    oci::SetWarningHandler([logger](const std::string& text) {
      logger->Warn("oracle client warning", {"warning", text});
    });
    if (selection) oci8::LogSelection(*selection, *logger);
  };
  plugin::PluginMain(argc, argv, entry);
}
