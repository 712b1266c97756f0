/*
 * Turns the JSON configuration into checked engine settings and makes usernames from them.
 * CheckEngineSettings() stops at the first bad field and compiles the template once;
 * GenerateUsername() then runs that template on each call and validates the outcome.
 */
#include "oracle/engine_settings.h"

#include <utility>

#include "base/format.h"
#include "dbutil/config_map.h"
#include "oracle/builtin_statements.h"
#include "oracle/identifiers.h"
#include "oracle/statements.h"

namespace oracle {
namespace {

constexpr char kTemplateKey[] = "username_template";
constexpr char kSplitKey[] = "split_statements";
constexpr char kDisconnectKey[] = "disconnect_sessions";

}  // namespace

base::Result<EngineSettings> CheckEngineSettings(const nlohmann::json& config) {
  auto raw_template = dbutil::GetString(config, kTemplateKey);
  if (!raw_template.ok()) {
    return base::Errorf("failed to retrieve username_template: %w", raw_template.error());
  }
  EngineSettings s;
  auto split = CoerceToBool(config, kSplitKey, true);
  if (!split.ok()) {
    return base::Errorf("failed to parse 'split_statements' field: %w", split.error());
  }
  s.split_statements = *split;
  auto disconnect = CoerceToBool(config, kDisconnectKey, true);
  if (!disconnect.ok()) {
    return base::Errorf("failed to parse 'disconnect_sessions' field: %w", disconnect.error());
  }
  s.disconnect_sessions = *disconnect;

  // An empty template text selects the built-in one and is not an error.
  std::string text = raw_template->empty() ? kDefaultUsernameTemplate : *raw_template;
  auto compiled = tmpl::NewTemplate(tmpl::Template(std::move(text)));
  if (!compiled.ok()) {
    return base::Errorf("unable to initialize username template: %w", compiled.error());
  }
  // Held by shared pointer, so copies of the settings use the same compiled template.
  s.username_template = std::make_shared<const tmpl::StringTemplate>(std::move(compiled).value());
  // A template that parses may still fail when it runs: try it once on empty names.
  if (auto trial = s.username_template->Generate(tmpl::UsernameMetadata{}); !trial.ok()) {
    return base::Errorf("invalid username template: %w", trial.error());
  }
  return s;
}

// Matches whole keys, case included. A setting added to CheckEngineSettings() needs its key here
// too.
bool IsEngineKey(std::string_view key) {
  return key == kTemplateKey || key == kSplitKey || key == kDisconnectKey;
}

base::Result<std::string> GenerateUsername(const EngineSettings& settings,
                                           const tmpl::UsernameMetadata& names) {
  // Settings filled in by other means may have no template; a default-constructed StringTemplate
  // then takes its place.
  auto username = settings.username_template == nullptr
                      ? tmpl::StringTemplate().Generate(names)
                      : settings.username_template->Generate(names);
  if (!username.ok()) return base::Errorf("failed to generate username: %w", username.error());
  // Checked on each call because the result depends on the names, while the trial run used empty
  // ones and looked only for a failure to generate.
  if (auto valid = ValidateUsername(*username); !valid.ok()) {
    return base::Errorf("failed to generate username: %w", valid.error());
  }
  return username;
}

}  // namespace oracle
