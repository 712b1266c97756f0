// Reading single values out of a configuration map (a JSON object from the host). Pure
// functions; safe from any thread.
#ifndef DBUTIL_CONFIG_MAP_H_
#define DBUTIL_CONFIG_MAP_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace dbutil {

// The name of a configuration value's type as messages print it with "%T": "bool", "int64",
// "uint64", "float64", "string", "[]interface {}", "map[string]interface {}" or "<nil>".
std::string_view TypeName(const nlohmann::json& value);

// The text at `key`: "" when the key is absent. Fails with "missing map" when `map` is not an
// object (absent), "missing key" for an empty key, and "invalid value at %s: is a %T" when the
// value is not text.
base::Result<std::string> GetString(const nlohmann::json& map, std::string_view key);

}  // namespace dbutil

#endif  // DBUTIL_CONFIG_MAP_H_
