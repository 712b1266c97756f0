/*
 * Turns decoded execute, re-execute and fetch requests into statement runs on the session's
 * connection and writes the reply messages. Execute finds or opens a cursor, parses new SQL into
 * it and runs it; Reexecute runs what an earlier Execute left there. Both go through Run, which
 * executes once per bind row and stores a query's columns and rows in the cursor. WriteRows then
 * hands those rows out from next_row, and Fetch continues from the same position. Errors go
 * through Fail, whose false result tells the session to close.
 */
#include "tools/oracle_standin/net/sql_calls.h"

#include "tools/oracle_standin/executor.h"
#include "tools/oracle_standin/net/call_scope.h"
#include "tools/oracle_standin/net/replies.h"
#include "tools/oracle_standin/net/wire_values.h"

namespace oracle_standin::net {
namespace {

namespace ttc = oranet::ttc;

// Execute refuses a request with a bit outside these two masks, so a new option must be added here
// as well as handled there.
constexpr uint32_t kKnownOptions =
    ttc::kExecParse | ttc::kExecBind | ttc::kExecExecute | ttc::kExecFetch | ttc::kExecCommit |
    ttc::kExecPlsqlBind | ttc::kExecNotPlsql | ttc::kExecDescribe | ttc::kExecNoCompressedFetch;
constexpr uint32_t kKnownDmlOptions = ttc::kExecImplicitResultSet | ttc::kExecNoImplicitRelease;

// The cast to unsigned char is needed because std::toupper is undefined for negative char values,
// such as the bytes of UTF-8 text.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// 33 gives "0x21"; the longest result, ten characters and the terminating zero, fits the buffer.
std::string HexWord(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// The bind values of one row by the plan's positions: the n-th bind fills position n.
MaybeError BindValues(const Cursor& c, const ttc::BindRow& row,
                      std::vector<std::optional<Value>>* out) {
  const Plan& plan = *c.parsed.plan;
  // Too many binds fail with ORA-01036, while too few pass: with three slots and two binds, the
  // third position stays nullopt.
  if (row.size() > static_cast<size_t>(plan.slot_count)) return Ora(1036);
  out->assign(static_cast<size_t>(plan.slot_count), std::nullopt);
  for (size_t i = 0; i < row.size(); ++i) {
    Value v;
    if (auto e = DecodeBind(c.binds[i], row[i], &v)) return e;
    (*out)[i] = std::move(v);
  }
  return std::nullopt;
}

}  // namespace

// Null also when the cursor's statement did not parse. The result points at the cursor's own
// vector, so a later Execute on the same id changes what it shows.
const std::vector<ttc::BindMetadata>* SqlCalls::BindsOf(uint32_t id) {
  Cursor* c = cursors_.Find(id);
  return c && c->parsed.plan ? &c->binds : nullptr;
}

void SqlCalls::Close(const std::vector<uint32_t>& cursor_ids) {
  for (uint32_t id : cursor_ids) cursors_.Close(id);
}

// Other errors are written even if they killed the connection; the false result then makes that
// reply the last one.
bool SqlCalls::Fail(const OraError& e, uint32_t id, uint64_t rows, int16_t position,
                    const ttc::Dialect& d, oranet::Writer& w) {
  if (e.code == 3113) return false;  // the connection was lost: nothing more is sent
  WriteErrorInfo(conn_, e, static_cast<uint16_t>(id), rows, position, d, w);
  return !conn_.dead();
}

MaybeError SqlCalls::RunOnce(Cursor& cursor, const std::vector<std::optional<Value>>& binds,
                             ExecResult* result) {
  // The scope covers one execution only: each bind row gets a new one.
  CallScope call(conn_);
  return ExecuteCall(conn_, *cursor.parsed.plan, cursor.upper_sql, binds, result);
}

MaybeError SqlCalls::Run(Cursor& cursor, const std::vector<ttc::BindRow>& bind_rows,
                         uint64_t* rows) {
  *rows = 0;
  if (auto e = conn_.CheckUsable(true)) return e;
  // A call without bind rows still runs the statement once, through a single empty row that leaves
  // all positions unbound.
  const std::vector<ttc::BindRow> no_binds{ttc::BindRow{}};
  const auto& each = bind_rows.empty() ? no_binds : bind_rows;
  for (const auto& row : each) {
    std::vector<std::optional<Value>> binds;
    if (auto e = BindValues(cursor, row, &binds)) return e;
    ExecResult result;
    // An error stops the loop, but `rows` keeps the count so far. If the third of three rows fails
    // after two that changed one row each, the caller reports the error with a count of 2.
    if (auto e = RunOnce(cursor, binds, &result)) return e;
    *rows += result.row_count;
    // Each run of a query replaces the result of the one before, so after several bind rows only
    // the last result can be fetched. The position must go back to 0 with it.
    if (result.is_query) {
      cursor.columns = std::move(result.rows.columns);
      cursor.rows = std::move(result.rows.rows);
      cursor.next_row = 0;
    }
  }
  // Reached only when all rows succeeded. Fetch relies on this flag to tell an empty result from a
  // query that never ran.
  cursor.executed = true;
  return std::nullopt;
}

void SqlCalls::WriteDescribe(const Cursor& cursor, const ttc::Dialect& d, oranet::Writer& w) {
  ttc::DescribeInfo info;
  for (size_t i = 0; i < cursor.columns.size(); ++i) {
    // Columns are numbered from 1 on the wire, and the row size is the sum of the column sizes.
    info.columns.push_back(DescribeColumn(cursor.columns[i], static_cast<uint16_t>(i + 1)));
    info.max_row_size += info.columns.back().max_size;
  }
  Encode(info, d, w);
}

void SqlCalls::WriteRows(uint32_t id, Cursor& cursor, uint32_t max, const ttc::Dialect& d,
                         oranet::Writer& w) {
  MaybeError error;
  uint32_t sent = 0;
  // Rows are encoded into a buffer of their own because the row header must precede them, yet is
  // sent only if there is at least one row.
  std::string rows;
  oranet::Writer rw(&rows);
  while (sent < max && cursor.next_row < cursor.rows.size() && !error) {
    const auto& values = cursor.rows[cursor.next_row];
    ttc::RowData row;
    for (size_t i = 0; i < values.size() && !error; ++i) {
      std::optional<std::string> bytes;
      error = EncodeValue(cursor.columns[i], values[i], &bytes);
      row.push_back(std::move(bytes));
    }
    // A value that cannot be converted ends the reply: the rows before it are still sent, followed
    // by the error, and next_row stays on the failing row.
    if (error) break;
    ttc::EncodeRow(row, rw);
    ++cursor.next_row;
    ++sent;
  }
  if (sent > 0) {
    Encode(ttc::RowHeader{}, w);
    w.Raw(rows);
  }
  // The end of the data is reported as an error together with the last rows. With five rows and
  // `max` 3, the first reply carries three rows and no error, the second two rows and "no data
  // found". The count sent is next_row, so it is 3 and then 5.
  if (!error && cursor.next_row >= cursor.rows.size()) error = Ora(ttc::kErrNoDataFound);
  WriteErrorInfo(conn_, error, static_cast<uint16_t>(id), cursor.next_row, 0, d, w);
}

bool SqlCalls::Execute(const ttc::ExecuteRequest& m, const ttc::Dialect& d, oranet::Writer& w) {
  // Checked before any cursor is opened or changed, so a refused request leaves no trace.
  if ((m.options & ~kKnownOptions) || (m.al8i4[9] & ~kKnownDmlOptions) || !m.defines.empty()) {
    return Fail(Ora(3137, "execute options " + HexWord(m.options) + " " + HexWord(m.al8i4[9])),
                m.cursor_id, 0, 0, d, w);
  }
  uint32_t id = m.cursor_id;
  Cursor* cursor = nullptr;
  // Id 0 asks for a new cursor and needs SQL to fill it; Open stores the new id, which the reply
  // gives to the client.
  if (id == 0) {
    if (!m.sql) return Fail(Ora(1001), 0, 0, 0, d, w);
    if (auto e = cursors_.Open(&id)) return Fail(*e, 0, 0, 0, d, w);
  }
  cursor = cursors_.Find(id);
  if (!cursor) return Fail(Ora(1001), 0, 0, 0, d, w);
  // New SQL on an open cursor keeps the id but drops the old plan, binds, rows and fetch position.
  if (m.sql) {
    *cursor = Cursor{};
    cursor->upper_sql = Upper(*m.sql);
    cursor->parsed = ParseStatement(*m.sql);
  }
  if (!cursor->parsed.plan) {
    // Parse errors come at execute time, with the offset of the failure.
    return Fail(cursor->parsed.error, id, 0, static_cast<int16_t>(cursor->parsed.error_offset), d,
                w);
  }
  // Without new SQL or bind metadata the earlier metadata stays, so a client may send bind rows
  // alone.
  if (m.sql || !m.binds.empty()) cursor->binds = m.binds;
  if (!(m.options & ttc::kExecExecute)) {
    // Parse only, or describe a query: its columns come from running it.
    if (cursor->is_query() && (m.options & ttc::kExecDescribe)) {
      uint64_t rows = 0;
      if (auto e = Run(*cursor, {}, &rows)) return Fail(*e, id, 0, 0, d, w);
      // Only the columns are wanted here, so the rows of this run are not kept.
      cursor->rows.clear();
      WriteDescribe(*cursor, d, w);
    }
    WriteErrorInfo(conn_, std::nullopt, static_cast<uint16_t>(id), 0, 0, d, w);
    return true;
  }
  uint64_t rows = 0;
  if (auto e = Run(*cursor, m.rows, &rows)) return Fail(*e, id, rows, 0, d, w);
  // Comes after all bind rows have succeeded; a failure returns earlier and skips the commit.
  if (m.options & ttc::kExecCommit) conn_.Commit();
  if (cursor->is_query()) {
    WriteDescribe(*cursor, d, w);
    if (m.options & ttc::kExecFetch) {
      // WriteRows ends the reply with its own error information, so none may follow it.
      WriteRows(id, *cursor, m.prefetch_rows, d, w);
      return true;
    }
    WriteErrorInfo(conn_, std::nullopt, static_cast<uint16_t>(id), 0, 0, d, w);
    return true;
  }
  WriteErrorInfo(conn_, std::nullopt, static_cast<uint16_t>(id), rows, 0, d, w);
  return true;
}

bool SqlCalls::Reexecute(const ttc::ReexecuteRequest& m, const ttc::Dialect& d, oranet::Writer& w) {
  Cursor* cursor = cursors_.Find(m.cursor_id);
  if (!cursor || !cursor->parsed.plan) return Fail(Ora(1001), m.cursor_id, 0, 0, d, w);
  uint64_t rows = 0;
  std::vector<ttc::BindRow> bind_rows = m.rows;
  // Without bind rows the iteration count says how often to run: 3 makes three empty rows and so
  // three runs, 0 counts as one. A query is left out, since repeating it would only replace its
  // result.
  if (bind_rows.empty() && m.function == ttc::kFuncReexecute && !cursor->is_query()) {
    bind_rows.assign(m.iterations > 0 ? m.iterations : 1, ttc::BindRow{});
  }
  if (auto e = Run(*cursor, bind_rows, &rows)) return Fail(*e, m.cursor_id, rows, 0, d, w);
  if (m.flags2 & ttc::kReexecCommit) conn_.Commit();
  if (cursor->is_query() && m.function == ttc::kFuncReexecuteAndFetch) {
    WriteRows(m.cursor_id, *cursor, m.iterations, d, w);
    return true;
  }
  // A query's rows are not sent here; they wait in the cursor for Fetch, and the count is 0.
  WriteErrorInfo(conn_, std::nullopt, static_cast<uint16_t>(m.cursor_id),
                 cursor->is_query() ? 0 : rows, 0, d, w);
  return true;
}

bool SqlCalls::Fetch(const ttc::FetchRequest& m, const ttc::Dialect& d, oranet::Writer& w) {
  Cursor* cursor = cursors_.Find(m.cursor_id);
  if (!cursor) return Fail(Ora(1001), m.cursor_id, 0, 0, d, w);
  if (!cursor->is_query() || !cursor->executed) return Fail(Ora(1002), m.cursor_id, 0, 0, d, w);
  if (auto e = conn_.CheckUsable(true)) return Fail(*e, m.cursor_id, 0, 0, d, w);
  // A failure here comes before any row is taken, so next_row stays put and the error carries the
  // number of rows fetched so far.
  if (auto e = conn_.Call(0)) return Fail(*e, m.cursor_id, cursor->next_row, 0, d, w);
  WriteRows(m.cursor_id, *cursor, m.rows, d, w);
  return true;
}

}  // namespace oracle_standin::net
