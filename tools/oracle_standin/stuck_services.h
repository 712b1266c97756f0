// The "stuck_services" fault: a database that takes logins and pings but never finishes a
// statement, for one service only, so that a test can hang one instance of the plugin while
// another, on another service, keeps working. Every statement executed on a connection attached
// to a listed service waits until OCIBreak interrupts it (ORA-01013) or the call's time-out
// passes (ORA-03156), an hour at the most (not scaled). The list comes from the state's
// "faults" or, without a state file, from ORACLE_STANDIN_STUCK_SERVICES. Thread-safe.
#ifndef TOOLS_ORACLE_STANDIN_STUCK_SERVICES_H_
#define TOOLS_ORACLE_STANDIN_STUCK_SERVICES_H_

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/ora_error.h"

namespace oracle_standin {

// Waits as described above when `conn` is attached to a stuck service; nothing otherwise.
MaybeError HangIfStuck(Connection& conn);

// The services of `faults["stuck_services"]` (a list of names); throws what the state reader
// reports for a value that is not a list of texts.
std::set<std::string> StuckServicesFromJson(const nlohmann::json& faults);

// The comma-separated names of ORACLE_STANDIN_STUCK_SERVICES (none when unset).
std::set<std::string> StuckServicesFromEnv();

// True when `service` is one of `stuck` (case-insensitive, as service names are).
bool IsStuck(const std::set<std::string>& stuck, const std::string& service);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_STUCK_SERVICES_H_
