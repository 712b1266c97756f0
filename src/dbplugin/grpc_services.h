// The gRPC callback services of the database and version services. Each call becomes a job on
// the worker pool with a call context that follows the RPC's cancellation and deadline and
// carries its incoming metadata; the framework's threads never run engine code. The services
// are thread-safe and must outlive the gRPC server they are registered on.
#ifndef DBPLUGIN_GRPC_SERVICES_H_
#define DBPLUGIN_GRPC_SERVICES_H_

#include <functional>

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_callback.h>

#include "base/context.h"
#include "dbplugin/database_server.h"
#include "dbplugin/worker_pool.h"
#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"
#include "sdk/logical/version.grpc.pb.h"

namespace dbplugin {

// The call context of an RPC: its metadata (always present, possibly empty), its deadline and,
// once `cancel` runs, its cancellation.
base::Context CallContextFrom(const grpc::ServerContextBase& rpc, std::function<void()>* cancel);

// The methods of both services take and give raw bytes: the request is parsed on the worker
// rather than by the framework, so a request that does not parse is answered with a clear
// InvalidArgument instead of the framework's bare Unimplemented.
using RawDatabaseService = v5::Database::WithRawCallbackMethod_Initialize<
    v5::Database::WithRawCallbackMethod_NewUser<v5::Database::WithRawCallbackMethod_UpdateUser<
        v5::Database::WithRawCallbackMethod_DeleteUser<v5::Database::WithRawCallbackMethod_Type<
            v5::Database::WithRawCallbackMethod_Close<v5::Database::Service>>>>>>;
using RawVersionService =
    logical::PluginVersion::WithRawCallbackMethod_Version<logical::PluginVersion::Service>;

class DatabaseService final : public RawDatabaseService {
 public:
  DatabaseService(DatabaseServer* server, WorkerPool* pool) : server_(server), pool_(pool) {}

  grpc::ServerUnaryReactor* Initialize(grpc::CallbackServerContext* rpc,
                                       const grpc::ByteBuffer* request,
                                       grpc::ByteBuffer* reply) override;
  grpc::ServerUnaryReactor* NewUser(grpc::CallbackServerContext* rpc,
                                    const grpc::ByteBuffer* request,
                                    grpc::ByteBuffer* reply) override;
  grpc::ServerUnaryReactor* UpdateUser(grpc::CallbackServerContext* rpc,
                                       const grpc::ByteBuffer* request,
                                       grpc::ByteBuffer* reply) override;
  grpc::ServerUnaryReactor* DeleteUser(grpc::CallbackServerContext* rpc,
                                       const grpc::ByteBuffer* request,
                                       grpc::ByteBuffer* reply) override;
  grpc::ServerUnaryReactor* Type(grpc::CallbackServerContext* rpc, const grpc::ByteBuffer* request,
                                 grpc::ByteBuffer* reply) override;
  grpc::ServerUnaryReactor* Close(grpc::CallbackServerContext* rpc, const grpc::ByteBuffer* request,
                                  grpc::ByteBuffer* reply) override;

 private:
  DatabaseServer* const server_;
  WorkerPool* const pool_;
};

class VersionService final : public RawVersionService {
 public:
  VersionService(DatabaseServer* server, WorkerPool* pool) : server_(server), pool_(pool) {}

  grpc::ServerUnaryReactor* Version(grpc::CallbackServerContext* rpc,
                                    const grpc::ByteBuffer* request,
                                    grpc::ByteBuffer* reply) override;

 private:
  DatabaseServer* const server_;
  WorkerPool* const pool_;
};

}  // namespace dbplugin

#endif  // DBPLUGIN_GRPC_SERVICES_H_
