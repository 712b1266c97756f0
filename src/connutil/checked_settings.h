// Deciding what a configuration map puts in force, without touching any pool or database: the
// map decoded over the settings in force, every check of an Init, the administrator's
// credentials escaped into the connection URL, and the pool limits and connection lifetime
// worked out. The producer applies the result only when everything succeeded; a configuration
// checker may call CheckSettings on its own. Pure functions; safe from any thread.
#ifndef CONNUTIL_CHECKED_SETTINGS_H_
#define CONNUTIL_CHECKED_SETTINGS_H_

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"
#include "connutil/config_decoder.h"

namespace connutil {

// The text of the error that every self-managed (static account) path fails with.
inline constexpr const char kSelfManagedUnsupported[] =
    "self-managed static roles only available in Quarn Enterprise";

// Settings ready to be put in force.
struct CheckedSettings {
  // As decoded, the connection URL with the credentials filled in, the pool limits resolved,
  // `raw_config` the map as received and `initialized` set.
  ConnectionSettings settings;
  std::chrono::nanoseconds max_connection_lifetime{0};
  // Keys of the map that no setting took.
  std::vector<std::string> unused_keys;
};

// Decodes `config` over `current` (keys the map lacks keep their values there) and checks the
// result, with the errors of an Init in its order. `current` itself does not change.
base::Result<CheckedSettings> CheckSettings(const nlohmann::json& config,
                                            const ConnectionSettings& current);

// An error whose text is `format` with "{{err}}" replaced by the cause's text; the cause stays
// reachable.
base::Error ErrorWithCause(std::string_view format, const base::Error& cause);

}  // namespace connutil

#endif  // CONNUTIL_CHECKED_SETTINGS_H_
