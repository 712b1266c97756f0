// The cursors of one network session: each holds a parsed statement, the bind metadata it was
// executed with, and, for a query, the rows of its last execution that the client has not
// fetched yet. Ids are small integers, as Oracle hands them out, at most 300 open at once.
// Owned and used by the session's thread.
#ifndef TOOLS_ORACLE_STANDIN_NET_CURSORS_H_
#define TOOLS_ORACLE_STANDIN_NET_CURSORS_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "oranet/ttc_call.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/sql_parser.h"

namespace oracle_standin::net {

struct Cursor {
  std::string upper_sql;
  ParseResult parsed;
  std::vector<oranet::ttc::BindMetadata> binds;
  bool executed = false;
  std::vector<ResultColumn> columns;     // of the last execution of a query
  std::vector<std::vector<Value>> rows;  // its rows
  size_t next_row = 0;                   // the first row not yet fetched

  bool is_query() const {
    return parsed.plan && parsed.plan->stmt.kind == Statement::Kind::kSelect;
  }
};

class CursorTable {
 public:
  static constexpr size_t kMaxOpen = 300;

  // A new cursor's id; ORA-01000 when kMaxOpen are open.
  MaybeError Open(uint32_t* id);
  // The open cursor `id`, or null.
  Cursor* Find(uint32_t id);
  // Closes `id`; unknown ids are ignored, as the server does.
  void Close(uint32_t id) { cursors_.erase(id); }

 private:
  std::map<uint32_t, Cursor> cursors_;
  uint32_t next_id_ = 1;
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_CURSORS_H_
