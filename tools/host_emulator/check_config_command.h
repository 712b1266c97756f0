// plugin-host --check-config FILE [--connect]: reads an Initialize configuration (the JSON
// object a host sends as config_data) and prints, one line each, every problem that the plugin
// would find at Initialize or at the first NewUser, notes, and the username of a sample
// NewUser; with --connect it then tries the configuration against the database as Initialize
// with verify_connection does. Runs on the calling thread.
#ifndef TOOLS_HOST_EMULATOR_CHECK_CONFIG_COMMAND_H_
#define TOOLS_HOST_EMULATOR_CHECK_CONFIG_COMMAND_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace host_emulator {

// The largest configuration file read; a host's request is far smaller.
inline constexpr size_t kMaxConfigFileBytes = 4 << 20;
// How long --connect waits for the database.
inline constexpr std::chrono::seconds kConnectTimeout{30};

// Runs the command with the arguments after "--check-config"; prints to standard output.
// Returns 0 when nothing is wrong, 1 when something is (or the file cannot be read), 2 for
// arguments it does not take.
int CheckConfigCommand(const std::vector<std::string>& args);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_CHECK_CONFIG_COMMAND_H_
