/*
 * Carries each wire request to an engine instance and its result back. A handler checks and
 * converts the request, looks up or makes the instance, calls it with the table lock released, and
 * turns the outcome into a gRPC status. Initialize, Type and Version may make an instance; the
 * other handlers need one that is already there. Lookup and factory errors go through
 * ErrorToStatus and keep their code, while engine errors become INTERNAL with a prefix naming the
 * operation.
 */
#include "dbplugin/database_server.h"

#include <utility>

#include "base/format.h"
#include "dbplugin/marshalling.h"
#include "dbplugin/multiplexing.h"

namespace dbplugin {
namespace {

grpc::Status InvalidArgument(const std::string& message) {
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message);
}

// `format` must hold one %s, which takes the error's text; the error's own code is dropped.
grpc::Status Internal(std::string_view format, const base::Error& err) {
  return grpc::Status(grpc::StatusCode::INTERNAL, base::Format(format, err));
}

}  // namespace

grpc::Status ErrorToStatus(const base::Error& err) {
  if (err.kind() == base::ErrorKind::kStatus) {
    return grpc::Status(static_cast<grpc::StatusCode>(err.code()), err.text());
  }
  return grpc::Status(grpc::StatusCode::UNKNOWN, err.text());
}

// Single and Multiplexed each fill one argument and leave the other null. Whether single_impl_ is
// null then decides the mode for the server's whole life, as both members are const.
DatabaseServer::DatabaseServer(std::shared_ptr<Database> single, Factory factory)
    : single_impl_(std::move(single)), factory_func_(std::move(factory)) {}

std::unique_ptr<DatabaseServer> DatabaseServer::Single(std::shared_ptr<Database> single) {
  return std::unique_ptr<DatabaseServer>(new DatabaseServer(std::move(single), nullptr));
}

std::unique_ptr<DatabaseServer> DatabaseServer::Multiplexed(Factory factory) {
  return std::unique_ptr<DatabaseServer>(new DatabaseServer(nullptr, std::move(factory)));
}

size_t DatabaseServer::InstanceCountForTesting() const {
  base::ReaderMutexLock lock(&mu_);
  return instances_.size();
}

base::Result<std::shared_ptr<Database>> DatabaseServer::GetOrCreateDatabase(
    const base::Context& ctx) {
  // Needs no lock: single_impl_ is const and set before the server is shared.
  if (single_impl_) return single_impl_;
  // The id is read before anything is made, so a call with missing or bad metadata never reaches
  // the factory.
  ASSIGN_OR_RETURN(std::string id, GetMultiplexIDFromContext(ctx));
  {
    // Most calls find their instance: readers do not queue behind one another for that.
    base::ReaderMutexLock lock(&mu_);
    auto it = instances_.find(id);
    if (it != instances_.end()) return it->second;
  }
  // Looked up again under the write lock, so concurrent first calls still make one instance.
  base::WriterMutexLock lock(&mu_);
  auto it = instances_.find(id);
  if (it != instances_.end()) return it->second;
  // The factory runs with the write lock held, so calls for other ids wait for it too. A factory
  // that called back into this server would block on the same lock.
  return CreateDatabase(id);
}

// Touches no table and takes no lock, so it serves both CreateDatabase, which stores the result,
// and transient instances, which are never stored. A null instance counts as a failure, so callers
// may use the result without a null check.
base::Result<std::shared_ptr<Database>> DatabaseServer::NewInstance() const {
  if (!factory_func_) return base::Error::New("no database factory configured");
  ASSIGN_OR_RETURN(std::shared_ptr<Database> db, factory_func_());
  if (db == nullptr) return base::Error::New("database factory returned no instance");
  return db;
}

base::Result<std::shared_ptr<Database>> DatabaseServer::CreateDatabase(const std::string& id) {
  ASSIGN_OR_RETURN(std::shared_ptr<Database> db, NewInstance());
  // Reached only when the factory succeeded: a failure leaves no entry behind, and the next call
  // for the id tries again.
  instances_[id] = db;
  return db;
}

