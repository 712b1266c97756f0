// SQLConnectionProducer: the connection settings of one engine instance, the connection pool
// made from them, and the lock that the engine holds while it works.
// Thread-safety: mu() is the engine's operation lock and guards the settings and the pool.
// Init, Initialize and Close take it themselves; Connection, InitHoldingLock and the settings
// accessors require the caller to hold it (base::MutexLock hold(producer.mu())), which the
// lock annotations check. SecretValues and AdminPassword may be called at any time from any
// thread, also while another thread holds mu().
#ifndef CONNUTIL_SQL_CONNECTION_PRODUCER_H_
#define CONNUTIL_SQL_CONNECTION_PRODUCER_H_

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "connutil/config_decoder.h"
#include "sql/db.h"

namespace connutil {

// "connection has not been initialized": Connection before a successful Init.
const base::Error& ErrNotInitialized();

// The text of the error that every self-managed (static account) path fails with.
inline constexpr const char kSelfManagedUnsupported[] =
    "self-managed static roles only available in Quarn Enterprise";

// The replacement text the error scrubber puts in place of the administrator password.
inline constexpr const char kPasswordReplacement[] = "[password]";

// A static account as the credential-setting call names it.
struct StaticUser {
  std::string username;
  std::string password;
};

class SQLConnectionProducer {
 public:
  // A producer for the driver `type` ("oci8"): not initialised, holding no pool.
  explicit SQLConnectionProducer(std::string type);
  ~SQLConnectionProducer();

  SQLConnectionProducer(const SQLConnectionProducer&) = delete;
  SQLConnectionProducer& operator=(const SQLConnectionProducer&) = delete;

  // The operation lock. The engine holds it around whole operations, so that each sees one
  // configuration throughout.
  base::Mutex* mu() RETURN_CAPABILITY(mu_) { return &mu_; }

  // Decodes, checks and stores `config`, then (when `verify`) connects and pings; returns the
  // map as received. Takes the lock for its whole run. Nothing in the plugin calls it: the
  // engine, which holds the lock already, calls InitHoldingLock.
  base::Result<nlohmann::json> Init(const base::Context& ctx, const nlohmann::json& config,
                                    bool verify) EXCLUDES(mu_);
  // Init for a caller that already holds the lock.
  base::Result<nlohmann::json> InitHoldingLock(const base::Context& ctx,
                                               const nlohmann::json& config, bool verify)
      REQUIRES(mu_);
  // Init without its map result. Nothing in the plugin calls it.
  base::Status Initialize(const base::Context& ctx, const nlohmann::json& config, bool verify)
      EXCLUDES(mu_);

  // The pool, opened on first use, pinged on every call and reopened after a failed ping or
  // after the connection string changed.
  base::Result<std::shared_ptr<sql::DB>> Connection(const base::Context& ctx) REQUIRES(mu_);

  // Releases the pool (its errors ignored); the producer stays initialised. Always OK.
  base::Status Close() EXCLUDES(mu_);

  // The administrator password mapped to "[password]" (an empty password gives an empty key).
  std::map<std::string, std::string> SecretValues() const EXCLUDES(secret_mu_);
  // A copy of the administrator password, safe against a concurrent Init.
  std::string AdminPassword() const EXCLUDES(secret_mu_);

  // Always fails with gRPC status Unimplemented (12) "Not yet implemented". Nothing in the
  // plugin calls it.
  base::Result<std::pair<std::string, std::string>> SetCredentials(
      const base::Context& ctx, const std::vector<std::string>& statements, const StaticUser& user);
  // Always fails with kSelfManagedUnsupported. Nothing in the plugin calls it.
  base::Result<std::shared_ptr<sql::DB>> StaticConnection(const base::Context& ctx,
                                                          const std::string& username,
                                                          const std::string& password);

  // The stored settings.
  const ConnectionSettings& SettingsForTesting() const REQUIRES(mu_) { return s_; }
  // The connection lifetime parsed by the last Init.
  std::chrono::nanoseconds MaxConnectionLifetimeForTesting() const REQUIRES(mu_) {
    return max_connection_lifetime_;
  }

 private:
  // Init's steps from decoding to verification, which leave the stored settings as far as
  // they got.
  base::Result<nlohmann::json> Configure(const base::Context& ctx, const nlohmann::json& config,
                                         bool verify) REQUIRES(mu_);
  // Closes the pool when it was opened for another driver or connection string.
  void DropStalePool() REQUIRES(mu_);
  void ClosePool() REQUIRES(mu_);
  // Publishes the decoded password to the readers of AdminPassword.
  void CopySecret() REQUIRES(mu_) EXCLUDES(secret_mu_);

  base::Mutex mu_;
  ConnectionSettings s_ GUARDED_BY(mu_);
  std::chrono::nanoseconds max_connection_lifetime_ GUARDED_BY(mu_){0};
  std::shared_ptr<sql::DB> db_ GUARDED_BY(mu_);
  std::string db_driver_ GUARDED_BY(mu_);  // what db_ was opened with
  std::string db_dsn_ GUARDED_BY(mu_);

  // The error scrubber reads the password from other threads while an Init may run, and must
  // not wait for the operation lock: it reads this copy under a lock of its own.
  mutable base::Mutex secret_mu_;
  std::string secret_password_ GUARDED_BY(secret_mu_);
};

}  // namespace connutil

#endif  // CONNUTIL_SQL_CONNECTION_PRODUCER_H_
