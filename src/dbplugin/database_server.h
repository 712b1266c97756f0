// DatabaseServer: the server side of the database and version services in terms of wire messages.
// It finds or makes the engine instance a call is meant for (the single instance, or one per
// multiplexing id), converts the request, calls the instance and converts the reply or error
// into a gRPC status. All methods are thread-safe; the instance table is guarded by a
// reader-writer lock that is never held across an engine call (only across the factory).
#ifndef DBPLUGIN_DATABASE_SERVER_H_
#define DBPLUGIN_DATABASE_SERVER_H_

#include <map>
#include <memory>
#include <string>

#include <grpcpp/support/status.h>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "dbplugin/database.h"
#include "sdk/database/dbplugin/v5/proto/database.pb.h"
#include "sdk/logical/version.pb.h"

namespace dbplugin {

class DatabaseServer {
 public:
  // Single-instance mode: `single` serves every call, metadata is ignored.
  static std::unique_ptr<DatabaseServer> Single(std::shared_ptr<Database> single);
  // Multiplexed mode: one instance per multiplexing id, made by `factory`.
  static std::unique_ptr<DatabaseServer> Multiplexed(Factory factory);

  bool multiplexed() const { return single_impl_ == nullptr; }

  // The handlers: each fills `reply` on success and returns the call's status.
  grpc::Status Initialize(const base::Context& ctx, const v5::InitializeRequest& request,
                          v5::InitializeResponse* reply);
  grpc::Status NewUser(const base::Context& ctx, const v5::NewUserRequest& request,
                       v5::NewUserResponse* reply);
  grpc::Status UpdateUser(const base::Context& ctx, const v5::UpdateUserRequest& request,
                          v5::UpdateUserResponse* reply);
  grpc::Status DeleteUser(const base::Context& ctx, const v5::DeleteUserRequest& request,
                          v5::DeleteUserResponse* reply);
  grpc::Status Type(const base::Context& ctx, const v5::Empty& request, v5::TypeResponse* reply);
  grpc::Status Close(const base::Context& ctx, const v5::Empty& request, v5::Empty* reply);
  grpc::Status Version(const base::Context& ctx, const logical::Empty& request,
                       logical::VersionReply* reply);

  // Instances in the table now (multiplexed mode).
  size_t InstanceCountForTesting() const EXCLUDES(mu_);

 private:
  DatabaseServer(std::shared_ptr<Database> single, Factory factory);

  // The instance for the call's id, made with the factory and stored when the table has none.
  base::Result<std::shared_ptr<Database>> GetOrCreateDatabase(const base::Context& ctx)
      EXCLUDES(mu_);
  // A new instance from the factory; fails when there is no factory or it gives none.
  base::Result<std::shared_ptr<Database>> NewInstance() const;
  // Makes an instance with the factory and stores it under `id`.
  base::Result<std::shared_ptr<Database>> CreateDatabase(const std::string& id) REQUIRES(mu_);
  // The instance for the call's id; fails when the table has none.
  base::Result<std::shared_ptr<Database>> GetDatabase(const base::Context& ctx) EXCLUDES(mu_);
  // GetDatabase for a caller that holds the lock, shared or exclusive.
  base::Result<std::shared_ptr<Database>> FindDatabase(const base::Context& ctx)
      REQUIRES_SHARED(mu_);
  // An instance for a call that may carry no id. Such a call gets a transient instance that
  // is in no table; `transient` tells the caller to close it when done, so a host that polls
  // without an id cannot grow the process.
  struct Forced {
    std::shared_ptr<Database> db;
    bool transient = false;
  };
  base::Result<Forced> GetOrForceCreateDatabase(const base::Context& ctx);

  const std::shared_ptr<Database> single_impl_;
  const Factory factory_func_;
  mutable base::SharedMutex mu_;
  std::map<std::string, std::shared_ptr<Database>> instances_ GUARDED_BY(mu_);
};

// The status that reports `err` as the RPC layer reports a plain error: the code of a status
// error, Unknown for any other, with the error's text.
grpc::Status ErrorToStatus(const base::Error& err);

}  // namespace dbplugin

#endif  // DBPLUGIN_DATABASE_SERVER_H_
