#include "oracle/oracle.h"

#include <utility>

#include "base/format.h"
#include "base/placeholders.h"
#include "dbplugin/middleware.h"
#include "dbutil/config_map.h"
#include "dbutil/query.h"
#include "oracle/builtin_statements.h"
#include "oracle/identifiers.h"
#include "oracle/never_cancelled.h"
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

// The name `username_template` gives for `metadata`; without a template (before the first
// Initialize) the uninitialised template's error.
base::Result<std::string> GenerateUsername(
    const std::shared_ptr<const tmpl::StringTemplate>& username_template,
    const dbplugin::UsernameMetadata& metadata) {
  const tmpl::UsernameMetadata data{metadata.display_name, metadata.role_name};
  if (username_template == nullptr) return tmpl::StringTemplate().Generate(data);
  return username_template->Generate(data);
}

base::PlaceholderValues UserPlaceholders(const std::string& username) {
  return {{"username", username}, {"name", username}};
}

}  // namespace

Oracle::Oracle() : producer_(kOracleTypeName) {}

Oracle::Settings Oracle::settings() const {
  base::MutexLock hold(&settings_mu_);
  return settings_;
}

void Oracle::Store(const std::function<void(Settings*)>& change) {
  base::MutexLock hold(&settings_mu_);
  change(&settings_);
}

std::map<std::string, std::string> Oracle::SecretValues() const {
  return {{producer_.AdminPassword(), connutil::kPasswordReplacement}};
}

base::Result<InitializeResponse> Oracle::Initialize(const base::Context& ctx,
                                                    const InitializeRequest& request) {
  // Held across every step, so operations see this Initialize's changes all at once.
  base::MutexLock hold(producer_.mu());
  const nlohmann::json& config = request.config;

  auto raw_template = dbutil::GetString(config, "username_template");
  if (!raw_template.ok()) {
    return base::Errorf("failed to retrieve username_template: %w", raw_template.error());
  }
  auto split = CoerceToBool(config, "split_statements", true);
  if (!split.ok())
    return base::Errorf("failed to parse 'split_statements' field: %w", split.error());
  Store([&](Settings* s) { s->split_statements = *split; });
  auto disconnect = CoerceToBool(config, "disconnect_sessions", true);
  if (!disconnect.ok()) {
    return base::Errorf("failed to parse 'disconnect_sessions' field: %w", disconnect.error());
  }
  Store([&](Settings* s) { s->disconnect_sessions = *disconnect; });

  std::string text = raw_template->empty() ? kDefaultUsernameTemplate : *raw_template;
  auto compiled = tmpl::NewTemplate(tmpl::Template(std::move(text)));
  if (!compiled.ok()) {
    return base::Errorf("unable to initialize username template: %w", compiled.error());
  }
  auto username_template =
      std::make_shared<const tmpl::StringTemplate>(std::move(compiled).value());
  Store([&](Settings* s) { s->username_template = username_template; });
  if (auto trial = username_template->Generate(tmpl::UsernameMetadata{}); !trial.ok()) {
    return base::Errorf("invalid username template: %w", trial.error());
  }

  auto init = producer_.InitHoldingLock(ctx, config, request.verify_connection);
  if (!init.ok()) return init.error();
  InitializeResponse response;
  response.config = config;
  return response;
}

base::Result<NewUserResponse> Oracle::NewUser(const base::Context& ctx,
                                              const NewUserRequest& request) {
  base::MutexLock hold(producer_.mu());
  const Settings s = settings();
  auto username = GenerateUsername(s.username_template, request.username_config);
  if (!username.ok()) return base::Errorf("failed to generate username: %w", username.error());
  if (auto valid = ValidateUsername(*username); !valid.ok()) {
    return base::Errorf("failed to generate username: %w", valid.error());
  }
  RETURN_IF_ERROR(ValidatePassword(request.password));

  auto db = producer_.Connection(ctx);
  if (!db.ok()) return base::Errorf("failed to get connection: %w", db.error());
  RETURN_IF_ERROR(CreateUser(ctx, **db, *username, request.password, request.expiration,
                             request.statements.commands, s.split_statements));
  return NewUserResponse{*username};
}

