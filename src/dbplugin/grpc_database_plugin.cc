/*
 * Turns a configured instance or factory into registered gRPC services. Each successful GRPCServer
 * call builds a server, a pool and the services around them, gives the builder raw pointers to
 * those services and keeps the bundle until the entry is destroyed. The netrpc calls just return
 * one shared error.
 */
#include "dbplugin/grpc_database_plugin.h"

#include <utility>

#include "dbplugin/database_server.h"
#include "dbplugin/grpc_services.h"
#include "dbplugin/multiplexing.h"
#include "dbplugin/worker_pool.h"

namespace dbplugin {

// Everything one GRPCServer call registers. Members are destroyed in reverse order, so the
// services go first and the pool finishes its running jobs before the server they use goes.
struct GRPCDatabasePlugin::Served {
  Served(std::unique_ptr<DatabaseServer> s, const WorkerPool::Options& workers)
      : server(std::move(s)),
        pool(workers),
        database(server.get(), &pool),
        version(server.get(), &pool) {
    if (server->multiplexed()) multiplexing = std::make_unique<PluginMultiplexingServerImpl>(true);
  }

  // Must stay first: the members below are initialised after it, and the services take its raw
  // pointer.
  std::unique_ptr<DatabaseServer> server;
  WorkerPool pool;
  DatabaseService database;
  VersionService version;
  std::unique_ptr<PluginMultiplexingServerImpl> multiplexing;
};

const base::Error& ErrNetRPCNotSupported() {
  // Allocated once and never freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const base::Error* const kErr = new base::Error(
      base::Error::New("the database plugin does not support the netrpc protocol, only gRPC"));
  return *kErr;
}

// Defined here because the header only declares Served, and destroying the vector's elements needs
// the full type.
GRPCDatabasePlugin::GRPCDatabasePlugin() = default;
GRPCDatabasePlugin::~GRPCDatabasePlugin() = default;

base::Status GRPCDatabasePlugin::GRPCServer(Broker* broker, grpc::ServerBuilder* builder) {
  std::unique_ptr<DatabaseServer> server;
  if (impl) {
    server = DatabaseServer::Single(impl);
  } else if (factory_func) {
    server = DatabaseServer::Multiplexed(factory_func);
  } else {
    return base::Error::New("database plugin has neither an instance nor a factory");
  }
  auto served = std::make_unique<Served>(std::move(server), workers);
  if (served->multiplexing) builder->RegisterService(served->multiplexing.get());
  builder->RegisterService(&served->database);
  builder->RegisterService(&served->version);
  // Only the pointer moves, so the addresses given to the builder hold even when the vector grows.
  served_.push_back(std::move(served));
  return base::OkStatus();
}

base::Status GRPCDatabasePlugin::NetRPCServer() { return ErrNetRPCNotSupported(); }

base::Status GRPCDatabasePlugin::NetRPCClient() { return ErrNetRPCNotSupported(); }

}  // namespace dbplugin