// The result is a shared_ptr copied under the lock. It keeps the instance alive for the caller
// even if a concurrent Close takes it out of the table once the lock is released.
base::Result<std::shared_ptr<Database>> DatabaseServer::GetDatabase(const base::Context& ctx) {
  base::ReaderMutexLock lock(&mu_);
  return FindDatabase(ctx);
}

base::Result<std::shared_ptr<Database>> DatabaseServer::FindDatabase(const base::Context& ctx) {
  if (single_impl_) return single_impl_;
  ASSIGN_OR_RETURN(std::string id, GetMultiplexIDFromContext(ctx));
  auto it = instances_.find(id);
  if (it == instances_.end()) return base::Error::New("no database instance found");
  return it->second;
}

base::Result<DatabaseServer::Forced> DatabaseServer::GetOrForceCreateDatabase(
    const base::Context& ctx) {
  base::Result<std::shared_ptr<Database>> db = GetOrCreateDatabase(ctx);
  if (db.ok()) return Forced{*db, false};
  // Only a missing id leads to a transient instance. An empty id, several ids or a factory error
  // go back to the caller unchanged.
  if (!db.error().Is(ErrNoMultiplexingIDFound())) return db.error();
  ASSIGN_OR_RETURN(std::shared_ptr<Database> fresh, NewInstance());
  return Forced{std::move(fresh), true};
}

// In multiplexed mode the first call for an id makes its instance here. If the engine then refuses
// the configuration, the instance stays in the table, and a second Initialize for that id reaches
// the same one.
grpc::Status DatabaseServer::Initialize(const base::Context& ctx,
                                        const v5::InitializeRequest& request,
                                        v5::InitializeResponse* reply) {
  base::Result<std::shared_ptr<Database>> db = GetOrCreateDatabase(ctx);
  if (!db.ok()) return ErrorToStatus(db.error());
  InitializeRequest record;
  record.config = StructToMap(request.config_data());
  record.verify_connection = request.verify_connection();
  base::Result<InitializeResponse> result = (*db)->Initialize(ctx, record);
  if (!result.ok()) return Internal("failed to initialize: %s", result.error());
  // The engine has already run by now, so a failure here concerns only the conversion of its
  // reply, for example a string that is not valid UTF-8.
  base::Result<google::protobuf::Struct> config = MapToStruct(result->config);
  if (!config.ok()) return Internal("failed to marshal new config to JSON: %s", config.error());
  *reply->mutable_config_data() = std::move(*config);
  return grpc::Status::OK;
}

grpc::Status DatabaseServer::NewUser(const base::Context& ctx, const v5::NewUserRequest& request,
                                     v5::NewUserResponse* reply) {
  if (!request.has_username_config()) return InvalidArgument("missing username config");
  // Stays the zero instant, meaning "not given", unless the request carries an expiration.
  Instant expiration;
  if (request.has_expiration()) {
    base::Result<Instant> when = TimestampToInstant(request.expiration());
    if (!when.ok()) {
      return InvalidArgument(base::Format("unable to parse expiration date: %s", when.error()));
    }
    expiration = *when;
  }
  // Looked up only after the request has passed its checks, so a malformed request gets
  // INVALID_ARGUMENT even when its id has no instance.
  base::Result<std::shared_ptr<Database>> db = GetDatabase(ctx);
  if (!db.ok()) return ErrorToStatus(db.error());
  base::Result<NewUserResponse> result =
      (*db)->NewUser(ctx, NewUserRequestFromProto(request, expiration));
  if (!result.ok()) return Internal("unable to create new user: %s", result.error());
  reply->set_username(result->username);
  return grpc::Status::OK;
}

