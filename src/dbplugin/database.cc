/*
 * Turns credential kinds into their texts, stores lists of them in a response's config, and reads
 * an engine's optional version.
 */
#include "dbplugin/database.h"

#include "base/format.h"

namespace dbplugin {

std::string CredentialType::String() const {
  switch (value_) {
    case 0:
      return "password";
    case 1:
      return "rsa_private_key";
    case 2:
      return "client_certificate";
    default:
      return base::Format("CredentialType(%d)", value_);
  }
}

void InitializeResponse::SetSupportedCredentialTypes(const std::vector<CredentialType>& types) {
  if (!config.is_object()) config = ConfigMap::object();
  ConfigMap list = ConfigMap::array();
  for (CredentialType t : types) list.push_back(t.String());
  config["supported_credential_types"] = std::move(list);
}

std::string VersionText(Database& db) {
  // A cross-cast: PluginVersioner is no base of Database, so it succeeds only when the engine's
  // concrete class derives from both.
  auto* versioner = dynamic_cast<PluginVersioner*>(&db);
  if (versioner == nullptr) return "";
  return versioner->PluginVersion().version;
}

}  // namespace dbplugin
