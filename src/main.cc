// The plugin binary: the database plugin entry served under protocol versions 5 and 6.
#include <memory>

#include "pluginhost/entry.h"
#include "pluginhost/handshake_cookie.h"
#include "pluginhost/plugin_set.h"

namespace {

// The "database" entry. Its services join when the database service is linked in; until then
// it registers nothing.
class DatabaseEntry final : public pluginhost::Plugin, public pluginhost::GRPCPlugin {
 public:
  pluginhost::GRPCPlugin* AsGRPC() override { return this; }
  base::Status GRPCServer(pluginhost::GRPCBroker*, grpc::ServerBuilder*) override {
    return base::OkStatus();
  }
};

base::Result<pluginhost::VersionedPluginSets> databasePluginSets() {
  pluginhost::VersionedPluginSets sets;
  // Version 5 serves the one instance made at start; version 6 makes one per multiplexed
  // client from the factory.
  sets[5]["database"] = std::make_shared<DatabaseEntry>();
  sets[6]["database"] = std::make_shared<DatabaseEntry>();
  return sets;
}

}  // namespace

int main(int argc, char** argv) {
  pluginhost::EntryConfig entry;
  entry.Handshake.ProtocolVersion = 0;
  entry.Handshake.MagicCookieKey = pluginhost::kDatabaseMagicCookieKey;
  entry.Handshake.MagicCookieValue = pluginhost::kDatabaseMagicCookieValue;
  entry.MakePluginSets = databasePluginSets;
  pluginhost::PluginMain(argc, argv, entry);
}