grpc::Status DatabaseServer::UpdateUser(const base::Context& ctx,
                                        const v5::UpdateUserRequest& request,
                                        v5::UpdateUserResponse* reply) {
  if (request.username().empty()) return InvalidArgument("no username provided");
  // Conversion also refuses a request without any change and an expiration out of range; the
  // message goes to the host without a prefix.
  base::Result<UpdateUserRequest> record = UpdateUserRequestFromProto(request);
  if (!record.ok()) return InvalidArgument(record.error().text());
  base::Result<std::shared_ptr<Database>> db = GetDatabase(ctx);
  if (!db.ok()) return ErrorToStatus(db.error());
  base::Result<UpdateUserResponse> result = (*db)->UpdateUser(ctx, *record);
  if (!result.ok()) return Internal("unable to update user: %s", result.error());
  return grpc::Status::OK;
}

grpc::Status DatabaseServer::DeleteUser(const base::Context& ctx,
                                        const v5::DeleteUserRequest& request,
                                        v5::DeleteUserResponse* reply) {
  if (request.username().empty()) return InvalidArgument("no username provided");
  DeleteUserRequest record = DeleteUserRequestFromProto(request);
  base::Result<std::shared_ptr<Database>> db = GetDatabase(ctx);
  if (!db.ok()) return ErrorToStatus(db.error());
  base::Result<DeleteUserResponse> result = (*db)->DeleteUser(ctx, record);
  if (!result.ok()) return Internal("unable to delete user: %s", result.error());
  return grpc::Status::OK;
}

grpc::Status DatabaseServer::Type(const base::Context& ctx, const v5::Empty& request,
                                  v5::TypeResponse* reply) {
  base::Result<std::shared_ptr<Database>> db = GetOrCreateDatabase(ctx);
  if (!db.ok()) return ErrorToStatus(db.error());
  base::Result<std::string> type = (*db)->Type();
  if (!type.ok()) return Internal("unable to retrieve type: %s", type.error());
  reply->set_type(*type);
  return grpc::Status::OK;
}

grpc::Status DatabaseServer::Close(const base::Context& ctx, const v5::Empty& request,
                                   v5::Empty* reply) {
  // Both outlive the locked block: `db` keeps the instance alive once its entry is gone, and `id`
  // is the key for putting it back. In single mode `id` stays empty and unused.
  std::shared_ptr<Database> db;
  std::string id;
  {
    // Exclusive, because finding and erasing must be one step: of two concurrent closes for an id,
    // one gets the instance and the other gets "no database instance found".
    base::WriterMutexLock lock(&mu_);
    base::Result<std::shared_ptr<Database>> found = FindDatabase(ctx);
    if (!found.ok()) return ErrorToStatus(found.error());
    db = *found;
    if (multiplexed()) {
      base::Result<std::string> got = GetMultiplexIDFromContext(ctx);
      if (!got.ok()) return ErrorToStatus(got.error());
      id = *got;
      instances_.erase(id);
    }
  }
  // Runs without the lock, so a slow engine close does not hold up calls for other ids.
  base::Status closed = db->Close();
  if (closed.ok()) return grpc::Status::OK;
  if (multiplexed()) {
    // Put the instance back so the host can retry, unless a call made a new one meanwhile.
    base::WriterMutexLock lock(&mu_);
    instances_.emplace(id, db);
  }
  return Internal("unable to close database plugin: %s", closed.error());
}

// With an id this works like Type, and a newly made instance stays in the table. Without one, the
// version is read from a transient instance that is closed before the reply goes out.
grpc::Status DatabaseServer::Version(const base::Context& ctx, const logical::Empty& request,
                                     logical::VersionReply* reply) {
  base::Result<Forced> found = GetOrForceCreateDatabase(ctx);
  if (!found.ok()) return ErrorToStatus(found.error());
  reply->set_plugin_version(VersionText(*found->db));
  // The host asked only for the version; a close failure of an instance it never initialised
  // tells it nothing, and the instance is dropped either way.
  if (found->transient) (void)found->db->Close();
  return grpc::Status::OK;
}

}  // namespace dbplugin
