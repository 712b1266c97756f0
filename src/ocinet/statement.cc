/*
 * Turns a statement's text and arguments into execute and fetch requests on a connection, and
 * hands a query's replies out row by row. The constructor classifies the text by its first word,
 * and that choice steers the option bits, the row count and the error handling in Run. Exec and
 * Query both go through Run; Query then wraps the reply in a ResultRows, which calls back into
 * Fetch when its batch is used up. The server's cursor id lives in the statement, so its rows
 * depend on it until they have been read.
 */
#include "ocinet/statement.h"

#include <cctype>
#include <string_view>

#include "base/format.h"
#include "ocinet/values.h"
#include "oranet/ttc_writer.h"

namespace ocinet {
namespace {

namespace ttc = oranet::ttc;

// The first word of `sql` in upper case, past white space, comments and parentheses.
std::string FirstWord(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c)) || c == '(') {
      ++i;
    } else if (sql.substr(i, 2) == "--") {
      const size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*") {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  for (; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i]))));
  }
  return word;
}

// Expects the upper-case word from FirstWord. A word in neither set, such as INSERT or an empty
// one, runs as plain SQL without a fetch.
bool IsQuery(const std::string& word) { return word == "SELECT" || word == "WITH"; }
bool IsPlsql(const std::string& word) {
  return word == "BEGIN" || word == "DECLARE" || word == "CALL";
}

// Holds one batch at a time and borrows the statement, which must outlive any Next that may fetch.
// The context of the Query call is kept for those later fetches.
class ResultRows : public sql::driver::Rows {
 public:
  ResultRows(Statement* stmt, base::Context ctx, ttc::DescribeInfo describe, Reply first)
      : stmt_(stmt), ctx_(std::move(ctx)), describe_(std::move(describe)) {
    Take(std::move(first));
  }

  std::vector<std::string> Columns() const override {
    std::vector<std::string> names;
    names.reserve(describe_.columns.size());
    for (const auto& c : describe_.columns) names.push_back(c.name);
    return names;
  }

  base::Status Next(std::vector<sql::Value>* row) override {
    while (next_ >= rows_.size()) {
      // Tested only once the batch is used up, so the rows of a final short batch are still
      // delivered. After Close the batch is empty and this ends the reading without a round trip.
      if (done_ || closed_) return base::ErrEOF();
      ASSIGN_OR_RETURN(Reply more, stmt_->Fetch(ctx_, describe_.columns.size()));
      Take(std::move(more));
    }
    const ttc::RowData& data = rows_[next_++];
    row->resize(describe_.columns.size());
    for (size_t i = 0; i < describe_.columns.size(); ++i) {
      // A row with fewer values than described columns has the remaining ones decoded from
      // nullopt.
      ASSIGN_OR_RETURN((*row)[i],
                       DecodeColumn(describe_.columns[i], i < data.size() ? data[i] : std::nullopt,
                                    *stmt_->conn()->dsn().location));
    }
    return base::OkStatus();
  }

  base::Status Close() override {
    closed_ = true;
    rows_.clear();
    return base::OkStatus();
  }

 private:
  void Take(Reply reply) {
    rows_ = std::move(reply.rows);
    next_ = 0;
    // "No data" ends the rows; so does a batch shorter than asked for.
    done_ = reply.number() == ttc::kErrNoDataFound || rows_.size() < stmt_->fetch_rows();
  }

  Statement* stmt_;
  base::Context ctx_;
  ttc::DescribeInfo describe_;
  std::vector<ttc::RowData> rows_;
  size_t next_ = 0;
  bool done_ = false;
  bool closed_ = false;
};

}  // namespace

// The initializers of query_ and plsql_ read text_, so text_ must stay declared before them in the
// class.
Statement::Statement(Connection* conn, std::string text)
    : conn_(conn),
      text_(std::move(text)),
      query_(IsQuery(FirstWord(text_))),
      plsql_(IsPlsql(FirstWord(text_))) {}

Statement::~Statement() { (void)Close(); }

// Run and Fetch request this many rows and ResultRows::Take compares against it; if they
// disagreed, a full batch could pass for the last one.
uint32_t Statement::fetch_rows() const {
  return conn_->dsn().prefetch_rows > 0 ? conn_->dsn().prefetch_rows : kDefaultFetchRows;
}

