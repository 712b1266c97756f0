// SQLConnectionProducer: the connection settings of one engine instance, the connection pool
// made from them, and the lock that the engine holds while it works.
// Thread-safety: mu() is the engine's operation lock and guards the settings and the pool; its
// waiters give up when their call ends. Init and Close take it themselves; Connection,
// InitHoldingLock and the settings accessors require the caller to hold it, which the lock
// annotations check. SecretValues and AdminPassword may be called at any time from any thread,
// also while another thread holds mu().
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
#include "base/context_mutex.h"
#include "base/mutex.h"
#include "base/result.h"
#include "base/thread_annotations.h"
#include "connutil/checked_settings.h"
#include "connutil/config_decoder.h"
#include "sql/db.h"

namespace connutil {

// "connection has not been initialized": Connection before a successful Init.
const base::Error& ErrNotInitialized();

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
  base::ContextMutex* mu() RETURN_CAPABILITY(mu_) { return &mu_; }

  // Decodes and checks `config` over the settings in force, then (when `verify`) connects and
  // pings; puts the result in force only when every step succeeded, so a failed Init changes
  // nothing. Returns the map as received. Waits for the lock no longer than `ctx` lives.
  // Nothing in the plugin calls it: the engine, which holds the lock already, calls
  // InitHoldingLock.
  base::Result<nlohmann::json> Init(const base::Context& ctx, const nlohmann::json& config,
                                    bool verify) EXCLUDES(mu_);
  // Init for a caller that already holds the lock. Keys of the map that no setting took are
  // added to `unused_keys` when it is given.
  base::Result<nlohmann::json> InitHoldingLock(const base::Context& ctx,
                                               const nlohmann::json& config, bool verify,
                                               std::vector<std::string>* unused_keys = nullptr)
      REQUIRES(mu_);
  // Init without its map result. Nothing in the plugin calls it.
  base::Status Initialize(const base::Context& ctx, const nlohmann::json& config, bool verify)
      EXCLUDES(mu_);

  // The pool, opened on first use, pinged on every call and reopened after a failed ping.
  base::Result<std::shared_ptr<sql::DB>> Connection(const base::Context& ctx) REQUIRES(mu_);

  // Releases the pool (its errors ignored); the producer stays initialised. Always OK.
  base::Status Close() EXCLUDES(mu_);

  // The administrator password in force mapped to "[password]" (an empty password gives an
  // empty key).
  std::map<std::string, std::string> SecretValues() const EXCLUDES(secret_mu_);
  // A copy of the administrator password in force, safe against a concurrent Init.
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
  // The connection lifetime in force.
  std::chrono::nanoseconds MaxConnectionLifetimeForTesting() const REQUIRES(mu_) {
    return max_connection_lifetime_;
  }

 private:
  // A pool for `next` that answers a ping: the one held when it was opened for the same
  // driver and connection string and still answers, else a new one (closed again when its
  // ping fails).
  base::Result<std::shared_ptr<sql::DB>> VerifiedPool(const base::Context& ctx,
                                                      const CheckedSettings& next) REQUIRES(mu_);
  // Puts `next` in force. `verified` is the pool VerifiedPool gave for it, if any; otherwise a
  // pool opened for another driver or connection string is closed, and one that stays gets the
  // new limits and lifetime.
  void Apply(CheckedSettings next, std::shared_ptr<sql::DB> verified) REQUIRES(mu_)
      EXCLUDES(secret_mu_);
  // A new pool for `s`, limited as `s` says.
  static base::Result<std::shared_ptr<sql::DB>> OpenPool(const ConnectionSettings& s,
                                                         std::chrono::nanoseconds lifetime);
  // True when a pool is held and `s` names the driver and connection string it was opened
  // for, those of the settings in force.
  bool HoldsPoolFor(const ConnectionSettings& s) const REQUIRES(mu_);
  void ClosePool() REQUIRES(mu_);

  base::ContextMutex mu_;
  ConnectionSettings s_ GUARDED_BY(mu_);
  std::chrono::nanoseconds max_connection_lifetime_ GUARDED_BY(mu_){0};
  // Opened for the driver and connection string of s_: a change of either closes it.
  std::shared_ptr<sql::DB> db_ GUARDED_BY(mu_);

  // The error scrubber reads the password from other threads while an Init may run, and must
  // not wait for the operation lock: it reads this copy under a lock of its own.
  mutable base::Mutex secret_mu_;
  std::string secret_password_ GUARDED_BY(secret_mu_);
};

}  // namespace connutil

#endif  // CONNUTIL_SQL_CONNECTION_PRODUCER_H_
