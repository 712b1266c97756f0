/*
 * Turns a configuration map into settings ready for use, or returns the first error found.
 * CheckSettings copies the current settings, decodes the map over the copy, has CheckCredentials
 * fill in the URL, then resolves pool limits, lifetime and sign-in type. The order of these steps
 * decides which error a caller sees when several apply.
 */
#include "connutil/checked_settings.h"

#include "base/duration.h"
#include "base/format.h"
#include "base/placeholders.h"
#include "connutil/path_escape.h"

namespace connutil {
namespace {

constexpr char kUsernamePlaceholder[] = "{{username}}";
constexpr char kPasswordPlaceholder[] = "{{password}}";

// Stand-ins for the credentials of the self-managed workflow, which never reaches the
// database: the checks refuse it further on.
constexpr char kSelfManagedUser[] = "self-managed-user";
constexpr char kSelfManagedPassword[] = "self-managed-password";

bool Contains(const std::string& s, std::string_view part) {
  return s.find(part) != std::string::npos;
}

// The credential checks and the URL they are filled into.
base::Status CheckCredentials(ConnectionSettings* s) {
  if (s->connection_url.empty()) return base::Error::New("connection_url cannot be empty");
  // A URL counts as templated only when both placeholders occur; one with just {{username}} is
  // treated like one with none.
  const bool templated = Contains(s->connection_url, kUsernamePlaceholder) &&
                         Contains(s->connection_url, kPasswordPlaceholder);
  // Credentials may go into the URL unescaped, so placeholder text inside one is refused before
  // filling.
  for (const std::string* credential : {&s->username, &s->password}) {
    if (Contains(*credential, kUsernamePlaceholder) ||
        Contains(*credential, kPasswordPlaceholder)) {
      return base::Error::New("username and/or password cannot contain the template variables");
    }
  }
  // One empty credential is accepted; only both missing, with a templated URL, is an error.
  if (!s->self_managed && s->username.empty() && s->password.empty() && templated) {
    return base::Error::New("must either provide username/password or set self-managed to 'true'");
  }
  if (s->self_managed && (!s->username.empty() || !s->password.empty() || !templated)) {
    return base::Error::New("cannot use both self-managed and quarn-managed workflows");
  }
  std::string user = kSelfManagedUser;
  std::string password = kSelfManagedPassword;
  if (!s->self_managed) {
    user = s->disable_escaping ? s->username : PathEscape(s->username);
    // For type "mysql" the password goes in raw while the username is still escaped: username a/b
    // becomes a%2Fb, password a/b stays a/b.
    password = (s->disable_escaping || s->type == "mysql") ? s->password : PathEscape(s->password);
  }
  s->connection_url =
      base::FillPlaceholders(s->connection_url, {{"username", user}, {"password", password}});
  return base::OkStatus();
}

// Zero means unset. Open 0 and idle 0 give 4 and 4; open 2 and idle 10 give 2 and 2. The open
// limit must be settled first, because idle both defaults to it and is capped by it.
void ResolvePoolLimits(ConnectionSettings* s) {
  if (s->max_open_connections == 0) s->max_open_connections = 4;
  if (s->max_idle_connections == 0) s->max_idle_connections = s->max_open_connections;
  if (s->max_idle_connections > s->max_open_connections) {
    s->max_idle_connections = s->max_open_connections;
  }
}

}  // namespace

base::Error ErrorWithCause(std::string_view format, const base::Error& cause) {
  return base::Error::Wrap(base::ReplaceAll(format, "{{err}}", cause.text()), cause);
}

base::Result<CheckedSettings> CheckSettings(const nlohmann::json& config,
                                            const ConnectionSettings& current) {
  CheckedSettings out;
  ConnectionSettings& s = out.settings;
  s = current;
  s.raw_config = config;
  RETURN_IF_ERROR(DecodeSettings(config, &s, &out.unused_keys));
  RETURN_IF_ERROR(CheckCredentials(&s));
  ResolvePoolLimits(&s);

  if (s.max_connection_lifetime_raw.is_null()) s.max_connection_lifetime_raw = "0s";
  auto lifetime = base::ParseDurationSecond(s.max_connection_lifetime_raw);
  if (!lifetime.ok()) {
    return ErrorWithCause("invalid max_connection_lifetime: {{err}}", lifetime.error());
  }
  out.max_connection_lifetime = *lifetime;

  if (s.auth_type != "" && s.auth_type != "cert" && s.auth_type != "gcp_iam") {
    return base::Errorf("invalid auth_type: %s", s.auth_type);
  }
  // Cloud sign-in exists only for the PostgreSQL kind, which this producer never serves.
  if (s.auth_type == "gcp_iam")
    return base::Errorf("unsupported DB type for cloud IAM: %s", s.type);
  // Refused only at this point, so a self-managed configuration with a bad URL, lifetime or
  // auth_type reports that error instead.
  if (s.self_managed) {
    return base::Errorf("error initializing static account cache: %s", kSelfManagedUnsupported);
  }
  s.initialized = true;
  return out;
}

}  // namespace connutil