base::Status Oracle::CreateUser(const base::Context& ctx, sql::DB& db, const std::string& username,
                                const std::string& password, const dbplugin::Instant& expiration,
                                const std::vector<std::string>& statements, bool split) {
  // The whole creation runs on a context that is never cancelled: a host call that goes away
  // half-way must not leave a user created by one statement and missing the grants of the next
  // (Oracle commits each CREATE and GRANT as it runs).
  const base::Context uncancelled = NeverCancelled();
  auto tx = db.BeginTx(uncancelled);
  if (!tx.ok()) return base::Errorf("failed to start a transaction: %w", tx.error());

  const std::vector<std::string> queries = ParseStatements(statements, split);
  if (queries.empty()) return ErrEmptyCreationStatement();
  for (const std::string& query : queries) {
    base::PlaceholderValues params = UserPlaceholders(username);
    params["password"] = password;
    params["expiration"] = FormatExpiration(expiration);
    if (auto done = dbutil::ExecuteTxQuery(uncancelled, **tx, &params, query); !done.ok()) {
      return base::Errorf("failed to execute query: %w", done.error());
    }
  }
  return (*tx)->Commit();  // the Tx rolls back on every earlier return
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
  const std::vector<std::string> queries = ParseStatements(statements, settings().split_statements);
  if (queries.empty()) return base::Error::New("no rotation statements found");

  base::MutexLock hold(producer_.mu());
  if (!self_managed_password.empty()) {
    return base::Errorf("unable to get static connection from cache: %w",
                        base::Error::New(connutil::kSelfManagedUnsupported));
  }
  auto db = producer_.Connection(ctx);
  if (!db.ok()) return base::Errorf("unable to get database connection: %w", db.error());
  auto tx = (*db)->BeginTx(ctx);
  if (!tx.ok()) return base::Errorf("unable to create database transaction: %w", tx.error());
  for (const std::string& query : queries) {
    // Filled in here rather than by ExecuteTxQuery so that the error can name the statement
    // as written, without the new password in it.
    const std::string filled = base::FillPlaceholders(query, params);
    if (auto done = dbutil::ExecuteTxQuery(ctx, **tx, nullptr, filled); !done.ok()) {
      return base::Errorf("unable to execute query [%s]: %w", query, done.error());
    }
  }
  if (auto committed = (*tx)->Commit(); !committed.ok()) {
    return base::Errorf("unable to commit statements: %w", committed.error());
  }
  return base::OkStatus();
}

base::Result<DeleteUserResponse> Oracle::DeleteUser(const base::Context& ctx,
                                                    const DeleteUserRequest& request) {
  RETURN_IF_ERROR(ValidateUsername(request.username));
  base::MutexLock hold(producer_.mu());
  const Settings s = settings();
  auto db = producer_.Connection(ctx);
  if (!db.ok()) return base::Errorf("failed to make connection: %w", db.error());

  // Sessions are killed before the transaction begins: the disconnection uses one connection
  // at a time, so together with the transaction's no more than one is ever held, and a pool
  // limited to one or two connections cannot make this operation wait for itself.
  if (s.disconnect_sessions) {
    if (auto done = DisconnectSessions(**db, request.username); !done.ok()) {
      return base::Errorf("failed to disconnect user %s: %w", request.username, done.error());
    }
  }
  auto tx = (*db)->BeginTx(NeverCancelled());
  if (!tx.ok()) return base::Errorf("failed to start transaction: %w", tx.error());

  const std::vector<std::string> queries = GetRevocationStatements(
      request.statements.commands, s.split_statements, s.disconnect_sessions);
  if (queries.empty()) return base::Error::New("empty revocation statements");
  for (const std::string& query : queries) {
    const base::PlaceholderValues params = UserPlaceholders(request.username);
    if (auto done = dbutil::ExecuteTxQuery(ctx, **tx, &params, query); !done.ok()) {
      return base::Errorf("failed to execute query: %w", done.error());
    }
  }
  // Never committed: the revocation's DDL is permanent as it runs, and row changes that custom
  // statements make are undone.
  (void)(*tx)->Rollback();
  return DeleteUserResponse{};
}

base::Result<std::string> Oracle::Type() { return std::string(kOracleTypeName); }

base::Status Oracle::Close() { return producer_.Close(); }

base::Result<std::shared_ptr<dbplugin::Database>> New() {
  auto engine = std::make_shared<Oracle>();
  dbplugin::SecretsFn secrets = [engine] { return engine->SecretValues(); };
  return std::shared_ptr<dbplugin::Database>(
      std::make_shared<dbplugin::DatabaseErrorSanitizerMiddleware>(engine, std::move(secrets)));
}

}  // namespace oracle
