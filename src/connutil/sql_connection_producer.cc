#include "connutil/sql_connection_producer.h"

#include <climits>

#include "base/duration.h"
#include "base/format.h"
#include "base/query_helper.h"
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

SQLConnectionProducer::SQLConnectionProducer(std::string type) { s_.Type = std::move(type); }

SQLConnectionProducer::~SQLConnectionProducer() { closePool(); }

base::Result<nlohmann::json> SQLConnectionProducer::Init(const base::Context& ctx,
                                                         const nlohmann::json& config,
                                                         bool verify) {
  std::lock_guard<std::mutex> hold(mu_);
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
  // Whatever this Init changed, a pool opened for another connection string must not keep
  // serving: the next operation opens one for the string now stored.
  struct DropStaleOnExit {
    SQLConnectionProducer* p;
    ~DropStaleOnExit() { p->dropStalePool(); }
  } drop_stale{this};

  s_.RawConfig = config;
  base::Status decoded = DecodeSettings(config, &s_);
  copySecret();
  if (!decoded.ok()) return decoded.error();

  if (s_.ConnectionURL.empty()) return base::Error::New("connection_url cannot be empty");
  const bool templated = Contains(s_.ConnectionURL, kUsernamePlaceholder) &&
                         Contains(s_.ConnectionURL, kPasswordPlaceholder);
  for (const std::string* credential : {&s_.Username, &s_.Password}) {
    if (Contains(*credential, kUsernamePlaceholder) ||
        Contains(*credential, kPasswordPlaceholder)) {
      return base::Error::New("username and/or password cannot contain the template variables");
    }
  }
  if (!s_.SelfManaged && s_.Username.empty() && s_.Password.empty() && templated) {
    return base::Error::New("must either provide username/password or set self-managed to 'true'");
  }
  if (s_.SelfManaged && (!s_.Username.empty() || !s_.Password.empty() || !templated)) {
    return base::Error::New("cannot use both self-managed and quarn-managed workflows");
  }

  std::string user = kSelfManagedUser;
  std::string password = kSelfManagedPassword;
  if (!s_.SelfManaged) {
    user = s_.DisableEscaping ? s_.Username : PathEscape(s_.Username);
    password = (s_.DisableEscaping || s_.Type == "mysql") ? s_.Password : PathEscape(s_.Password);
  }
  s_.ConnectionURL =
      base::QueryHelper(s_.ConnectionURL, {{"username", user}, {"password", password}});

  if (s_.MaxOpenConnections == 0) s_.MaxOpenConnections = 4;
  if (s_.MaxIdleConnections == 0) s_.MaxIdleConnections = s_.MaxOpenConnections;
  if (s_.MaxIdleConnections > s_.MaxOpenConnections) {
    s_.MaxIdleConnections = s_.MaxOpenConnections;
  }

  if (s_.MaxConnectionLifetimeRaw.is_null()) s_.MaxConnectionLifetimeRaw = "0s";
  auto lifetime = base::ParseDurationSecond(s_.MaxConnectionLifetimeRaw);
  if (!lifetime.ok()) return WrapErr("invalid max_connection_lifetime: {{err}}", lifetime.error());
  max_connection_lifetime_ = *lifetime;

  if (s_.AuthType != "" && s_.AuthType != "cert" && s_.AuthType != "gcp_iam") {
    return base::Errorf("invalid auth_type: %s", s_.AuthType);
  }
  // Cloud sign-in exists only for the PostgreSQL kind, which this producer never serves.
  if (s_.AuthType == "gcp_iam") {
    return base::Errorf("unsupported DB type for cloud IAM: %s", s_.Type);
  }
  if (s_.SelfManaged) {
    return base::Errorf("error initializing static account cache: %s", kSelfManagedUnsupported);
  }

  s_.Initialized = true;

  if (verify) {
    auto db = Connection(ctx);
    if (!db.ok()) return WrapErr("error verifying connection: {{err}}", db.error());
    base::Status ping = (*db)->PingContext(ctx);
    if (!ping.ok())
      return WrapErr("error verifying connection: ping failed: {{err}}", ping.error());
  }
  return s_.RawConfig;
}

base::Result<std::shared_ptr<sql::DB>> SQLConnectionProducer::Connection(const base::Context& ctx) {
  if (!s_.Initialized) return ErrNotInitialized();
  dropStalePool();
  if (db_ != nullptr) {
    if (db_->PingContext(ctx).ok()) return db_;
    closePool();
  }
  std::string dsn = ConnectionString(s_.ConnectionURL);
  auto db = sql::Open(s_.Type, dsn);
  if (!db.ok()) return base::Errorf("failed to open connection: %w", db.error());
  (*db)->SetMaxOpenConns(ClampToInt(s_.MaxOpenConnections));
  (*db)->SetMaxIdleConns(ClampToInt(s_.MaxIdleConnections));
  (*db)->SetConnMaxLifetime(max_connection_lifetime_);
  db_ = *db;
  db_driver_ = s_.Type;
  db_dsn_ = s_.ConnectionURL;
  return db_;
}

base::Status SQLConnectionProducer::Close() {
  std::lock_guard<std::mutex> hold(mu_);
  closePool();
  return base::OkStatus();
}

std::map<std::string, std::string> SQLConnectionProducer::SecretValues() const {
  return {{AdminPassword(), kPasswordReplacement}};
}

std::string SQLConnectionProducer::AdminPassword() const {
  std::lock_guard<std::mutex> hold(secret_mu_);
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

void SQLConnectionProducer::dropStalePool() {
  if (db_ != nullptr && (db_driver_ != s_.Type || db_dsn_ != s_.ConnectionURL)) closePool();
}

void SQLConnectionProducer::closePool() {
  if (db_ == nullptr) return;
  (void)db_->Close();  // a pool that fails to close is dropped all the same
  db_.reset();
}

void SQLConnectionProducer::copySecret() {
  std::lock_guard<std::mutex> hold(secret_mu_);
  secret_password_ = s_.Password;
}

}  // namespace connutil
