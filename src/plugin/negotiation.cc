/*
 * Compares the versions the host offers in the environment with the plugin's own sets, and formats
 * the line that announces the result.
 */
#include "plugin/negotiation.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/env.h"
#include "base/fd_write.h"
#include "base/format.h"
#include "base/strconv.h"

namespace plugin {

std::string HandshakeLine(int version, const std::string& network, const std::string& address,
                          const std::string& protocol, const std::string& certificate,
                          bool multiplex_supported) {
  std::string line =
      base::Format("%d|%d|%s|%s|%s|%s", 1, version, network, address, protocol, certificate);
  // The field is left out, not written as "false", when multiplexing is unsupported: the line then
  // has six fields instead of seven. An empty certificate still keeps its bar.
  if (multiplex_supported) line += base::Format("|%v", true);
  line += "\n";
  return line;
}

NegotiatedProtocol ProtocolVersion(const ServeConfig& config) {
  std::vector<int64_t> offered;
  std::string offer = base::GetEnv("PLUGIN_PROTOCOL_VERSIONS");
  if (!offer.empty()) {
    size_t start = 0;
    // Cuts at each comma and handles the piece after the last one before leaving, so "5,,6" gives
    // "5", "" and "6".
    for (;;) {
      size_t comma = offer.find(',', start);
      std::string item = offer.substr(start, comma == std::string::npos ? comma : comma - start);
      if (std::optional<int64_t> v = base::ParseDecimal(item)) {
        offered.push_back(*v);
      } else {
        base::WriteAll(STDERR_FILENO, base::Format("server sent invalid plugin version %q", item));
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::sort(offered.rbegin(), offered.rend());

  rpc::VersionedPluginSets sets = config.versioned_plugins;
  // Changes a local copy; the unversioned set replaces a versioned one of the same number.
  if (!config.plugins.empty()) sets[static_cast<int>(config.protocol_version)] = config.plugins;

  NegotiatedProtocol result;
  result.version = static_cast<int>(config.protocol_version);
  result.protocol = "netrpc";
  // Goes from the highest own version down, overwriting the result on the way. With sets 5 and 6,
  // the offer "5,6" returns at 6, while "7" matches nothing and ends with 5.
  for (auto it = sets.rbegin(); it != sets.rend(); ++it) {
    result.version = it->first;
    result.plugins = it->second;
    if (config.server_builder && !it->second.empty()) {
      const std::shared_ptr<rpc::Plugin>& first = it->second.begin()->second;
      result.protocol = first && first->AsGRPC() != nullptr ? "grpc" : "netrpc";
    }
    if (std::find(offered.begin(), offered.end(), it->first) != offered.end()) return result;
  }
  return result;
}

}  // namespace plugin
