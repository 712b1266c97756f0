// The statement calls of a network session: execute (parse, bind, execute, fetch as the
// options ask), re-execute of an open cursor, fetch, and closing cursors. Statements run on
// the session's connection with the stand-in's faults (lost connections, slow statements,
// round trips); a break marker interrupts a running one through the connection. Replies are
// written in the two-task protocol's messages. Used by the session's thread only.
#ifndef TOOLS_ORACLE_STANDIN_NET_SQL_CALLS_H_
#define TOOLS_ORACLE_STANDIN_NET_SQL_CALLS_H_

#include <optional>
#include <vector>

#include "oranet/ttc_call.h"
#include "oranet/ttc_writer.h"
#include "tools/oracle_standin/connection.h"
#include "tools/oracle_standin/executor.h"
#include "tools/oracle_standin/net/cursors.h"

namespace oracle_standin::net {

class SqlCalls {
 public:
  explicit SqlCalls(Connection& conn) : conn_(conn) {}

  // Each call writes its reply into `w` and returns false when the connection is gone (the
  // session then closes it).
  bool Execute(const oranet::ttc::ExecuteRequest& m, const oranet::ttc::Dialect& d,
               oranet::Writer& w);
  bool Reexecute(const oranet::ttc::ReexecuteRequest& m, const oranet::ttc::Dialect& d,
                 oranet::Writer& w);
  bool Fetch(const oranet::ttc::FetchRequest& m, const oranet::ttc::Dialect& d, oranet::Writer& w);
  void Close(const std::vector<uint32_t>& cursor_ids);
  // The bind metadata cursor `id` was executed with; null for a cursor that is not open.
  const std::vector<oranet::ttc::BindMetadata>* BindsOf(uint32_t id);

 private:
  // Runs the cursor's statement once per bind row; `rows` counts the rows it changed.
  MaybeError Run(Cursor& cursor, const std::vector<oranet::ttc::BindRow>& bind_rows,
                 uint64_t* rows);
  // One execution with the stand-in's faults.
  MaybeError RunOnce(Cursor& cursor, const std::vector<std::optional<Value>>& binds,
                     ExecResult* result);
  // Up to `max` rows of the cursor's result, then the error information that ends them.
  void WriteRows(uint32_t id, Cursor& cursor, uint32_t max, const oranet::ttc::Dialect& d,
                 oranet::Writer& w);
  void WriteDescribe(const Cursor& cursor, const oranet::ttc::Dialect& d, oranet::Writer& w);
  // The error reply; false when the error lost the connection.
  bool Fail(const OraError& e, uint32_t id, uint64_t rows, int16_t position,
            const oranet::ttc::Dialect& d, oranet::Writer& w);

  Connection& conn_;
  CursorTable cursors_;
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_SQL_CALLS_H_
