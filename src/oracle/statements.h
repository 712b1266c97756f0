// Turning the host's statement lists into the statements the engine runs, and the engine's
// small configuration readers. Pure functions; safe from any thread.
#ifndef ORACLE_STATEMENTS_H_
#define ORACLE_STATEMENTS_H_

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "dbplugin/database.h"

namespace oracle {

// "empty creation statements": NewUser with no statement left after parsing.
const base::Error& ErrEmptyCreationStatement();

// The statements of `statements`: with `split`, each text read by ParseStatementList
// at ";" (base64, JSON array or plain text); without, each text as it is. Every statement is
// trimmed and blank ones are dropped; the result may be empty.
std::vector<std::string> ParseStatements(const std::vector<std::string>& statements, bool split);

// The revocation statements of a DeleteUser, and where they came from.
struct RevocationStatements {
  std::vector<std::string> statements;
  // A built-in list: its REVOKE steps may go on past "not granted" (NothingToRevoke).
  bool builtin = false;

  bool operator==(const RevocationStatements&) const = default;
};

// The revocation statements to run: the host's parsed with `split` when it sent any (even if
// that leaves none), else DefaultRevocationStatements() when both switches are on, else
// DefaultSessionRevocationStatements(). Built-in lists are returned as they stand.
RevocationStatements GetRevocationStatements(const std::vector<std::string>& statements, bool split,
                                             bool disconnect_sessions);

// The boolean at `key`: `fallback` when absent; a boolean as it is; the texts "1", "t", "T",
// "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false", "False"; other texts fail with
// the boolean parser's syntax error, other values with "invalid type for key [%s]".
base::Result<bool> CoerceToBool(const nlohmann::json& config, std::string_view key, bool fallback);

// `instant` as "2006-01-02 15:04:05+0000" (UTC, fractions of a second dropped).
std::string FormatExpiration(const dbplugin::Instant& instant);

}  // namespace oracle

#endif  // ORACLE_STATEMENTS_H_
