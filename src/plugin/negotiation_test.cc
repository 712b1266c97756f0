/*
 * Checks version choice, protocol name and the exact handshake line. ProtocolVersion reads the
 * process environment, so the tests set the offer before calling it and unset it at their end to
 * keep it from leaking into other tests.
 */
#include "plugin/negotiation.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace plugin {
namespace {

class GRPCEntry final : public rpc::Plugin, public rpc::GRPCPlugin {
 public:
  rpc::GRPCPlugin* AsGRPC() override { return this; }
  base::Status RegisterServices(rpc::GRPCBroker*, grpc::ServerBuilder*) override {
    return base::OkStatus();
  }
};

// Overrides nothing, so the protocol name for it rests on the default AsGRPC of rpc::Plugin.
class NetRPCEntry final : public rpc::Plugin {};

// Gives each listed version a set with one gRPC plugin under "database", so the protocol can be
// told from any set chosen.
ServeConfig ConfigWith(std::vector<int> versions) {
  ServeConfig config;
  config.server_builder = rpc::DefaultServerBuilder;
  for (int v : versions) config.versioned_plugins[v]["database"] = std::make_shared<GRPCEntry>();
  return config;
}

// The own versions are 5 and 6, so a result of 5 covers both a match and the fallback: "7", "-6",
// an empty offer and an unset variable all end there. The order of the offer does not matter, and
// bad items such as "x" do not hide the 6 after them.
TEST(ProtocolVersionTest, PicksHighestOfferedOwnVersion) {
  struct Case {
    const char* offer;  // null: unset
    int version;
  } cases[] = {{"5,6", 6}, {"6,5", 6},   {"5", 5},     {"6", 6},    {"7", 5},
               {"", 5},    {nullptr, 5}, {"4,x,6", 6}, {"5,,6", 6}, {"-6", 5}};
  for (const Case& c : cases) {
    if (c.offer) {
      ::setenv("PLUGIN_PROTOCOL_VERSIONS", c.offer, 1);
    } else {
      ::unsetenv("PLUGIN_PROTOCOL_VERSIONS");
    }
    NegotiatedProtocol n = ProtocolVersion(ConfigWith({5, 6}));
    EXPECT_EQ(n.version, c.version) << (c.offer ? c.offer : "(unset)");
    EXPECT_EQ(n.protocol, "grpc");
    EXPECT_EQ(n.plugins.count("database"), 1u);
  }
  ::unsetenv("PLUGIN_PROTOCOL_VERSIONS");
}

TEST(ProtocolVersionTest, ProtocolNameFollowsTheSet) {
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "3", 1);
  ServeConfig config;
  config.server_builder = rpc::DefaultServerBuilder;
  config.versioned_plugins[3]["old"] = std::make_shared<NetRPCEntry>();
  EXPECT_EQ(ProtocolVersion(config).protocol, "netrpc");
  // Without a server builder nothing is served over gRPC.
  ServeConfig plain = ConfigWith({5});
  // The set still holds a gRPC plugin, so the missing builder alone turns the name to "netrpc".
  plain.server_builder = nullptr;
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "5", 1);
  EXPECT_EQ(ProtocolVersion(plain).protocol, "netrpc");
  // An unversioned set is served under ProtocolVersion.
  ServeConfig unversioned;
  unversioned.server_builder = rpc::DefaultServerBuilder;
  unversioned.protocol_version = 2;
  // With no versioned sets, this one is entered under 2 and matched against the offer like any
  // other.
  unversioned.plugins["x"] = std::make_shared<GRPCEntry>();
  ::setenv("PLUGIN_PROTOCOL_VERSIONS", "2", 1);
  NegotiatedProtocol n = ProtocolVersion(unversioned);
  EXPECT_EQ(n.version, 2);
  EXPECT_EQ(n.protocol, "grpc");
  ::unsetenv("PLUGIN_PROTOCOL_VERSIONS");
}

TEST(HandshakeLineTest, Fields) {
  // The empty certificate leaves a bar directly before the line feed, which keeps the field count
  // at six.
  EXPECT_EQ(HandshakeLine(5, "unix", "/tmp/plugin123", "grpc", "", false),
            "1|5|unix|/tmp/plugin123|grpc|\n");
  EXPECT_EQ(HandshakeLine(6, "unix", "/s", "grpc", "MIIB", true), "1|6|unix|/s|grpc|MIIB|true\n");
}

}  // namespace
}  // namespace plugin
