// The plugin binary: the Oracle engine behind the database entry, served under protocol
// versions 5 and 6, with automatic mutual TLS and multiplexed gRPC when the host asks.
#include <memory>
#include <string>

#include "database_entry.h"
#include "logging/logger_slot.h"
#include "mux/grpc_server_muxer.h"
#include "oci/client_library.h"
#include "oci/driver.h"
#include "oracle/oracle.h"
#include "plugin/auto_mtls.h"
#include "plugin/entry.h"
#include "plugin/handshake_cookie.h"

int main(int argc, char** argv) {
  // The client library is loaded before anything else: a library that cannot make its
  // environment ends the start here, and what was loaded is logged once there is a logger.
  // Registering fails only when the name is taken, and nothing else in the binary takes it.
  (void)oci::RegisterDriver();
  base::Result<const oci::ClientLibrary*> client = oci::PrepareClientLibrary();

  plugin::EntryConfig entry;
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
    return DatabasePluginSets(std::move(instance), [engine] { return oracle::New(engine); });
  };
  entry.auto_mtls_setup = [](const std::shared_ptr<logging::Logger>& logger,
                             const std::string& client_cert_pem) {
    return plugin::SetupAutoMTLS(logger, client_cert_pem);
  };
  entry.new_server_muxer = mux::NewGRPCServerMuxer;
  entry.on_logger_ready = [client, engine_log](const std::shared_ptr<logging::Logger>& logger) {
    engine_log->Set(logger);
    if (client.ok()) {
      logger->Info("oracle client library loaded",
                   {"path", (*client)->path, "version", (*client)->version});
    } else {
      logger->Warn("oracle client library not available", {"error", client.error()});
    }
  };
  plugin::PluginMain(argc, argv, entry);
}
