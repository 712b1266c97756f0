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
#include "dbplugin/grpc_server.h"
#include "dbplugin/worker_pool.h"
#include "sdk/database/dbplugin/v5/proto/database.grpc.pb.h"
#include "sdk/logical/version.grpc.pb.h"

namespace dbplugin {

// The call context of an RPC: its metadata (always present, possibly empty), its deadline and,
// once `cancel` runs, its cancellation.
base::Context CallContextFrom(const grpc::ServerContextBase& rpc,
                              std::function<void()>* cancel);

// Runs `handler` on `pool` for the call `rpc` and finishes the call with its status; a call
// that the pool refuses (shutting down) finishes with Unavailable.
grpc::ServerUnaryReactor* Dispatch(grpc::CallbackServerContext* rpc, WorkerPool* pool,
                                   std::function<grpc::Status(const base::Context&)> handler);

class DatabaseService final : public v5::Database::CallbackService {
 public:
  DatabaseService(gRPCServer* server, WorkerPool* pool) : server_(server), pool_(pool) {}

  grpc::ServerUnaryReactor* Initialize(grpc::CallbackServerContext* rpc,
                                       const v5::InitializeRequest* request,
                                       v5::InitializeResponse* reply) override;
  grpc::ServerUnaryReactor* NewUser(grpc::CallbackServerContext* rpc,
                                    const v5::NewUserRequest* request,
                                    v5::NewUserResponse* reply) override;
  grpc::ServerUnaryReactor* UpdateUser(grpc::CallbackServerContext* rpc,
                                       const v5::UpdateUserRequest* request,
                                       v5::UpdateUserResponse* reply) override;
  grpc::ServerUnaryReactor* DeleteUser(grpc::CallbackServerContext* rpc,
                                       const v5::DeleteUserRequest* request,
                                       v5::DeleteUserResponse* reply) override;
  grpc::ServerUnaryReactor* Type(grpc::CallbackServerContext* rpc, const v5::Empty* request,
                                 v5::TypeResponse* reply) override;
  grpc::ServerUnaryReactor* Close(grpc::CallbackServerContext* rpc, const v5::Empty* request,
                                  v5::Empty* reply) override;

 private:
  gRPCServer* const server_;
  WorkerPool* const pool_;
};

class VersionService final : public logical::PluginVersion::CallbackService {
 public:
  VersionService(gRPCServer* server, WorkerPool* pool) : server_(server), pool_(pool) {}

  grpc::ServerUnaryReactor* Version(grpc::CallbackServerContext* rpc,
                                    const logical::Empty* request,
                                    logical::VersionReply* reply) override;

 private:
  gRPCServer* const server_;
  WorkerPool* const pool_;
};

}  // namespace dbplugin

#endif  // DBPLUGIN_GRPC_SERVICES_H_
