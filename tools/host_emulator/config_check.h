// Checking a configuration of Initialize for an operator, without a database, with the plugin's
// own code: the connection settings' decoding and checks, the engine's settings, the driver's
// parser of the connection string, and the username a NewUser would get. Each part is checked
// on its own, so that one fault does not hide the next. Pure functions; safe from any thread.
#ifndef TOOLS_HOST_EMULATOR_CONFIG_CHECK_H_
#define TOOLS_HOST_EMULATOR_CONFIG_CHECK_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace host_emulator {

// The names of the NewUser that a username template is tried on.
inline constexpr char kSampleDisplayName[] = "john.doe-admin";
inline constexpr char kSampleRoleName[] = "readonly";
// The length of each of the two long names that a template is also tried on.
inline constexpr size_t kLongSampleNameBytes = 64;

struct ConfigReport {
  // What makes Initialize or the first NewUser fail, and keys that Initialize ignores with a
  // warning: one text each; first the keys (in the map's order), then the connection
  // settings, the connection string and the username. Initialize's own first error is always
  // among them. The administrator password is replaced by "[password]" and connection URL
  // errors by the scrubber's text, as the host would see them.
  std::vector<std::string> problems;
  // What works but may surprise: a name whose case Oracle changes, names that only some display
  // or role names make fail.
  std::vector<std::string> notes;
  // The username for kSampleDisplayName and kSampleRoleName; empty when there is none.
  std::string sample_username;
  // True when Initialize's own checks pass, so that it would go on to connect.
  bool initialize_checks_pass = false;
};

// Checks `config`, a configuration map as the plugin receives it.
ConfigReport CheckConfig(const nlohmann::json& config);

// The configuration map that the plugin receives when a host sends the JSON object `text` as
// an Initialize's config_data: converted through the wire's Struct, so that numbers arrive as
// they would. Fails when `text` is not JSON (saying where) or not an object.
base::Result<nlohmann::json> ConfigFromJSON(const std::string& text);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_CONFIG_CHECK_H_
