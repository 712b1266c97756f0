// The plugin's handshake line as a host reads it: "core|app|network|address|protocol|cert"
// with an optional seventh field. Parsing checks every field a host relies on. Pure; safe from
// any thread.
#ifndef TOOLS_HOST_EMULATOR_HANDSHAKE_H_
#define TOOLS_HOST_EMULATOR_HANDSHAKE_H_

#include <optional>
#include <string>

#include "base/result.h"

namespace host_emulator {

struct Handshake {
  int core_version = 0;
  int app_version = 0;
  std::string network;
  std::string address;
  std::string protocol;
  // Field 6: the plugin's certificate (standard base64, unpadded DER); empty without TLS.
  std::string server_cert;
  // Field 7 when present ("true": the plugin supports multiplexing).
  std::optional<std::string> multiplex;

  // The gRPC target for the address ("unix:/path").
  std::string Target() const;
};

// Parses `line` (without its line feed) and checks: six or seven fields, core version 1, an
// integer application version, network "unix" with an absolute path, protocol "grpc".
base::Result<Handshake> ParseHandshakeLine(const std::string& line);

// Whether `version` is one of the comma-separated versions of `offered` (the host's
// PLUGIN_PROTOCOL_VERSIONS). A plugin that picks another one answers a question the host did
// not ask.
bool VersionOffered(const std::string& offered, int version);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_HANDSHAKE_H_
