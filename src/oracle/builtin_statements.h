// The statements and the username template the engine uses when the host supplies none, and
// which failures of them the engine goes on past. Constants and pure functions; safe from any
// thread.
#ifndef ORACLE_BUILTIN_STATEMENTS_H_
#define ORACLE_BUILTIN_STATEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace oracle {

// Revocation when the switches allow killing the sessions separately first. Its REVOKE steps
// take away what a user may or may not have been granted; see NothingToRevoke.
const std::vector<std::string>& DefaultRevocationStatements();

// Revocation that locks the account and kills its sessions in one PL/SQL block before the drop.
const std::vector<std::string>& DefaultSessionRevocationStatements();

// True when `err`, the failure of the REVOKE `statement` of a built-in list, only says that the
// user did not hold what it takes away (ORA-01951 for a role, ORA-01952 for a system
// privilege): the removal goes on, so that an account granted one of the two is dropped all the
// same.
bool NothingToRevoke(std::string_view statement, const base::Error& err);

// The rotation statement when the host supplies none.
inline constexpr const char kDefaultRotationStatement[] =
    R"(ALTER USER {{username}} IDENTIFIED BY "{{password}}")";

// The username template when the configuration names none: "Q_", display and role names cut to
// 8 bytes, 20 random characters and the Unix time, all cut to 30 bytes, upper-cased, with "-"
// and "." made "_".
inline constexpr const char kDefaultUsernameTemplate[] =
    R"({{ printf "Q_%s_%s_%s_%s" (.DisplayName | truncate 8) (.RoleName | truncate 8) (random 20) (unix_time) | truncate 30 | uppercase | replace "-" "_" | replace "." "_" }})";

}  // namespace oracle

#endif  // ORACLE_BUILTIN_STATEMENTS_H_
