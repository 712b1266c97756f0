// SQLConnectionProducer: the connection settings of one engine instance, the connection pool
// made from them, and the lock that the engine holds while it works.
// Thread-safety: Init and Close take the lock themselves; Connection and the *HoldingLock
// operations require the caller to hold it (Lock/Unlock/TryLock, or a std::unique_lock on the
// producer). SecretValues and AdminPassword may be called at any time from any thread.
#ifndef CONNUTIL_SQL_CONNECTION_PRODUCER_H_
#define CONNUTIL_SQL_CONNECTION_PRODUCER_H_

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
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

  // Decodes, checks and stores `config`, then (when `verify`) connects and pings; returns the
  // map as received. Takes the lock for its whole run.
  base::Result<nlohmann::json> Init(const base::Context& ctx, const nlohmann::json& config,
                                    bool verify);
  // Init for a caller that already holds the lock.
  base::Result<nlohmann::json> InitHoldingLock(const base::Context& ctx,
                                               const nlohmann::json& config, bool verify);
  // Init without its map result.
  base::Status Initialize(const base::Context& ctx, const nlohmann::json& config, bool verify);

  // The pool, opened on first use, pinged on every call and reopened after a failed ping or
  // after the connection string changed. The caller holds the lock.
  base::Result<std::shared_ptr<sql::DB>> Connection(const base::Context& ctx);

  // Releases the pool (its errors ignored); the producer stays initialised. Always OK.
  base::Status Close();

  // The administrator password mapped to "[password]" (an empty password gives an empty key).
  std::map<std::string, std::string> SecretValues() const;
  // A copy of the administrator password, safe against a concurrent Init.
  std::string AdminPassword() const;

  // Always fails with gRPC status Unimplemented (12) "Not yet implemented".
  base::Result<std::pair<std::string, std::string>> SetCredentials(
      const base::Context& ctx, const std::vector<std::string>& statements, const StaticUser& user);
  // Always fails with kSelfManagedUnsupported.
  base::Result<std::shared_ptr<sql::DB>> StaticConnection(const base::Context& ctx,
                                                          const std::string& username,
                                                          const std::string& password);

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }
  bool TryLock() { return mu_.try_lock(); }
  // Standard lockable spelling, for std::unique_lock and std::scoped_lock.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return TryLock(); }

  // The stored settings (the caller holds the lock).
  const ConnectionSettings& settings() const { return s_; }
  // The connection lifetime parsed by the last Init (the caller holds the lock).
  std::chrono::nanoseconds max_connection_lifetime() const { return max_connection_lifetime_; }

 private:
  // Closes the pool when it was opened for another driver or connection string.
  void DropStalePool();
  void ClosePool();
  void CopySecret();

  std::mutex mu_;  // the engine's operation lock; guards everything below but secret_
  ConnectionSettings s_;
  std::chrono::nanoseconds max_connection_lifetime_{0};
  std::shared_ptr<sql::DB> db_;
  std::string db_driver_;  // what db_ was opened with
  std::string db_dsn_;

  // The error scrubber reads the password from other threads while an Init may run, and must
  // not wait for the operation lock: it reads this copy under a lock of its own.
  mutable std::mutex secret_mu_;
  std::string secret_password_;
};

}  // namespace connutil

#endif  // CONNUTIL_SQL_CONNECTION_PRODUCER_H_
