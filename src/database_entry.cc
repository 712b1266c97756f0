/*
 * Wraps a GRPCDatabasePlugin as a plugin host entry and builds the table from protocol version and
 * plugin name to such entries. Service registration passes through the entry to the wrapped
 * plugin.
 */
#include "database_entry.h"

#include "dbplugin/grpc_database_plugin.h"

namespace {

class DatabaseEntry final : public rpc::Plugin, public rpc::GRPCPlugin {
 public:
  DatabaseEntry(std::shared_ptr<dbplugin::Database> impl, dbplugin::Factory factory,
                size_t max_workers) {
    plugin_.impl = std::move(impl);
    plugin_.factory_func = std::move(factory);
    plugin_.workers.max_threads = max_workers;
  }

  base::Status NetRPCServer() override { return plugin_.NetRPCServer(); }
  base::Status NetRPCClient() override { return plugin_.NetRPCClient(); }
  // The result points at this object, so it is valid only while the entry lives.
  rpc::GRPCPlugin* AsGRPC() override { return this; }

  // The database services never use the broker, so it does not cross into their layer.
  base::Status RegisterServices(rpc::GRPCBroker*, grpc::ServerBuilder* server) override {
    return plugin_.GRPCServer(nullptr, server);
  }

 private:
  dbplugin::GRPCDatabasePlugin plugin_;
};

}  // namespace

rpc::VersionedPluginSets DatabasePluginSets(std::shared_ptr<dbplugin::Database> instance,
                                            dbplugin::Factory factory, size_t max_workers) {
  rpc::VersionedPluginSets sets;
  // Each entry gets one source of instances and null for the other: a ready instance here, the
  // factory for version 6.
  sets[5]["database"] = std::make_shared<DatabaseEntry>(std::move(instance), nullptr, max_workers);
  sets[6]["database"] = std::make_shared<DatabaseEntry>(nullptr, std::move(factory), max_workers);
  return sets;
}
