// The API-client flags a host may pass on the plugin's command line. They are accepted and
// have no effect; a parse error is reported on standard error and the start goes on. Beside
// them, "-version" is for operators: it asks for the build's version instead of a start. Not
// thread-safe; used once by the process entry.
#ifndef PLUGIN_API_CLIENT_FLAGS_H_
#define PLUGIN_API_CLIENT_FLAGS_H_

#include <string>
#include <vector>

#include "base/result.h"

namespace plugin {

struct PluginAPIClientMeta {
  std::string flag_ca_cert;      // "ca-cert"
  std::string flag_ca_path;      // "ca-path"
  std::string flag_client_cert;  // "client-cert"
  std::string flag_client_key;   // "client-key"
  std::string flag_server_name;  // "tls-server-name"
  bool flag_insecure = false;    // "tls-skip-verify"
  // "version": print the build's version and end, without serving. Not an API-client flag.
  bool print_version = false;
};

// The name of the flag set, which heads its usage text.
inline constexpr char kFlagSetName[] = "quarn plugin settings";

// Parses `args` (the arguments after the program name) into `meta`. Flags are "-name" or
// "--name", with the value after "=" or in the next argument; the boolean flags take no
// separate value. Parsing stops at the first non-flag argument or after "--". On an undefined
// or malformed flag, or a request for help ("-h", "-help"), the message and the usage text are
// written to `diagnostics` and the error is returned; parsing stops there.
base::Status ParseAPIClientFlags(const std::vector<std::string>& args, PluginAPIClientMeta* meta,
                                 std::string* diagnostics);

}  // namespace plugin

#endif  // PLUGIN_API_CLIENT_FLAGS_H_
