// The plugin binary: the Oracle engine behind the database entry, served under protocol
// versions 5 and 6, with automatic mutual TLS and multiplexed gRPC when the host asks.
#include <memory>
#include <string>

#include "database_entry.h"
#include "mux/grpc_server_muxer.h"
#include "oci/client_library.h"
#include "oci/driver.h"
#include "oracle/oracle.h"
#include "plugin/auto_mtls.h"
#include "plugin/entry.h"
#include "plugin/handshake_cookie.h"
#include "plugin/mlock.h"
#include "plugin/parent_watch.h"
#include "plugin/process_streams.h"

int main(int argc, char** argv) {
  // First of all: threads that the client library starts while it makes its environment
  // inherit this thread's signal mask, and an interrupt delivered to one of them would end
  // the process.
  plugin::PrepareProcessSignals();
  plugin::RememberParent();
  // The client library is loaded before anything else: a library that cannot make its
  // environment ends the start here, and what was loaded is logged once there is a logger.
  // Registering fails only when the name is taken, and nothing else in the binary takes it.
  (void)oci::RegisterDriver();
  base::Result<const oci::ClientLibrary*> client = oci::PrepareClientLibrary();

  plugin::EntryConfig entry;
  entry.handshake.protocol_version = 0;
  entry.handshake.magic_cookie_key = plugin::kDatabaseMagicCookieKey;
  entry.handshake.magic_cookie_value = plugin::kDatabaseMagicCookieValue;
  entry.make_plugin_sets = []() -> base::Result<rpc::VersionedPluginSets> {
    // The factory runs once at every start, whichever version the host then picks.
    ASSIGN_OR_RETURN(std::shared_ptr<dbplugin::Database> instance, oracle::New());
    // Made after the memory lock, whose worker limit applies.
    return DatabasePluginSets(std::move(instance), oracle::New, plugin::MaxWorkers());
  };
  entry.auto_mtls_setup = [](const std::shared_ptr<logging::Logger>& logger,
                             const std::string& client_cert_pem) {
    return plugin::SetupAutoMTLS(logger, client_cert_pem);
  };
  entry.new_server_muxer = mux::NewGRPCServerMuxer;
  entry.on_logger_ready = [client](const std::shared_ptr<logging::Logger>& logger) {
    if (client.ok()) {
      logger->Info("oracle client library loaded",
                   {"path", (*client)->path, "version", (*client)->version});
    } else {
      logger->Warn("oracle client library not available", {"error", client.error()});
    }
  };
  plugin::PluginMain(argc, argv, entry);
}
