/*
 * Turns checked settings into a connection pool and keeps the two in step. Init and Initialize
 * take the operation lock and end in InitHoldingLock, which checks the map, gets a pinged pool if
 * asked, and only then lets Apply replace settings, lifetime, password copy and pool. Connection
 * later opens the pool from those settings, or reopens it after a failed ping. The steps that can
 * fail come before Apply, so an error return leaves the state as it was. Apply takes the password
 * lock while the operation lock is held, so that is the order to keep.
 */
#include "connutil/sql_connection_producer.h"

#include <climits>

#include "base/format.h"

namespace connutil {
namespace {

bool Contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// Saturates instead of wrapping: with a 32-bit int, 3000000000 becomes 2147483647.
int ClampToInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// PostgreSQL URLs get the session settings that path expects; Oracle strings pass unchanged.
std::string ConnectionString(const std::string& url) {
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  if (url.rfind("postgres://", 0) != 0 && url.rfind("postgresql://", 0) != 0) return url;
  // A URL with a query a=1 ends in a=1&timezone=UTC. Either way dsn now has a question mark, so
  // the next parameter can start with &.
  std::string dsn = url + (Contains(url, "?") ? "&timezone=UTC" : "?timezone=UTC");
  if (!Contains(dsn, "application_name")) dsn += "&application_name=quarn";
  return dsn;
}

void SetLimits(sql::DB& db, const ConnectionSettings& s, std::chrono::nanoseconds lifetime) {
  db.SetMaxOpenConns(ClampToInt(s.max_open_connections));
  db.SetMaxIdleConns(ClampToInt(s.max_idle_connections));
  db.SetConnMaxLifetime(lifetime);
}

}  // namespace

const base::Error& ErrNotInitialized() {
  // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
  static const base::Error* err =
      new base::Error(base::Error::New("connection has not been initialized"));
  return *err;
}

SQLConnectionProducer::SQLConnectionProducer(std::string type) { s_.type = std::move(type); }

SQLConnectionProducer::~SQLConnectionProducer() {
  base::ContextMutexLock hold(&mu_);
  ClosePool();
}

base::Result<nlohmann::json> SQLConnectionProducer::Init(const base::Context& ctx,
                                                         const nlohmann::json& config,
                                                         bool verify) {
  if (!mu_.LockUntilDone(ctx)) return *ctx.Err();
  // LockUntilDone has already taken the lock; adopting it makes the guard only release it.
  base::ContextMutexLock hold(&mu_, base::kAdoptLock);
  return InitHoldingLock(ctx, config, verify);
}

base::Status SQLConnectionProducer::Initialize(const base::Context& ctx,
                                               const nlohmann::json& config, bool verify) {
  auto result = Init(ctx, config, verify);
  if (!result.ok()) return result.error();
  return base::OkStatus();
}

base::Result<nlohmann::json> SQLConnectionProducer::InitHoldingLock(
    const base::Context& ctx, const nlohmann::json& config, bool verify,
    std::vector<std::string>* unused_keys) {
  // The checked settings are a separate value built over s_, so an error here or below leaves s_
  // alone.
  ASSIGN_OR_RETURN(CheckedSettings next, CheckSettings(config, s_));
  std::shared_ptr<sql::DB> verified;
  if (verify) {
    ASSIGN_OR_RETURN(verified, VerifiedPool(ctx, next));
  }
  // Copied before next is moved from. Earlier contents of the caller's vector are replaced, and a
  // failed call leaves them as they were.
  if (unused_keys != nullptr) *unused_keys = next.unused_keys;
  Apply(std::move(next), std::move(verified));
  return s_.raw_config;
}

base::Result<std::shared_ptr<sql::DB>> SQLConnectionProducer::VerifiedPool(
    const base::Context& ctx, const CheckedSettings& next) {
  // If the held pool no longer answers, it is not closed here: the new pool may fail too, and then
  // the old one must stay. Apply closes it once a replacement is ready.
  if (HoldsPoolFor(next.settings) && db_->PingContext(ctx).ok()) return db_;
  auto db = OpenPool(next.settings, next.max_connection_lifetime);
  if (!db.ok()) return ErrorWithCause("error verifying connection: {{err}}", db.error());
  base::Status ping = (*db)->PingContext(ctx);
  if (!ping.ok()) {
    (void)(*db)->Close();  // nothing of a failed Init stays
    return ErrorWithCause("error verifying connection: ping failed: {{err}}", ping.error());
  }
  return db;
}

void SQLConnectionProducer::Apply(CheckedSettings next, std::shared_ptr<sql::DB> verified) {
  // Decided before the settings change: the pool held was opened for those in force.
  const bool pool_serves_next = HoldsPoolFor(next.settings);
  s_ = std::move(next.settings);
  max_connection_lifetime_ = next.max_connection_lifetime;
  {
    base::MutexLock hold(&secret_mu_);
    secret_password_ = s_.password;
  }
  // When VerifiedPool returned the held pool itself, this is skipped and SetLimits below gives
  // that pool the new limits.
  if (verified != nullptr && verified != db_) {
    ClosePool();
    db_ = std::move(verified);  // opened with these limits
    return;
  }
  if (db_ == nullptr) return;
  if (!pool_serves_next) {
    // A pool opened for another connection string must not keep serving: the next operation
    // opens one for the string now in force.
    ClosePool();
    return;
  }
  SetLimits(*db_, s_, max_connection_lifetime_);
}

base::Result<std::shared_ptr<sql::DB>> SQLConnectionProducer::OpenPool(
    const ConnectionSettings& s, std::chrono::nanoseconds lifetime) {
  auto db = sql::Open(s.type, ConnectionString(s.connection_url));
  if (!db.ok()) return base::Errorf("failed to open connection: %w", db.error());
  // Set before the pool is handed out, so no connection is made under other limits.
  SetLimits(**db, s, lifetime);
  return db;
}

base::Result<std::shared_ptr<sql::DB>> SQLConnectionProducer::Connection(const base::Context& ctx) {
  if (!s_.initialized) return ErrNotInitialized();
  if (db_ != nullptr) {
    // The error of a failed ping is dropped; the caller sees an error only if reopening fails. A
    // newly opened pool is returned without a ping.
    if (db_->PingContext(ctx).ok()) return db_;
    ClosePool();
  }
  ASSIGN_OR_RETURN(db_, OpenPool(s_, max_connection_lifetime_));
  return db_;
}

base::Status SQLConnectionProducer::Close() {
  base::ContextMutexLock hold(&mu_);
  ClosePool();
  return base::OkStatus();
}

std::map<std::string, std::string> SQLConnectionProducer::SecretValues() const {
  return {{AdminPassword(), kPasswordReplacement}};
}

std::string SQLConnectionProducer::AdminPassword() const {
  base::MutexLock hold(&secret_mu_);
  return secret_password_;
}

base::Result<std::pair<std::string, std::string>> SQLConnectionProducer::SetCredentials(
    const base::Context& ctx, const std::vector<std::string>& statements, const StaticUser& user) {
  return base::Error::Status(12, "Not yet implemented");
}

base::Result<std::shared_ptr<sql::DB>> SQLConnectionProducer::StaticConnection(
    const base::Context& ctx, const std::string& username, const std::string& password) {
  return base::Error::New(kSelfManagedUnsupported);
}

bool SQLConnectionProducer::HoldsPoolFor(const ConnectionSettings& s) const {
  // Limits and lifetime are not compared, because SetLimits can change them on an open pool.
  return db_ != nullptr && s_.type == s.type && s_.connection_url == s.connection_url;
}

void SQLConnectionProducer::ClosePool() {
  if (db_ == nullptr) return;
  (void)db_->Close();  // a pool that fails to close is dropped all the same
  // Callers that still share the pool keep a valid object, but a closed one.
  db_.reset();
}

}  // namespace connutil