base::Result<Reply> Statement::Run(const base::Context& ctx, const std::vector<sql::Value>& args,
                                   CallKind kind) {
  if (closed_) return base::Error::New("oci8: statement is closed");
  ttc::ExecuteRequest e;
  e.options = ttc::kExecExecute;
  // Zero means no cursor yet: only then does the text travel. Call receives the address of
  // cursor_id_ below, the one place it can change.
  if (cursor_id_ == 0) {
    e.options |= ttc::kExecParse;
    e.sql = text_;
  }
  e.cursor_id = cursor_id_;
  if (!plsql_) e.options |= ttc::kExecNotPlsql;
  if (!conn_->in_tx() && !query_) e.options |= ttc::kExecCommit;
  // Rows to fetch with a query; one (the execution itself) otherwise, as Oracle's clients send.
  e.prefetch_rows = query_ ? fetch_rows() : 1;
  if (query_) e.options |= ttc::kExecFetch;
  if (!args.empty()) {
    e.options |= ttc::kExecBind | (plsql_ ? ttc::kExecPlsqlBind : 0);
    ttc::BindRow row;
    for (size_t i = 0; i < args.size(); ++i) {
      ttc::BindMetadata meta;
      std::optional<std::string> bytes;
      // A value that cannot be encoded returns before a sequence number is taken or anything is
      // sent. Arguments are counted from 1 in the message.
      if (auto st = EncodeBind(args[i], *conn_->dsn().location, &meta, &bytes); !st.ok()) {
        return base::Error::Wrap(base::Format("oci8: argument %d: %s", i + 1, st.error().text()),
                                 st.error());
      }
      e.binds.push_back(meta);
      row.push_back(std::move(bytes));
    }
    e.rows.push_back(std::move(row));
  }
  // A first run of a query sets entries 0, 1 and 7 to 1, 0, 1; a repeated INSERT sets them to 0,
  // 1, 0.
  e.al8i4[0] = cursor_id_ == 0 ? 1 : 0;
  e.al8i4[1] = query_ ? 0 : 1;
  e.al8i4[7] = query_ ? 1 : 0;
  std::string out;
  oranet::Writer w(&out);
  ttc::Encode(e, conn_->session().NextSequence(), conn_->session().dialect(), w);
  auto reply = conn_->Call(ctx, out, 0, kind, &cursor_id_);
  if (!reply.ok()) return reply.error();
  // For a query the same number is merely the end of the rows, which ResultRows handles, so it
  // passes through as a success.
  if (!query_ && reply->number() == ttc::kErrNoDataFound) {
    // A block that stopped at a SELECT ... INTO without a row failed there.
    return ServerError(*reply);
  }
  return reply;
}

base::Result<Reply> Statement::Fetch(const base::Context& ctx, size_t columns) {
  ttc::FetchRequest f;
  f.cursor_id = cursor_id_;
  f.rows = fetch_rows();
  std::string out;
  oranet::Writer w(&out);
  ttc::Encode(f, conn_->session().NextSequence(), conn_->session().dialect(), w);
  return conn_->Call(ctx, out, columns, CallKind::kExecute);
}

base::Result<sql::ExecResult> Statement::Exec(const base::Context& ctx,
                                              const std::vector<sql::Value>& args) {
  ASSIGN_OR_RETURN(Reply reply, Run(ctx, args, CallKind::kExecute));
  sql::ExecResult r;
  if (reply.error) r.rows_affected = static_cast<int64_t>(reply.error->row_count);
  return r;
}

base::Result<std::unique_ptr<sql::driver::Rows>> Statement::Query(
    const base::Context& ctx, const std::vector<sql::Value>& args) {
  ASSIGN_OR_RETURN(Reply reply, Run(ctx, args, CallKind::kExecute));
  ttc::DescribeInfo describe;
  if (reply.describe) describe = std::move(*reply.describe);
  return std::unique_ptr<sql::driver::Rows>(
      new ResultRows(this, ctx, std::move(describe), std::move(reply)));
}

base::Status Statement::Close() {
  if (closed_) return base::OkStatus();
  closed_ = true;
  // The destructor calls Close too, so closed_ keeps the cursor from being queued twice, and the
  // connection must outlive the statement.
  if (cursor_id_ != 0) conn_->CloseCursorLater(cursor_id_);
  return base::OkStatus();
}

}  // namespace ocinet
