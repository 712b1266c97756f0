// Which path serves the "oci8" driver name: Oracle's client library when one is loaded, else
// the plugin's own network driver; ORACLE_DRIVER_PATH forces either. Decided once at process
// start, before the driver is registered; the decision is a plain value for the start-up log.
// Thread-safe after start.
#ifndef OCI8_PATH_H_
#define OCI8_PATH_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "logging/logger.h"
#include "oci/client_library.h"

namespace oci8 {

// "client-library", "network", or "auto" (the default, also when unset or empty).
inline constexpr char kPathEnv[] = "ORACLE_DRIVER_PATH";

enum class Path { kClientLibrary, kNetwork };

// The path for `setting` (the variable's value) given whether a client library loaded; an
// error naming the variable for any other value.
base::Result<Path> ChoosePath(std::string_view setting, bool library_loaded);

struct Selection {
  Path path = Path::kNetwork;
  std::string reason;  // why, for the start-up log
  // What loading the client library gave, when it was tried (not when the network path is
  // forced).
  std::optional<base::Result<const oci::ClientLibrary*>> library;
  // Set when the setting is invalid: every connection then fails with it.
  std::optional<base::Error> error;
};

// Loads the client library (unless the network path is forced) and decides. A library that
// loads but cannot create its environment ends the process as oci::PrepareClientLibrary says.
Selection Prepare();

// Registers "oci8" with the pool for `selection`; later calls do nothing and succeed.
base::Status RegisterDriver(const Selection& selection);

// The start-up lines for `selection`: what loading the client library gave (path, version and
// character set warning, or why it is not available) and which path serves, or why none does.
void LogSelection(const Selection& selection, logging::Logger& logger);

// "client library" or "network driver".
std::string_view PathName(Path path);

}  // namespace oci8

#endif  // OCI8_PATH_H_
