// Trying a configuration against its database as the plugin's Initialize does, from the host
// emulator's own process: the "oci8" driver registered, the Oracle client library found and
// loaded on first use the way the plugin finds it (ORACLE_CLIENT_LIBRARY, the library path,
// ORACLE_HOME), and a fresh engine's Initialize with verify_connection. Thread-safe.
#ifndef TOOLS_HOST_EMULATOR_CONNECTION_CHECK_H_
#define TOOLS_HOST_EMULATOR_CONNECTION_CHECK_H_

#include <chrono>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/result.h"

namespace host_emulator {

// Runs Initialize with verify_connection on a fresh engine for `config`, bounded by `timeout`,
// then closes the engine. Fails with the text the host would get: "failed to initialize: "
// and the engine's scrubbed error.
base::Status VerifyConnection(const nlohmann::json& config, std::chrono::milliseconds timeout);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_CONNECTION_CHECK_H_
