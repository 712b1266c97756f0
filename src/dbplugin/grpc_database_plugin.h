// GRPCDatabasePlugin: the "database" entry of the plugin sets. Over gRPC it registers the
// database, version and (multiplexed mode only) multiplexing-probe services; the older netrpc
// protocol is refused. GRPCServer is called once, from the thread that builds the gRPC server;
// the services it registers are thread-safe and live as long as the entry.
#ifndef DBPLUGIN_GRPC_DATABASE_PLUGIN_H_
#define DBPLUGIN_GRPC_DATABASE_PLUGIN_H_

#include <memory>
#include <vector>

#include <grpcpp/server_builder.h>

#include "base/result.h"
#include "dbplugin/database.h"
#include "dbplugin/worker_pool.h"

namespace dbplugin {

// The plugin host's broker as this layer sees it: never used by the database services.
class Broker {
 public:
  virtual ~Broker() = default;
};

class GRPCDatabasePlugin {
 public:
  // Makes instances per multiplexing id (protocol version 6). Ignored when Impl is set.
  Factory factory_func;
  // The one instance that serves every call (protocol version 5). Wins over FactoryFunc.
  std::shared_ptr<Database> impl;
  // The threads the engine's calls run on.
  WorkerPool::Options workers;

  GRPCDatabasePlugin();
  ~GRPCDatabasePlugin();
  GRPCDatabasePlugin(const GRPCDatabasePlugin&) = delete;
  GRPCDatabasePlugin& operator=(const GRPCDatabasePlugin&) = delete;

  // Registers the services on `server`, which must be built and shut down before this entry is
  // destroyed. `broker` may be null. Fails when neither Impl nor FactoryFunc is set.
  base::Status GRPCServer(Broker* broker, grpc::ServerBuilder* server);

  // The older protocol's server and client sides: both fail, the plugin only speaks gRPC.
  base::Status NetRPCServer();
  base::Status NetRPCClient();

 private:
  struct Served;
  std::vector<std::unique_ptr<Served>> served_;
};

// The error of the older protocol's operations.
const base::Error& ErrNetRPCNotSupported();

}  // namespace dbplugin

#endif  // DBPLUGIN_GRPC_DATABASE_PLUGIN_H_
