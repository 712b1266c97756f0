// The engine's own part of a configuration: the username template and the two statement
// switches, decided from a configuration map without touching anything, so that an Initialize
// can put them in force only once the whole configuration has been accepted (and a
// configuration checker can call it on its own), and the username they give. Pure functions;
// safe from any thread.
#ifndef ORACLE_ENGINE_SETTINGS_H_
#define ORACLE_ENGINE_SETTINGS_H_

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tmpl/string_template.h"

namespace oracle {

struct EngineSettings {
  std::shared_ptr<const tmpl::StringTemplate> username_template;  // null until Initialize
  bool split_statements = false;
  bool disconnect_sessions = false;
};

// The settings `config` asks for: "username_template" (the default template when absent or
// empty; compiled, then tried once on empty names), "split_statements" and
// "disconnect_sessions" (true when absent). Fails with Initialize's texts in its order.
base::Result<EngineSettings> CheckEngineSettings(const nlohmann::json& config);

// True for the keys CheckEngineSettings reads.
bool IsEngineKey(std::string_view key);

// The name NewUser gives a user with `names` under `settings`: the template rendered, then
// checked as an Oracle identifier (ValidateUsername). Fails with NewUser's texts, "failed to
// generate username: %w"; before the first Initialize (no template) with the uninitialised
// template's error.
base::Result<std::string> GenerateUsername(const EngineSettings& settings,
                                           const tmpl::UsernameMetadata& names);

}  // namespace oracle

#endif  // ORACLE_ENGINE_SETTINGS_H_
