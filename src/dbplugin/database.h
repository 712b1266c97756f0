// The database operations model: the abstract `Database` that every credential engine offers,
// the plain records its operations take and return, and the small operations on them.
// Records are plain values (not synchronised); a `Database` may be called from many threads at
// once and must protect its own state.
#ifndef DBPLUGIN_DATABASE_H_
#define DBPLUGIN_DATABASE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"

namespace dbplugin {

// A configuration map: a JSON object of string keys to null, boolean, integer (signed or
// unsigned), float, string, list or nested map. Top-level whole numbers that arrive from the
// host are signed integers; nested numbers are floats.
using ConfigMap = nlohmann::json;

// Seconds of the zero instant 0001-01-01T00:00:00Z counted from the Unix epoch.
inline constexpr int64_t kZeroInstantSeconds = -62135596800;

// A UTC point in time with nanosecond precision: whole seconds since 1970-01-01T00:00:00Z plus
// nanoseconds in [0, 1e9). A default-constructed Instant is the zero instant
// (0001-01-01T00:00:00Z), which stands for "not given".
struct Instant {
  int64_t seconds = kZeroInstantSeconds;
  int32_t nanos = 0;

  // The instant `seconds` and `nanos` after the Unix epoch.
  static Instant FromUnix(int64_t seconds, int32_t nanos) { return Instant{seconds, nanos}; }
  // True for the zero instant.
  bool IsZero() const { return seconds == kZeroInstantSeconds && nanos == 0; }
  // The whole seconds as a calendar-capable time point (nanoseconds dropped).
  std::chrono::sys_seconds ToSysSeconds() const {
    return std::chrono::sys_seconds(std::chrono::seconds(seconds));
  }
  friend bool operator==(const Instant&, const Instant&) = default;
};

// A kind of credential. Held as a signed 64-bit value so that any number the host sends can be
// carried and printed; only 0, 1 and 2 name a kind.
class CredentialType {
 public:
  constexpr CredentialType() = default;
  constexpr explicit CredentialType(int64_t value) : value_(value) {}

  constexpr int64_t value() const { return value_; }
  // "password", "rsa_private_key", "client_certificate", or "CredentialType(N)" otherwise.
  std::string String() const;
  // True exactly for the three named kinds. Nothing in the plugin calls it.
  constexpr bool IsACredentialType() const { return value_ >= 0 && value_ <= 2; }

  friend constexpr bool operator==(CredentialType, CredentialType) = default;

 private:
  int64_t value_ = 0;
};

inline constexpr CredentialType kCredentialTypePassword{0};
inline constexpr CredentialType kCredentialTypeRSAPrivateKey{1};
inline constexpr CredentialType kCredentialTypeClientCertificate{2};

// Statements supplied by the host for one operation; empty means the engine's defaults.
struct Statements {
  std::vector<std::string> commands;
};

// Inputs to username generation.
struct UsernameMetadata {
  std::string display_name;
  std::string role_name;
};

struct InitializeRequest {
  ConfigMap config = ConfigMap::object();
  bool verify_connection = false;
};

struct InitializeResponse {
  ConfigMap config = ConfigMap::object();

  // Stores under "supported_credential_types" the String() text of each element, in order
  // (an empty argument stores an empty list), replacing any earlier value. A Config that is not
  // an object is first made an empty object. Nothing in the plugin calls it.
  void SetSupportedCredentialTypes(const std::vector<CredentialType>& types);
};

struct NewUserRequest {
  UsernameMetadata username_config;
  dbplugin::Statements statements;
  dbplugin::Statements rollback_statements;
  dbplugin::CredentialType credential_type;
  std::string password;
  std::string public_key;  // bytes
  std::string subject;
  Instant expiration;  // zero when the host gave none
};

struct NewUserResponse {
  std::string username;
};

struct ChangePassword {
  std::string new_password;  // never empty when present
  dbplugin::Statements statements;
};

struct ChangePublicKey {
  std::string new_public_key;  // bytes, never empty when present
  dbplugin::Statements statements;
};

struct ChangeExpiration {
  Instant new_expiration;  // may be zero when other changes accompany it
  dbplugin::Statements statements;
};

// At least one of: Password present, PublicKey present, Expiration present with a non-zero
// NewExpiration (the service refuses requests without a change).
struct UpdateUserRequest {
  std::string username;  // never empty
  dbplugin::CredentialType credential_type;
  std::optional<ChangePassword> password;
  std::optional<ChangePublicKey> public_key;
  std::optional<ChangeExpiration> expiration;
  std::string self_managed_password;
};

struct UpdateUserResponse {};

struct DeleteUserRequest {
  std::string username;  // never empty
  dbplugin::Statements statements;
};

struct DeleteUserResponse {};

// Version text of an engine build.
struct PluginVersion {
  std::string version;
};

// The version with an empty text.
inline const PluginVersion kEmptyPluginVersion{};

// The operations of a credential engine, in the order of the wire service. Any operation may be
// called from several threads at once, also on the same instance.
class Database {
 public:
  virtual ~Database() = default;

  // Configures the instance from request.Config (replacing an earlier configuration); returns
  // the configuration in effect.
  virtual base::Result<InitializeResponse> Initialize(const base::Context& ctx,
                                                      const InitializeRequest& request) = 0;
  // Creates a user; returns the name that was created.
  virtual base::Result<NewUserResponse> NewUser(const base::Context& ctx,
                                                const NewUserRequest& request) = 0;
  // Applies each change that is present to the named user.
  virtual base::Result<UpdateUserResponse> UpdateUser(const base::Context& ctx,
                                                      const UpdateUserRequest& request) = 0;
  // Removes the named user.
  virtual base::Result<DeleteUserResponse> DeleteUser(const base::Context& ctx,
                                                      const DeleteUserRequest& request) = 0;
  // The engine's type name.
  virtual base::Result<std::string> Type() = 0;
  // Releases every resource of the instance; the instance may be initialised again afterwards.
  virtual base::Status Close() = 0;
};

// Optional capability of a Database (found with dynamic_cast): the engine's version.
class PluginVersioner {
 public:
  virtual ~PluginVersioner() = default;
  // The version of the engine build.
  virtual dbplugin::PluginVersion PluginVersion() = 0;
};

// The version text of `db`: its PluginVersion().Version if it is a PluginVersioner, else "".
std::string VersionText(Database& db);

// Makes a new engine instance, or fails. Must be quick and must not call back into the service.
using Factory = std::function<base::Result<std::shared_ptr<Database>>()>;

}  // namespace dbplugin

#endif  // DBPLUGIN_DATABASE_H_
