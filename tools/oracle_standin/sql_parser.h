// Parses one statement text (SQL without a trailing semicolon, or a PL/SQL block) into a Plan.
// Pure function; safe from any thread.
#ifndef TOOLS_ORACLE_STANDIN_SQL_PARSER_H_
#define TOOLS_ORACLE_STANDIN_SQL_PARSER_H_

#include <memory>
#include <string_view>

#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/sql_ast.h"

namespace oracle_standin {

struct ParseResult {
  std::shared_ptr<const Plan> plan;  // set on success
  OraError error;                    // set on failure
  size_t error_offset = 0;           // byte offset of the failure in the text
};

// The plan of `text`, or the Oracle error (ORA-00900, ORA-00933, ORA-06550, ...) it deserves.
ParseResult ParseStatement(std::string_view text);

// The OCI statement type of `text` from its first keyword (known right after prepare).
uint16_t ClassifyStatement(std::string_view text);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_SQL_PARSER_H_
