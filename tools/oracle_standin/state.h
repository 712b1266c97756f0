// The whole simulated database as plain data: accounts, roles, sessions, tables, injected faults
// and options, with its JSON form (the state file). Passwords are kept only as verifiers: a
// salted SHA-256 one for the client library and Oracle's own for network logins
// (net_verifiers.h). Plain data; the Database guards it.
#ifndef TOOLS_ORACLE_STANDIN_STATE_H_
#define TOOLS_ORACLE_STANDIN_STATE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/oracle_standin/net_verifiers.h"
#include "tools/oracle_standin/sql_ast.h"
#include "tools/oracle_standin/value.h"

namespace oracle_standin {

struct Account {
  std::string name;
  std::string verifier;  // "sha256:<salt hex>:<digest hex>"; empty for an external account
  NetVerifiers net;      // for logins over Oracle Net; none: such logins fail
  std::optional<uint8_t> verifier_types;  // which `net` verifiers a new password gets
  bool locked = false;
  bool external = false;
  bool expired = false;          // PASSWORD EXPIRE: a login fails with ORA-28001
  bool in_grace = false;         // a login succeeds with the warning ORA-28002
  std::set<std::string> grants;  // system privileges, object privileges and roles
};

struct SessionRow {
  int64_t inst_id = 1;
  int64_t sid = 0;
  int64_t serial = 0;
  std::string username;
  int64_t pid = 0;      // process holding the session; 0 for a row written by hand
  bool killed = false;  // marked for kill: shown as KILLED until its holder learns of it
};

struct Row {
  int64_t rowid = 0;
  std::vector<Value> values;
};

struct TableData {
  std::string owner;
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<Row> rows;
  int64_t next_rowid = 1;
};

struct SlowStatement {
  std::string match;  // upper-cased substring of the statement text
  double seconds = 0;
};

struct Faults {
  std::set<std::string> unreadable_views;  // upper-case view names, e.g. "GV$SESSION"
  bool ping_fails = false;
  // The connection running a matching statement is lost after `lose_after` more matching
  // statements succeed; `lose_times` statements fail that way, then the fault is spent.
  int64_t lose_after = 0;
  int64_t lose_times = 0;
  std::string lose_match;  // upper-cased; empty matches every statement
  std::vector<SlowStatement> slow;
  int attach_error = 0;
  // A kill cannot end its session at once: the killer waits and hears ORA-00031, and the
  // session stays (as KILLED) until its holder makes its next call.
  bool kill_pending = false;
  // Every server call hangs and ignores breaks: until the call time-out ends it (which loses
  // the connection), or until the fault is cleared. Attaches hang too.
  bool black_hole = false;
  // Detaching a connection that is already lost hangs until the fault is cleared.
  bool detach_hangs = false;
  std::set<std::string> stuck_services;  // as given; matched ignoring case (stuck_services.h)
  // Oracle Net: the listener requires encryption (ORA-12660 for clients that decline it),
  // redirects each new connection to itself once, or asks for each connect to be sent again.
  bool net_encryption_required = false;
  bool net_redirect = false;
  bool net_resend = false;
  // Oracle Net: the listener answers a login with a proof that it knows the password's
  // verifier made under another key, as a server that does not know the verifier must.
  bool net_wrong_server_proof = false;

  bool Any() const {
    return !unreadable_views.empty() || ping_fails || lose_times > 0 || !slow.empty() ||
           attach_error != 0 || kill_pending || black_hole || detach_hangs ||
           !stuck_services.empty() || net_encryption_required || net_redirect || net_resend ||
           net_wrong_server_proof;
  }
};

struct State {
  std::optional<Account> admin;
  std::map<std::string, Account> accounts;
  std::map<std::string, std::set<std::string>> roles;  // custom roles and what they grant
  std::map<int64_t, SessionRow> sessions;              // by sid
  std::map<std::string, TableData> tables;             // by "OWNER.NAME"
  Faults faults;
  int64_t next_sid = 100;
  int64_t next_serial = 1;
  int64_t instance = 1;                   // instance number of every new session
  double sleep_scale = 1.0;               // multiplies every simulated sleep
  double round_trip_ms = 0;               // each call that reaches the server waits this long
  std::vector<std::string> services;      // accepted service names; empty accepts every one
  std::string external_user;              // account that OCI_CRED_EXT logs in as; empty refuses
  std::optional<uint8_t> verifier_types;  // network verifiers of new passwords (else the process's)
  int server_version = 19;                // the release the network listener answers as
};

// A fresh verifier for `password` with a random salt.
std::string MakeVerifier(const std::string& password);
// True when `password` matches `verifier`.
bool CheckVerifier(const std::string& verifier, const std::string& password);

// The state described by `json`; on a malformed document, nothing and `*error` says why.
std::optional<State> StateFromJson(const nlohmann::json& json, std::string* error);
// True when an account of the state document `json` gives its password in clear.
bool HasClearPasswords(const nlohmann::json& json);
// The JSON document of `state` (passwords as verifiers only).
nlohmann::json StateToJson(const State& state);

// The state of a database with no file: only the administrator named by
// ORACLE_STANDIN_ADMIN_USER / ORACLE_STANDIN_ADMIN_PASSWORD, if both are set.
State EmptyState();

// The dictionary form of a user name given to OCI: "quoted" stays as written, else upper case.
std::string NormalizeUserName(const std::string& name);

// The table key "OWNER.NAME".
inline std::string TableKey(const std::string& owner, const std::string& name) {
  return owner + "." + name;
}

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_STATE_H_
