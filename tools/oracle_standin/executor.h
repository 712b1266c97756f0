// Runs a parsed statement on a connection: account and privilege statements, session kills,
// table statements with their undo records, queries, and PL/SQL blocks. Stateless; one call
// runs on the calling thread and uses only the connection it is given.
#ifndef TOOLS_ORACLE_STANDIN_EXECUTOR_H_
#define TOOLS_ORACLE_STANDIN_EXECUTOR_H_

#include <optional>
#include <vector>

#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/sql_ast.h"
#include "tools/oracle_standin/value.h"

namespace oracle_standin {

struct ExecResult {
  bool is_query = false;
  Source rows;             // a query's columns and rows
  uint64_t row_count = 0;  // rows a DML statement changed
};

// Executes `plan` with the values bound to its positions (nothing = not bound).
MaybeError Execute(Connection& conn, const Plan& plan,
                   const std::vector<std::optional<Value>>& binds, ExecResult* result);

// Executes `plan` as one server call does, inside a call the caller brackets: first the
// connection's round trip (where a waiting break or a black hole answers), then the faults of
// the statement `upper_text` (a lost connection fails with ORA-03113, a slow statement
// sleeps), then Execute; an error that loses the connection loses it.
MaybeError ExecuteCall(Connection& conn, const Plan& plan, const std::string& upper_text,
                       const std::vector<std::optional<Value>>& binds, ExecResult* result);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_EXECUTOR_H_
