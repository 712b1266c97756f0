#include "tools/host_emulator/config_check.h"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>

#include "base/format.h"
#include "connutil/checked_settings.h"
#include "connutil/config_decoder.h"
#include "connutil/sql_connection_producer.h"
#include "dbplugin/marshalling.h"
#include "dbplugin/middleware.h"
#include "oci/dsn.h"
#include "oracle/engine_settings.h"
#include "oracle/oracle.h"
#include "tmpl/string_template.h"
#include "tools/host_emulator/json_text.h"

namespace host_emulator {
namespace {

using nlohmann::json;

// The connection settings' fields that the parts below check apart. The credentials and the
// self-managed switch are checked together, as they are one decision.
constexpr std::string_view kCredentialFields[] = {"connection_url", "username", "password",
                                                  "disable_escaping", "self_managed"};
constexpr std::string_view kLifetimeField = "max_connection_lifetime";
constexpr std::string_view kAuthField = "auth_type";

// The settings of an engine that no Initialize has changed yet.
connutil::ConnectionSettings FreshSettings() {
  connutil::ConnectionSettings fresh;
  fresh.type = oracle::kOracleTypeName;
  return fresh;
}

// `config` without the keys that the decoder reads into any of `fields`.
json Without(const json& config, std::span<const std::string_view> fields) {
  json out = json::object();
  for (auto it = config.begin(); it != config.end(); ++it) {
    const bool drop = std::any_of(fields.begin(), fields.end(), [&](std::string_view field) {
      return connutil::EqualFold(it.key(), field);
    });
    if (!drop) out[it.key()] = it.value();
  }
  return out;
}

// `config` with credentials that pass every check in place of its own, for the parts checked
// apart from them.
json WithStandInCredentials(json config) {
  config["connection_url"] = "{{username}}/{{password}}@localhost/checker";
  config["username"] = "checker";
  config["password"] = "checker";
  return config;
}

bool HasLowerCase(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Collects the report's lines, scrubbed of the offered password as the plugin scrubs its errors.
class Findings {
 public:
  Findings(const json& config, ConfigReport* report) : report_(report) {
    connutil::ConnectionSettings offered;
    (void)connutil::DecodeSettings(config, &offered);  // a password that does not decode is none
    secrets_ = [password = offered.password] {
      return std::map<std::string, std::string>{{password, connutil::kPasswordReplacement}};
    };
  }

  void Problem(const std::string& text) {
    report_->problems.push_back(dbplugin::ScrubText(text, secrets_));
  }
  void Problem(const std::string& prefix, const base::Error& err, const std::string& suffix = "") {
    report_->problems.push_back(prefix + dbplugin::Sanitize(err, secrets_).text() + suffix);
  }
  void Note(const std::string& text) {
    report_->notes.push_back(dbplugin::ScrubText(text, secrets_));
  }
  // True when `err`, scrubbed, is among the problems already.
  bool Reported(const base::Error& err) const {
    const std::string text = dbplugin::Sanitize(err, secrets_).text();
    return std::find(report_->problems.begin(), report_->problems.end(), text) !=
           report_->problems.end();
  }

 private:
  ConfigReport* report_;
  dbplugin::SecretsFn secrets_;
};

// Each key on its own: the engine's keys through the engine's check, the others through the
// decoder. Returns the keys whose values decode.
json CheckKeys(const json& config, Findings& findings) {
  std::vector<std::string> unused;
  connutil::ConnectionSettings all = FreshSettings();
  (void)connutil::DecodeSettings(config, &all, &unused);
  json decoded = json::object();
  for (auto it = config.begin(); it != config.end(); ++it) {
    const json one = {{it.key(), it.value()}};
    if (oracle::IsEngineKey(it.key())) {
      if (auto s = oracle::CheckEngineSettings(one); !s.ok()) findings.Problem("", s.error());
      continue;
    }
    if (std::find(unused.begin(), unused.end(), it.key()) != unused.end()) {
      findings.Problem(base::Format(
          "unknown key %q: no setting takes it (Initialize ignores it and logs a warning)",
          it.key()));
      continue;
    }
    connutil::ConnectionSettings s = FreshSettings();
    if (auto status = connutil::DecodeSettings(one, &s); !status.ok()) {
      findings.Problem("", status.error());
      continue;
    }
    decoded[it.key()] = it.value();
  }
  return decoded;
}

// The connection settings' checks in three parts that do not hide each other, then the
// connection string as the driver reads it at the first connection.
void CheckConnection(const json& decoded, Findings& findings) {
  const connutil::ConnectionSettings fresh = FreshSettings();
  auto credentials =
      connutil::CheckSettings(Without(decoded, std::array{kLifetimeField, kAuthField}), fresh);
  if (!credentials.ok()) findings.Problem("", credentials.error());
  for (std::string_view field : {kLifetimeField, kAuthField}) {
    json part = Without(decoded, kCredentialFields);
    part = Without(part, std::array{field == kLifetimeField ? kAuthField : kLifetimeField});
    if (auto checked = connutil::CheckSettings(WithStandInCredentials(part), fresh);
        !checked.ok()) {
      findings.Problem("", checked.error());
    }
  }
  if (!credentials.ok()) return;
  const connutil::ConnectionSettings& s = credentials->settings;
  if (s.type != oracle::kOracleTypeName) {
    findings.Problem(base::Format(
        "the type key names the driver %q, which the plugin does not have: every operation fails "
        "to connect",
        s.type));
    return;
  }
  if (auto dsn = oci::ParseDSN(s.connection_url); !dsn.ok()) {
    const bool url = dsn.error().FindKind(base::ErrorKind::kURL) != nullptr;
    findings.Problem(
        "the driver refuses the connection string (at Initialize with verify_connection, else "
        "at the first operation): ",
        dsn.error(), url ? " (a \"%\" not followed by two hexadecimal digits)" : "");
  }
}

// The usernames that a NewUser would get: for the sample names a failure is a problem; for
// empty and for long names, which only some requests carry, a note.
void CheckUsernames(const json& config, Findings& findings, ConfigReport* report) {
  json template_only = json::object();
  if (auto it = config.find("username_template"); it != config.end()) {
    template_only["username_template"] = *it;
  }
  auto settings = oracle::CheckEngineSettings(template_only);
  if (!settings.ok()) return;  // reported with the keys

  auto sample = oracle::GenerateUsername(*settings, {kSampleDisplayName, kSampleRoleName});
  if (!sample.ok()) {
    findings.Problem(base::Format("NewUser for display name %q and role name %q: ",
                                  kSampleDisplayName, kSampleRoleName),
                     sample.error());
  } else {
    report->sample_username = *sample;
    if (HasLowerCase(*sample)) {
      findings.Note(base::Format(
          "the username %q has lower-case letters: Oracle stores the user upper-cased, and the "
          "host gets the name in the case the template gave (end the template with | uppercase)",
          *sample));
    }
  }
  const std::string long_display(kLongSampleNameBytes, 'd');
  const std::string long_role(kLongSampleNameBytes, 'r');
  struct Other {
    tmpl::UsernameMetadata names;
    std::string what;
  } others[] = {
      {{"", ""}, "empty display and role names"},
      {{long_display, long_role},
       base::Format("display and role names of %d bytes each", kLongSampleNameBytes)},
  };
  for (const Other& other : others) {
    if (auto name = oracle::GenerateUsername(*settings, other.names); !name.ok()) {
      findings.Note(base::Format("NewUser for %s fails: %s", other.what, name.error().text()));
    }
  }
}

}  // namespace

ConfigReport CheckConfig(const json& config) {
  ConfigReport report;
  Findings findings(config, &report);
  if (!config.is_object()) {
    findings.Problem("the configuration is not a JSON object");
    return report;
  }
  // What Initialize itself decides, in its order.
  auto engine = oracle::CheckEngineSettings(config);
  auto connection = connutil::CheckSettings(config, FreshSettings());
  report.initialize_checks_pass = engine.ok() && connection.ok();

  const json decoded = CheckKeys(config, findings);
  CheckConnection(decoded, findings);
  CheckUsernames(config, findings, &report);

  // Initialize's own first error is always among the problems (the decoder's combined error
  // is there as its parts).
  connutil::ConnectionSettings decodes = FreshSettings();
  if (!engine.ok() && !findings.Reported(engine.error())) findings.Problem("", engine.error());
  if (engine.ok() && !connection.ok() && connutil::DecodeSettings(config, &decodes).ok() &&
      !findings.Reported(connection.error())) {
    findings.Problem("", connection.error());
  }
  return report;
}

base::Result<json> ConfigFromJSON(const std::string& text) {
  if (std::string syntax = JSONSyntaxError(text); !syntax.empty()) {
    return base::Errorf("not JSON: %s", syntax);
  }
  if (!json::parse(text).is_object()) return base::Error::New("not a JSON object");
  google::protobuf::Struct wire;
  if (auto parsed = google::protobuf::util::JsonStringToMessage(text, &wire); !parsed.ok()) {
    return base::Errorf("not a configuration: %s", OneLine(std::string(parsed.message())));
  }
  return dbplugin::StructToMap(wire);
}

}  // namespace host_emulator
