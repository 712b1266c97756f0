#include "connutil/sql_connection_producer.h"

#include <climits>

#include "base/duration.h"
#include "base/format.h"
#include "base/placeholders.h"
#include "connutil/path_escape.h"

namespace connutil {
namespace {

constexpr char kUsernamePlaceholder[] = "{{username}}";
constexpr char kPasswordPlaceholder[] = "{{password}}";

// Stand-ins for the credentials of the self-managed workflow, which never reaches the
// database: Init refuses it further on.
constexpr char kSelfManagedUser[] = "self-managed-user";
constexpr char kSelfManagedPassword[] = "self-managed-password";

bool Contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// An error whose text is `format` with "{{err}}" replaced by the cause's text; the cause stays
// reachable.
base::Error WrapErr(std::string_view format, const base::Error& cause) {
  return base::Error::Wrap(base::ReplaceAll(format, "{{err}}", cause.text()), cause);
}

int ClampToInt(int64_t v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// PostgreSQL URLs get the session settings that path expects; Oracle strings pass unchanged.
std::string ConnectionString(const std::string& url) {
  if (url.rfind("postgres://", 0) != 0 && url.rfind("postgresql://", 0) != 0) return url;
  std::string dsn = url + (Contains(url, "?") ? "&timezone=UTC" : "?timezone=UTC");
  if (!Contains(dsn, "application_name")) dsn += "&application_name=quarn";
  return dsn;
}

}  // namespace

const base::Error& ErrNotInitialized() {
  static const base::Error* err =
      new base::Error(base::Error::New("connection has not been initialized"));
  return *err;
}

SQLConnectionProducer::SQLConnectionProducer(std::string type) { s_.type = std::move(type); }

SQLConnectionProducer::~SQLConnectionProducer() { ClosePool(); }

base::Result<nlohmann::json> SQLConnectionProducer::Init(const base::Context& ctx,
                                                         const nlohmann::json& config,
                                                         bool verify) {
  base::MutexLock hold(&mu_);
  return InitHoldingLock(ctx, config, verify);
}

base::Status SQLConnectionProducer::Initialize(const base::Context& ctx,
                                               const nlohmann::json& config, bool verify) {
  auto result = Init(ctx, config, verify);
  if (!result.ok()) return result.error();
  return base::OkStatus();
}

base::Result<nlohmann::json> SQLConnectionProducer::InitHoldingLock(const base::Context& ctx,
                                                                    const nlohmann::json& config,
                                                                    bool verify) {
  base::Result<nlohmann::json> result = Configure(ctx, config, verify);
  // Whatever this Init changed, a pool opened for another connection string must not keep
  // serving: the next operation opens one for the string now stored.
  DropStalePool();
  return result;
}

base::Result<nlohmann::json> SQLConnectionProducer::Configure(const base::Context& ctx,
                                                              const nlohmann::json& config,
                                                              bool verify) {
  s_.raw_config = config;
  base::Status decoded = DecodeSettings(config, &s_);
  CopySecret();
  if (!decoded.ok()) return decoded.error();

  if (s_.connection_url.empty()) return base::Error::New("connection_url cannot be empty");
  const bool templated = Contains(s_.connection_url, kUsernamePlaceholder) &&
                         Contains(s_.connection_url, kPasswordPlaceholder);
  for (const std::string* credential : {&s_.username, &s_.password}) {
    if (Contains(*credential, kUsernamePlaceholder) ||
        Contains(*credential, kPasswordPlaceholder)) {
      return base::Error::New("username and/or password cannot contain the template variables");
    }
  }
  if (!s_.self_managed && s_.username.empty() && s_.password.empty() && templated) {
    return base::Error::New("must either provide username/password or set self-managed to 'true'");
  }
  if (s_.self_managed && (!s_.username.empty() || !s_.password.empty() || !templated)) {
    return base::Error::New("cannot use both self-managed and quarn-managed workflows");
  }

  std::string user = kSelfManagedUser;
  std::string password = kSelfManagedPassword;
  if (!s_.self_managed) {
    user = s_.disable_escaping ? s_.username : PathEscape(s_.username);
    password = (s_.disable_escaping || s_.type == "mysql") ? s_.password : PathEscape(s_.password);
  }
  s_.connection_url =
      base::FillPlaceholders(s_.connection_url, {{"username", user}, {"password", password}});

  if (s_.max_open_connections == 0) s_.max_open_connections = 4;
  if (s_.max_idle_connections == 0) s_.max_idle_connections = s_.max_open_connections;
  if (s_.max_idle_connections > s_.max_open_connections) {
    s_.max_idle_connections = s_.max_open_connections;
  }

  if (s_.max_connection_lifetime_raw.is_null()) s_.max_connection_lifetime_raw = "0s";
  auto lifetime = base::ParseDurationSecond(s_.max_connection_lifetime_raw);
  if (!lifetime.ok()) return WrapErr("invalid max_connection_lifetime: {{err}}", lifetime.error());
  max_connection_lifetime_ = *lifetime;

  if (s_.auth_type != "" && s_.auth_type != "cert" && s_.auth_type != "gcp_iam") {
    return base::Errorf("invalid auth_type: %s", s_.auth_type);
  }
  // Cloud sign-in exists only for the PostgreSQL kind, which this producer never serves.
  if (s_.auth_type == "gcp_iam") {
    return base::Errorf("unsupported DB type for cloud IAM: %s", s_.type);
  }
  if (s_.self_managed) {
    return base::Errorf("error initializing static account cache: %s", kSelfManagedUnsupported);
  }

  s_.initialized = true;

  if (verify) {
    auto db = Connection(ctx);
    if (!db.ok()) return WrapErr("error verifying connection: {{err}}", db.error());
    base::Status ping = (*db)->PingContext(ctx);
    if (!ping.ok())
      return WrapErr("error verifying connection: ping failed: {{err}}", ping.error());
  }
  return s_.raw_config;
}

base::Result<std::shared_ptr<sql::DB>> SQLConnectionProducer::Connection(const base::Context& ctx) {
  if (!s_.initialized) return ErrNotInitialized();
  DropStalePool();
  if (db_ != nullptr) {
    if (db_->PingContext(ctx).ok()) return db_;
    ClosePool();
  }
  std::string dsn = ConnectionString(s_.connection_url);
  auto db = sql::Open(s_.type, dsn);
  if (!db.ok()) return base::Errorf("failed to open connection: %w", db.error());
  (*db)->SetMaxOpenConns(ClampToInt(s_.max_open_connections));
  (*db)->SetMaxIdleConns(ClampToInt(s_.max_idle_connections));
  (*db)->SetConnMaxLifetime(max_connection_lifetime_);
  db_ = *db;
  db_driver_ = s_.type;
  db_dsn_ = s_.connection_url;
  return db_;
}

base::Status SQLConnectionProducer::Close() {
  base::MutexLock hold(&mu_);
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

void SQLConnectionProducer::DropStalePool() {
  if (db_ != nullptr && (db_driver_ != s_.type || db_dsn_ != s_.connection_url)) ClosePool();
}

void SQLConnectionProducer::ClosePool() {
  if (db_ == nullptr) return;
  (void)db_->Close();  // a pool that fails to close is dropped all the same
  db_.reset();
}

void SQLConnectionProducer::CopySecret() {
  base::MutexLock hold(&secret_mu_);
  secret_password_ = s_.password;
}

}  // namespace connutil
