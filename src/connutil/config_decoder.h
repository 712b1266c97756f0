// The connection settings a producer decodes from the host's configuration map, and the
// decoder: keys are matched by exact name first and otherwise ignoring letter case, and values
// are converted weakly between numbers, booleans and texts. Plain data and pure functions.
#ifndef CONNUTIL_CONFIG_DECODER_H_
#define CONNUTIL_CONFIG_DECODER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace connutil {

// The settings of one producer. Fields a map does not mention keep their values.
struct ConnectionSettings {
  std::string connection_url;                  // "connection_url"
  int64_t max_open_connections = 0;            // "max_open_connections"
  int64_t max_idle_connections = 0;            // "max_idle_connections"
  nlohmann::json max_connection_lifetime_raw;  // "max_connection_lifetime"; null: no value
  bool disable_escaping = false;               // "disable_escaping"
  bool self_managed = false;                   // "self_managed"
  std::string username;                        // "username"
  std::string password;                        // "password"
  std::string auth_type;                       // "auth_type"
  std::string service_account_json;            // "service_account_json"
  // Fields without a key of their own, matched by their names ignoring case.
  std::string type;           // "type" replaces the driver name
  nlohmann::json raw_config;  // "rawconfig"
  bool initialized = false;   // "initialized"
};

// True when `a` and `b` are equal under simple Unicode case folding (what key matching uses;
// the Kelvin sign matches "k" and the long s matches "s").
bool EqualFold(std::string_view a, std::string_view b);

// Decodes `map` into `settings`. Every key that converts is stored even when another fails;
// the failures are reported together, each naming its key (and the value, except for secrets).
// A null `map` decodes nothing. `unused_keys`, when given, receives the keys of `map` that no
// setting took (a key shadowed by an exact match of another spelling among them). Never
// throws, whatever bytes the map's texts hold.
base::Status DecodeSettings(const nlohmann::json& map, ConnectionSettings* settings,
                            std::vector<std::string>* unused_keys = nullptr);

}  // namespace connutil

#endif  // CONNUTIL_CONFIG_DECODER_H_
