#include "oracle/oracle.h"

#include <utility>

#include "base/format.h"
#include "base/placeholders.h"
#include "dbplugin/middleware.h"
#include "dbutil/query.h"
#include "oracle/builtin_statements.h"
#include "oracle/identifiers.h"
#include "oracle/sessions.h"
#include "oracle/statements.h"

namespace oracle {
namespace {

using dbplugin::DeleteUserRequest;
using dbplugin::DeleteUserResponse;
using dbplugin::InitializeRequest;
using dbplugin::InitializeResponse;
using dbplugin::NewUserRequest;
using dbplugin::NewUserResponse;
using dbplugin::UpdateUserRequest;
using dbplugin::UpdateUserResponse;

base::PlaceholderValues UserPlaceholders(const std::string& username) {
  return {{"username", username}, {"name", username}};
}

// The error of a call that gave up waiting for the instance's lock.
base::Error LockWaitError(const base::Context& ctx) {
  return base::Errorf("gave up waiting for another operation of this instance: %w", *ctx.Err());
}

// The administrator password that `config` offers, for scrubbing the errors of an Initialize
// that does not put it in force.
dbplugin::SecretsFn OfferedSecret(const nlohmann::json& config) {
  connutil::ConnectionSettings offered;
  (void)connutil::DecodeSettings(config, &offered);  // a password that does not decode is none
  return [password = std::move(offered.password)] {
    return std::map<std::string, std::string>{{password, connutil::kPasswordReplacement}};
  };
}

}  // namespace

Oracle::Oracle(EngineOptions options)
    : limits_(options.limits),
      producer_(kOracleTypeName),
      warnings_(std::move(options.log), [this] { return SecretValues(); }) {}

EngineSettings Oracle::SettingsForTesting() {
  base::ContextMutexLock hold(producer_.mu());
  return settings_;
}

std::map<std::string, std::string> Oracle::SecretValues() const { return producer_.SecretValues(); }

base::Result<InitializeResponse> Oracle::Initialize(const base::Context& ctx,
                                                    const InitializeRequest& request) {
  // Held across every step, so operations see this Initialize's changes all at once.
  if (!producer_.mu()->LockUntilDone(ctx)) return LockWaitError(ctx);
  base::ContextMutexLock hold(producer_.mu(), base::kAdoptLock);
  const nlohmann::json& config = request.config;
  ASSIGN_OR_RETURN(EngineSettings next, CheckEngineSettings(config));
  std::vector<std::string> unused_keys;
  auto init = producer_.InitHoldingLock(ctx, config, request.verify_connection, &unused_keys);
  // The scrubber knows only the password in force; this one was offered and not taken.
  if (!init.ok()) return dbplugin::Sanitize(init.error(), OfferedSecret(config));
  settings_ = std::move(next);

  std::erase_if(unused_keys, [](const std::string& key) { return IsEngineKey(key); });
  if (!unused_keys.empty()) {
    warnings_.Warn("unknown configuration keys", {{"keys", unused_keys}});
  }
  InitializeResponse response;
  response.config = config;
  return response;
}

base::Result<NewUserResponse> Oracle::NewUser(const base::Context& ctx,
                                              const NewUserRequest& request) {
  if (!producer_.mu()->LockUntilDone(ctx)) return LockWaitError(ctx);
  base::ContextMutexLock hold(producer_.mu(), base::kAdoptLock);
  const dbplugin::UsernameMetadata& names = request.username_config;
  ASSIGN_OR_RETURN(std::string username,
                   GenerateUsername(settings_, {names.display_name, names.role_name}));
  RETURN_IF_ERROR(ValidatePassword(request.password));

  auto db = producer_.Connection(ctx);
  if (!db.ok()) return base::Errorf("failed to get connection: %w", db.error());
  RETURN_IF_ERROR(CreateUser(ctx, **db, username, request, settings_.split_statements));
  return NewUserResponse{username};
}

base::Status Oracle::CreateUser(const base::Context& ctx, sql::DB& db, const std::string& username,
                                const NewUserRequest& request, bool split) {
  // The begin is not the host's to cancel, but it is bounded; the statements run on the call's
  // context, so a call that ends interrupts the one running and the rest never start.
  auto tx = db.BeginDetachedTx(NeverCancelled(limits_.begin_transaction));
  if (!tx.ok()) return base::Errorf("failed to start a transaction: %w", tx.error());

  const std::vector<std::string> queries = ParseStatements(request.statements.commands, split);
  if (queries.empty()) return ErrEmptyCreationStatement();
  const std::vector<std::string> secrets = {request.password};
  // Oracle commits each CREATE and GRANT as it runs: once one has, a failure leaves the user
  // behind, which the host, seeing the failure, does not know of. It is not dropped here (the
  // host's statements may have done anything); the line tells an operator.
  auto left_behind = [&](size_t ran) {
    if (ran == 0) return;
    warnings_.Warn("user may exist after a failed creation",
                   {{"username", username}, {"operation", "NewUser"}, {"statements_run", ran}},
                   secrets);
  };
  base::PlaceholderValues params = UserPlaceholders(username);
  params["password"] = request.password;
  params["expiration"] = FormatExpiration(request.expiration);
  for (size_t i = 0; i < queries.size(); i++) {
    if (auto done = dbutil::ExecuteTxQuery(ctx, **tx, &params, queries[i]); !done.ok()) {
      warnings_.StatementFailed("NewUser", i + 1, queries[i], done.error(), secrets);
      left_behind(i);
      return base::Errorf("failed to execute query: %w", done.error());
    }
  }
  if (auto committed = (*tx)->Commit(); !committed.ok()) {
    left_behind(queries.size());
    return committed.error();  // the Tx rolls back on every earlier return
  }
  if (ctx.Done()) {
    warnings_.Warn("user created although the call may be reported failed",
                   {{"username", username}, {"operation", "NewUser"}});
  }
  return base::OkStatus();
}

base::Result<UpdateUserResponse> Oracle::UpdateUser(const base::Context& ctx,
                                                    const UpdateUserRequest& request) {
  if (!request.password && !request.expiration) return base::Error::New("no change requested");
  if (!request.password) return UpdateUserResponse{};  // an expiration change alone: nothing to do
  base::Status changed =
      ChangeUserPassword(ctx, request.username, request.password->new_password,
                         request.self_managed_password, request.password->statements.commands);
  if (!changed.ok()) return base::Errorf("failed to change password: %w", changed.error());
  return UpdateUserResponse{};
}

base::Status Oracle::ChangeUserPassword(const base::Context& ctx, const std::string& username,
                                        const std::string& new_password,
                                        const std::string& self_managed_password,
                                        std::vector<std::string> statements) {
  if (statements.empty()) statements = {kDefaultRotationStatement};
  if (username.empty() || new_password.empty()) {
    return base::Error::New("must provide both username and password");
  }
  RETURN_IF_ERROR(ValidateUsername(username));
  RETURN_IF_ERROR(ValidatePassword(new_password));
  base::PlaceholderValues params = UserPlaceholders(username);
  params["password"] = new_password;

  if (!producer_.mu()->LockUntilDone(ctx)) return LockWaitError(ctx);
  base::ContextMutexLock hold(producer_.mu(), base::kAdoptLock);
  const std::vector<std::string> queries = ParseStatements(statements, settings_.split_statements);
  if (queries.empty()) return base::Error::New("no rotation statements found");
  if (!self_managed_password.empty()) {
    return base::Errorf("unable to get static connection from cache: %w",
                        base::Error::New(connutil::kSelfManagedUnsupported));
  }
  auto db = producer_.Connection(ctx);
  if (!db.ok()) return base::Errorf("unable to get database connection: %w", db.error());
  // The call's context bounds the begin and every statement, but not the transaction's life:
  // once the last statement has run, the commit is made whatever became of the call.
  auto tx = (*db)->BeginDetachedTx(ctx);
  if (!tx.ok()) return base::Errorf("unable to create database transaction: %w", tx.error());
  const std::vector<std::string> secrets = {new_password};
  for (size_t i = 0; i < queries.size(); i++) {
    // Filled in here rather than by ExecuteTxQuery so that the error can name the statement
    // as written, without the new password in it.
    const std::string filled = base::FillPlaceholders(queries[i], params);
    if (auto done = dbutil::ExecuteTxQuery(ctx, **tx, nullptr, filled); !done.ok()) {
      warnings_.StatementFailed("UpdateUser", i + 1, queries[i], done.error(), secrets);
      return base::Errorf("unable to execute query [%s]: %w", queries[i], done.error());
    }
  }
  if (auto committed = (*tx)->Commit(); !committed.ok()) {
    return base::Errorf("unable to commit statements: %w", committed.error());
  }
  if (ctx.Done()) {
    warnings_.Warn("password changed although the call may be reported failed",
                   {{"username", username}, {"operation", "UpdateUser"}});
  }
  return base::OkStatus();
}

base::Result<DeleteUserResponse> Oracle::DeleteUser(const base::Context& ctx,
                                                    const DeleteUserRequest& request) {
  RETURN_IF_ERROR(ValidateUsername(request.username));
  if (!producer_.mu()->LockUntilDone(ctx)) return LockWaitError(ctx);
  base::ContextMutexLock hold(producer_.mu(), base::kAdoptLock);
  auto db = producer_.Connection(ctx);
  if (!db.ok()) return base::Errorf("failed to make connection: %w", db.error());

  // Sessions are killed before the transaction begins: the disconnection uses one connection
  // at a time, so together with the transaction's no more than one is ever held, and a pool
  // limited to one or two connections cannot make this operation wait for itself.
  if (settings_.disconnect_sessions) {
    if (auto done = DisconnectSessions(**db, request.username, limits_.session_call); !done.ok()) {
      return base::Errorf("failed to disconnect user %s: %w", request.username, done.error());
    }
  }
  RETURN_IF_ERROR(
      RevokeUser(ctx, **db, request.username,
                 GetRevocationStatements(request.statements.commands, settings_.split_statements,
                                         settings_.disconnect_sessions)));
  return DeleteUserResponse{};
}

base::Status Oracle::RevokeUser(const base::Context& ctx, sql::DB& db, const std::string& username,
                                const RevocationStatements& revocation) {
  auto tx = db.BeginDetachedTx(NeverCancelled(limits_.begin_transaction));
  if (!tx.ok()) return base::Errorf("failed to start transaction: %w", tx.error());
  if (revocation.statements.empty()) return base::Error::New("empty revocation statements");
  const base::PlaceholderValues params = UserPlaceholders(username);
  for (size_t i = 0; i < revocation.statements.size(); i++) {
    const std::string& query = revocation.statements[i];
    base::Status done = dbutil::ExecuteTxQuery(ctx, **tx, &params, query);
    if (done.ok() || (revocation.builtin && NothingToRevoke(query, done.error()))) continue;
    warnings_.StatementFailed("DeleteUser", i + 1, query, done.error());
    return base::Errorf("failed to execute query: %w", done.error());
  }
  // Never committed: the revocation's DDL is permanent as it runs, and row changes that custom
  // statements make are undone.
  (void)(*tx)->Rollback();
  return base::OkStatus();
}

base::Result<std::string> Oracle::Type() { return std::string(kOracleTypeName); }

base::Status Oracle::Close() { return producer_.Close(); }

base::Result<std::shared_ptr<dbplugin::Database>> New() { return New(EngineOptions{}); }

base::Result<std::shared_ptr<dbplugin::Database>> New(EngineOptions options) {
  auto engine = std::make_shared<Oracle>(std::move(options));
  dbplugin::SecretsFn secrets = [engine] { return engine->SecretValues(); };
  return std::shared_ptr<dbplugin::Database>(
      std::make_shared<dbplugin::DatabaseErrorSanitizerMiddleware>(engine, std::move(secrets)));
}

}  // namespace oracle
