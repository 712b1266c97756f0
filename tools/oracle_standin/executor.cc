/*
 * Runs parsed SQL statements and PL/SQL blocks for one connection against the simulated database.
 * ExecuteCall adds the effects of a server call (round trip, hangs, injected faults) and then
 * calls Execute, which has an Executor walk the plan: statements go to the Database methods, and
 * expressions are evaluated here. Names in expressions resolve through a chain of RowCtx objects
 * that point at rows held elsewhere, so those rows must outlive the evaluation. Errors travel as
 * ExecFailure exceptions and become MaybeError values again in Execute and in the callbacks given
 * to the Database. Row changes are recorded in the connection's undo list, so they stay part of
 * its open transaction.
 */
#include "tools/oracle_standin/executor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <ctime>

#include "tools/oracle_standin/sql_parser.h"
#include "tools/oracle_standin/stuck_services.h"

namespace oracle_standin {
namespace {

// Raised inside the executor only; Execute turns it into its result.
struct ExecFailure {
  OraError error;
};

// Being noreturn lets functions that return a value, such as Column and Function, end in a Throw
// without a dummy return.
[[noreturn]] void Throw(OraError e) { throw ExecFailure{std::move(e)}; }
// Bridges the two error styles: Database and Connection calls return a MaybeError, and an empty
// one passes through here without effect.
void ThrowIf(MaybeError e) {
  if (e) Throw(std::move(*e));
}

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative char values.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// What a column name can refer to: the current row of a table or view, or a PL/SQL record;
// contexts chain outwards (a loop body sees the loop's record).
struct RowCtx {
  // Neither pointer owns its data. The two vectors run in parallel: the value of columns[i] is
  // values[i], which is how Column looks a name up.
  const std::vector<ResultColumn>* columns = nullptr;
  const std::vector<Value>* values = nullptr;
  std::string table;  // table or view name (or the record name)
  std::string alias;
  bool record = false;  // a PL/SQL loop record: only reachable as record.column
  const RowCtx* outer = nullptr;
};

// LIKE with % and _, in linear passes (the last % seen is the only backtracking point).
bool Like(const std::string& s, const std::string& p) {
  // Here star is the position of the last % in the pattern and mark is where the text it has to
  // leave unmatched begins. For "abcb" LIKE "a%b", the % first covers nothing and b matches, but
  // text remains; mark then moves to 2 and to 3, where the final b matches and both strings end
  // together.
  size_t i = 0, j = 0, star = std::string::npos, mark = 0;
  while (i < s.size()) {
    if (j < p.size() && (p[j] == '_' || p[j] == s[i]) && p[j] != '%') {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == '%') {
      star = j++;
      mark = i;
    } else if (star != std::string::npos) {
      // Lets the last % swallow one more character and retries the pattern from just behind it.
      j = star + 1;
      i = ++mark;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '%') ++j;
  // The text is used up; the match holds only if nothing but % signs was left in the pattern.
  return j == p.size();
}

double Number(const Value& v) {
  auto n = v.ToNumber();
  if (!n) Throw(Ora(1722));
  return *n;
}

Value MakeNumber(double d) {
  // Whole results go back to integers, so 6 / 2 gives the integer 3 while 7 / 2 stays the real
  // 3.5. The 9e18 bound lies below the int64_t maximum, so the cast cannot overflow; infinities
  // fail it and stay real.
  if (std::floor(d) == d && std::fabs(d) < 9e18) return Value::Int(static_cast<int64_t>(d));
  return Value::Real(d);
}

// -1, 0, 1; nothing when either side is NULL.
std::optional<int> Compare(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return std::nullopt;
  // Two texts compare byte by byte, so '10' sorts before '9'. As soon as one side is not text both
  // are taken as numbers, so '10' is greater than 9, and text that is no number raises ORA-01722.
  if (a.kind == Value::Kind::kText && b.kind == Value::Kind::kText) {
    int c = a.s.compare(b.s);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  double x = Number(a), y = Number(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// How long a kill that cannot finish at once keeps its caller waiting.
constexpr double kKillWaitSeconds = 60;

// Holds the state of one run of one plan. Run appends to the variable lists without clearing them,
// so each plan needs a fresh Executor, as EXECUTE IMMEDIATE makes one for its text.
class Executor {
 public:
  Executor(Connection& conn, const std::vector<std::optional<Value>>& binds)
      : conn_(conn), binds_(binds) {}

  void Run(const Plan& plan, ExecResult* result) {
    // Must be set before anything is evaluated, since Eval finds the slot of a bind through it.
    plan_ = &plan;
    if (!plan.plsql && IsDefinition(plan.stmt.kind) && !plan.placeholders.empty()) {
      Throw(Ora(1027));
    }
    // Checks all binds up front, before any statement has an effect. Eval relies on this when it
    // dereferences a slot's value without testing it.
    for (int slot = 0; slot < plan.slot_count; ++slot) {
      if (slot >= static_cast<int>(binds_.size()) || !binds_[slot]) Throw(Ora(1008));
    }
    if (plan.plsql) {
      // Declared variables are a row of their own, visible to the whole block by name.
      for (const std::string& v : plan.stmt.variables) {
        var_columns_.push_back(ResultColumn{v, ColType::kText, 0});
      }
      var_values_.assign(var_columns_.size(), Value::Null());
      // The context points at var_values_ itself rather than a copy, so a value stored by SELECT
      // INTO is seen by the statements after it. With empty table and alias names, the variables
      // are reached without a qualifier.
      RowCtx vars{&var_columns_, &var_values_, "", "", false, nullptr};
      RunBlock(plan.stmt.block, var_columns_.empty() ? nullptr : &vars);
      return;
    }
    RunStatement(plan.stmt, nullptr, result);
  }

 private:
  const Actor& actor() const { return conn_.actor(); }
  Database& db() { return conn_.db(); }

  // Statement kinds that accept no bind variables. KILL SESSION is among them although, unlike the
  // others, it does not commit the open transaction in RunStatement.
  static bool IsDefinition(Statement::Kind k) {
    using K = Statement::Kind;
    switch (k) {
      case K::kCreateUser:
      case K::kAlterUser:
      case K::kDropUser:
      case K::kCreateRole:
      case K::kDropRole:
      case K::kGrant:
      case K::kRevoke:
      case K::kCreateTable:
      case K::kDropTable:
      case K::kTruncate:
      case K::kKillSession:
        return true;
      default:
        return false;
    }
  }

  // ---- statements ----
  void Ddl(const Statement& s) {
    // Oracle commits the open transaction before any data definition statement.
    conn_.Commit();
  }

  void RunStatement(const Statement& s, const RowCtx* outer, ExecResult* result) {
    using K = Statement::Kind;
    switch (s.kind) {
      case K::kCreateUser:
        // The commit comes before the attempt, so earlier row changes stay committed even when the
        // definition itself then fails. The same holds for the other definition statements below.
        Ddl(s);
        return ThrowIf(db().CreateUser(actor(), s));
      case K::kAlterUser:
        Ddl(s);
        return ThrowIf(db().AlterUser(actor(), s));
      case K::kDropUser:
        Ddl(s);
        return ThrowIf(db().DropUser(actor(), s));
      case K::kCreateRole:
        Ddl(s);
        return ThrowIf(db().CreateRole(actor(), s));
      case K::kDropRole:
        Ddl(s);
        return ThrowIf(db().DropRole(actor(), s));
      case K::kGrant:
        Ddl(s);
        return ThrowIf(db().Grant(actor(), s));
      case K::kRevoke:
        Ddl(s);
        return ThrowIf(db().Revoke(actor(), s));
      case K::kCreateTable:
        Ddl(s);
        return ThrowIf(db().CreateTable(actor(), s));
      case K::kDropTable:
        Ddl(s);
        return ThrowIf(db().DropTable(actor(), s.table));
      case K::kTruncate:
        Ddl(s);
        return ThrowIf(db().Truncate(actor(), s.table));
      case K::kKillSession: {
        // The error is kept instead of thrown at once because the wait has to come between the
        // kill and its answer. If the wait itself fails, that error is reported in place of
        // ORA-00031.
        MaybeError e = db().KillSession(actor(), s.kill_target);
        // A kill that cannot end the session at once keeps the killer waiting first (Oracle
        // gives it a minute) before it answers ORA-00031.
        if (e && e->code == 31) ThrowIf(conn_.Sleep(kKillWaitSeconds));
        return ThrowIf(std::move(e));
      }
      case K::kCommit:
        return conn_.Commit();
      case K::kRollback:
        return conn_.Rollback();
      case K::kSetTransaction:
        // The undo list shows whether the transaction has changed rows yet; earlier queries alone
        // do not prevent SET TRANSACTION.
        if (!conn_.Undo().empty()) Throw(Ora(1453));
        conn_.Start(s.read_only);
        return;
      case K::kAlterSession:
        // Accepted without any effect.
        return;
      case K::kSelect:
        result->is_query = true;
        return Query(s.select, outer, &result->rows);
      case K::kInsert:
        return Insert(s, outer, result);
      case K::kUpdate:
        return Update(s, outer, result);
      case K::kDelete:
        return Delete(s, outer, result);
      case K::kBlock:
        return RunBlock(s.block, outer);
    }
  }

  void CheckWritable() {
    if (conn_.read_only()) Throw(Ora(1456));
  }

  void Insert(const Statement& s, const RowCtx* outer, ExecResult* result) {
    CheckWritable();
    std::vector<Value> values;
    // Values are evaluated before the Database is called, and only against the outer context: a
    // VALUES list has no row of the target table to refer to.
    for (const auto& e : s.values) values.push_back(Eval(*e, outer));
    UndoEntry undo;
    ThrowIf(db().Insert(actor(), s.table, s.insert_columns, values, &undo));
    // Recorded only after the insert succeeded, so a rollback never tries to undo a row that was
    // not added.
    conn_.Undo().push_back(std::move(undo));
    result->row_count = 1;
  }

  // A table row as a RowCtx: built lazily, since the predicate runs under the table's lock.
  struct TableRow {
    // Built from the first row visited and reused for the rest of the statement; ctx points into
    // it, so the TableRow must stay in place while the callbacks run.
    std::vector<ResultColumn> columns;
    RowCtx ctx;
  };
  // Points the context at the given row. It is called again for every row because the values
  // pointer is good only for the row at hand, while the column list is copied just once.
  static void Bind(TableRow* tr, const TableData& t, const Row& r, const TableRef& ref,
                   const RowCtx* outer) {
    if (tr->columns.empty()) {
      for (const auto& c : t.columns) tr->columns.push_back(ResultColumn{c.name, c.type, 0});
    }
    tr->ctx.columns = &tr->columns;
    tr->ctx.values = &r.values;
    tr->ctx.table = t.name;
    tr->ctx.alias = ref.alias;
    tr->ctx.outer = outer;
  }

  RowPredicate Where(const Statement& s, const RowCtx* outer, TableRow* tr) {
    // Gives an empty std::function, which must be tested before it is called.
    if (!s.where) return nullptr;
    // Captures s by reference and holds the tr pointer, so it must not outlive the Update or
    // Delete that made it. It runs inside the Database under the table's lock, so evaluation must
    // not call back into the Database; failures leave as a return value, not as an exception.
    return [this, &s, outer, tr](const TableData& t, const Row& r, bool* match) -> MaybeError {
      Bind(tr, t, r, s.table, outer);
      try {
        *match = Truth(*s.where, &tr->ctx);
      } catch (const ExecFailure& f) {
        return f.error;
      }
      return std::nullopt;
    };
  }

  void Update(const Statement& s, const RowCtx* outer, ExecResult* result) {
    CheckWritable();
    TableRow tr;
    std::vector<std::string> columns;
    for (const auto& [name, e] : s.sets) columns.push_back(name);
    RowUpdate update = [&](const TableData& t, const Row& r,
                           std::vector<Value>* values) -> MaybeError {
      Bind(&tr, t, r, s.table, outer);
      try {
        // Every expression sees the same unchanged row, and results are collected in the order of
        // the column list, so SET a = b, b = a swaps the two values.
        for (const auto& [name, e] : s.sets) values->push_back(Eval(*e, &tr.ctx));
      } catch (const ExecFailure& f) {
        return f.error;
      }
      return std::nullopt;
    };
    ThrowIf(db().Update(actor(), s.table, Where(s, outer, &tr), columns, update, &conn_.Undo(),
                        &result->row_count));
  }

  void Delete(const Statement& s, const RowCtx* outer, ExecResult* result) {
    CheckWritable();
    TableRow tr;
    ThrowIf(db().Delete(actor(), s.table, Where(s, outer, &tr), &conn_.Undo(), &result->row_count));
  }

  void Query(const Select& q, const RowCtx* outer, Source* out) {
    Source src;
    ThrowIf(db().Read(actor(), q.from, &src));
    // These contexts point into src, a local copy of the rows, so everything returned has to be
    // copied out before the function ends.
    std::vector<RowCtx> matched;
    std::vector<const std::vector<Value>*> rows;
    for (const auto& values : src.rows) {
      RowCtx ctx{&src.columns, &values, src.name, q.from.alias, false, outer};
      // A condition that is UNKNOWN drops the row just as a false one does.
      if (q.where && !Truth(*q.where, &ctx)) continue;
      matched.push_back(ctx);
    }
    // Sorting comes before the select list is applied, so ORDER BY can use columns that are not
    // selected.
    if (!q.order.empty()) Order(q, &matched);
    out->columns.clear();
    out->rows.clear();
    if (q.star) {
      out->columns = src.columns;
      for (const auto& ctx : matched) out->rows.push_back(*ctx.values);
      return;
    }
    bool aggregate = false, plain = false;
    for (const auto& item : q.items) {
      if (item.expr->kind == Expr::Kind::kCountStar) {
        aggregate = true;
      } else if (item.expr->kind != Expr::Kind::kLiteral && item.expr->kind != Expr::Kind::kBind) {
        plain = true;
      }
    }
    // There is no GROUP BY here, so a column or other computed item beside COUNT(*) is refused;
    // only literals and binds may stand next to it.
    if (aggregate && plain) Throw(Ora(937));
    if (aggregate) {
      std::vector<Value> row;
      for (const auto& item : q.items) {
        // An aggregate query gives exactly one row, with a count of 0 when nothing matched. The
        // other items are evaluated in the outer context since no single row belongs to them.
        row.push_back(item.expr->kind == Expr::Kind::kCountStar
                          ? Value::Int(static_cast<int64_t>(matched.size()))
                          : Eval(*item.expr, outer));
      }
      out->rows.push_back(std::move(row));
    } else {
      for (const auto& ctx : matched) {
        std::vector<Value> row;
        for (const auto& item : q.items) row.push_back(Eval(*item.expr, &ctx));
        out->rows.push_back(std::move(row));
      }
    }
    for (size_t i = 0; i < q.items.size(); ++i) {
      // Has to follow the building of the rows, because expressions are described from the values
      // they produced.
      out->columns.push_back(Describe(q.items[i], src, *out, i));
    }
  }

  // The describe data of a select-list item: a column keeps its table's type; an expression
  // gets the type of the values it produced.
  static ResultColumn Describe(const SelectItem& item, const Source& src, const Source& out,
                               size_t i) {
    if (item.expr->kind == Expr::Kind::kColumn) {
      for (const auto& c : src.columns) {
        if (c.name == item.expr->name) {
          return ResultColumn{item.name, c.type, c.size, c.precision, c.scale, c.described_as};
        }
      }
    }
    if (item.expr->kind == Expr::Kind::kFunc && item.expr->name == "SYSDATE") {
      // The value itself is text, but it is described to the client as a date of 7 bytes.
      return ResultColumn{item.name, ColType::kText, 7, 0, 0, kDescribeDate};
    }
    // An expression counts as a number unless some row gave text; then its size is the longest
    // text, at least 1. Results 'ab' and 'abcd' give text of size 4, and a query without rows
    // gives a number.
    ResultColumn col{item.name, ColType::kNumber, 22};
    int longest = 1;
    for (const auto& row : out.rows) {
      if (row[i].kind == Value::Kind::kText) {
        col.type = ColType::kText;
        longest = std::max(longest, static_cast<int>(row[i].s.size()));
      }
    }
    if (item.expr->kind == Expr::Kind::kCountStar) return col;
    if (col.type == ColType::kText) col.size = longest;
    return col;
  }

  void Order(const Select& q, std::vector<RowCtx>* rows) {
    // Keys are evaluated once per row before sorting, so the comparison below only compares
    // finished values.
    std::vector<std::vector<Value>> keys;
    for (const auto& ctx : *rows) {
      std::vector<Value> k;
      for (const auto& o : q.order) {
        const Expr* e = o.expr.get();
        // An integer literal names a select-list item counted from 1: ORDER BY 2 sorts by
        // items[1]. With SELECT * there are no items to count, so the literal stays a constant and
        // leaves the order as it is.
        if (e->kind == Expr::Kind::kLiteral && e->literal.kind == Value::Kind::kInt && !q.star) {
          int64_t pos = e->literal.i;
          if (pos < 1 || pos > static_cast<int64_t>(q.items.size())) Throw(Ora(1785));
          e = q.items[static_cast<size_t>(pos - 1)].expr.get();
        }
        k.push_back(Eval(*e, &ctx));
      }
      keys.push_back(std::move(k));
    }
    std::vector<size_t> idx(rows->size());
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
    // Sorts indexes rather than rows, since the keys live in a parallel vector. Being stable, it
    // keeps rows with equal keys in the order they were read.
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < q.order.size(); ++k) {
        const Value& x = keys[a][k];
        const Value& y = keys[b][k];
        // NULLs sort last ascending, first descending, as in Oracle.
        int c;
        if (x.is_null() || y.is_null()) {
          c = x.is_null() == y.is_null() ? 0 : (x.is_null() ? 1 : -1);
        } else {
          c = Compare(x, y).value_or(0);
        }
        // Also flips the NULL result from above, which is what puts NULLs first when descending.
        if (q.order[k].descending) c = -c;
        if (c != 0) return c < 0;
      }
      return false;
    });
    std::vector<RowCtx> sorted;
    for (size_t i : idx) sorted.push_back((*rows)[i]);
    *rows = std::move(sorted);
  }

  // ---- PL/SQL ----
  void RunBlock(const std::vector<std::shared_ptr<const PlStmt>>& stmts, const RowCtx* outer) {
    for (const auto& p : stmts) {
      try {
        // A failure stops the block: the statements after it do not run.
        RunPl(*p, outer);
      } catch (ExecFailure& f) {
        if (f.error.message.find("ORA-06512") == std::string::npos) {
          f.error.message += "\nORA-06512: at line " + std::to_string(p->line);
        }
        throw;
      }
    }
  }

  void RunPl(const PlStmt& p, const RowCtx* outer) {
    switch (p.kind) {
      case PlStmt::Kind::kNull:
        return;
      case PlStmt::Kind::kSleep: {
        double seconds = Number(Eval(*p.expr, outer));
        ThrowIf(conn_.Sleep(seconds));
        return;
      }
      case PlStmt::Kind::kExecuteImmediate: {
        std::string text = Eval(*p.expr, outer).ToText();
        ParseResult parsed = ParseStatement(text);
        if (!parsed.plan) Throw(parsed.error);
        std::vector<std::optional<Value>> none;
        ExecResult ignored;
        // The dynamic text gets its own Executor with no binds and no view of the block's
        // variables, so a bind placeholder in it fails. It shares the connection, and so the
        // transaction. Rows of a query run this way are dropped.
        Executor nested(conn_, none);
        nested.Run(*parsed.plan, &ignored);
        return;
      }
      case PlStmt::Kind::kSql: {
        ExecResult ignored;
        RunStatement(*p.sql, outer, &ignored);
        return;
      }
      case PlStmt::Kind::kSelectInto: {
        Source rows;
        Query(*p.query, outer, &rows);
        // INTO needs exactly one row, and only then are the columns counted: one column for two
        // targets is ORA-00947, two columns for one target ORA-00913.
        if (rows.rows.empty()) Throw(Ora(1403));
        if (rows.rows.size() > 1) Throw(Ora(1422));
        if (rows.rows[0].size() != p.into.size())
          Throw(Ora(rows.rows[0].size() < p.into.size() ? 947 : 913));
        for (size_t i = 0; i < p.into.size(); ++i) {
          for (size_t k = 0; k < var_columns_.size(); ++k) {
            if (var_columns_[k].name == p.into[i]) var_values_[k] = rows.rows[0][i];
          }
        }
        return;
      }
      case PlStmt::Kind::kForLoop: {
        Source rows;
        // The query is read in full before the first pass, so changes made by the loop body do not
        // affect which rows it visits.
        Query(*p.query, outer, &rows);
        for (const auto& values : rows.rows) {
          // The record carries the loop variable's name as its table name and links to the outer
          // context, so nested loops and declared variables stay visible in the body.
          RowCtx record{&rows.columns, &values, p.var, "", true, outer};
          RunBlock(p.body, &record);
        }
        return;
      }
    }
  }

  // ---- expressions ----
  bool Truth(const Expr& e, const RowCtx* ctx) {
    std::optional<bool> t = Logic(e, ctx);
    return t.value_or(false);
  }

  // Three-valued logic: nothing is UNKNOWN.
  std::optional<bool> Logic(const Expr& e, const RowCtx* ctx) {
    switch (e.kind) {
      case Expr::Kind::kAnd: {
        auto a = Logic(*e.args[0], ctx);
        // Comparing the optional with false is true only for a known false, not for UNKNOWN. So
        // FALSE decides an AND whatever the other side is, and UNKNOWN AND FALSE is still false.
        if (a == false) return false;
        auto b = Logic(*e.args[1], ctx);
        if (b == false) return false;
        // This tests that both sides are known, not that they are true; known false values have
        // already returned above.
        if (a && b) return true;
        return std::nullopt;
      }
      case Expr::Kind::kOr: {
        auto a = Logic(*e.args[0], ctx);
        if (a == true) return true;
        auto b = Logic(*e.args[1], ctx);
        if (b == true) return true;
        // Both sides are known here and neither is true, so the result is false.
        if (a && b) return false;
        return std::nullopt;
      }
      case Expr::Kind::kNot: {
        auto a = Logic(*e.args[0], ctx);
        if (!a) return std::nullopt;
        return !*a;
      }
      case Expr::Kind::kCompare: {
        auto c = Compare(Eval(*e.args[0], ctx), Eval(*e.args[1], ctx));
        if (!c) return std::nullopt;
        const std::string& op = e.name;
        if (op == "=") return *c == 0;
        if (op == "<>") return *c != 0;
        if (op == "<") return *c < 0;
        if (op == ">") return *c > 0;
        if (op == "<=") return *c <= 0;
        return *c >= 0;
      }
      case Expr::Kind::kIsNull:
        // The one test that never gives UNKNOWN; negate turns it into IS NOT NULL.
        return Eval(*e.args[0], ctx).is_null() != e.negate;
      case Expr::Kind::kIn: {
        // args[0] is the value tested and the list starts at args[1]. A match decides at once,
        // even after a NULL. Without one, a NULL leaves the answer UNKNOWN, so 2 NOT IN (1, NULL)
        // selects nothing while 2 NOT IN (1, 3) is true.
        Value v = Eval(*e.args[0], ctx);
        bool unknown = false;
        for (size_t i = 1; i < e.args.size(); ++i) {
          auto c = Compare(v, Eval(*e.args[i], ctx));
          if (!c) {
            unknown = true;
          } else if (*c == 0) {
            return !e.negate;
          }
        }
        if (unknown) return std::nullopt;
        return e.negate;
      }
      case Expr::Kind::kLike: {
        Value v = Eval(*e.args[0], ctx), pat = Eval(*e.args[1], ctx);
        if (v.is_null() || pat.is_null()) return std::nullopt;
        return Like(v.ToText(), pat.ToText()) != e.negate;
      }
      default:
        // A plain value, such as a column or a literal, cannot serve as a condition.
        Throw(Ora(920));
    }
  }

  Value Column(const Expr& e, const RowCtx* ctx) {
    // The innermost context wins, so a table column hides a declared variable of the same name. A
    // context that lacks the column does not end the search; it goes on outwards.
    for (const RowCtx* c = ctx; c; c = c->outer) {
      if (!c->columns) continue;
      bool reachable =
          c->record ? e.qualifier == c->table
                    : (e.qualifier.empty() || e.qualifier == c->table || e.qualifier == c->alias);
      if (!reachable) continue;
      for (size_t i = 0; i < c->columns->size(); ++i) {
        if ((*c->columns)[i].name == e.name) return (*c->values)[i];
      }
    }
    if (!e.qualifier.empty()) Throw(Ora(904, "\"" + e.qualifier + "\".\"" + e.name + "\""));
    Throw(Ora(904, "\"" + e.name + "\""));
  }

  Value Eval(const Expr& e, const RowCtx* ctx) {
    switch (e.kind) {
      case Expr::Kind::kLiteral:
        return e.literal;
      case Expr::Kind::kBind: {
        // Placeholders map to slots through the plan, and binds_ is indexed by slot, not by
        // placeholder.
        int slot = plan_->slot_of[static_cast<size_t>(e.bind)];
        return *binds_[static_cast<size_t>(slot)];
      }
      case Expr::Kind::kColumn:
        return Column(e, ctx);
      case Expr::Kind::kUser:
        return Value::Text(actor().user);
      case Expr::Kind::kConcat:
        return Value::Text(Eval(*e.args[0], ctx).ToText() + Eval(*e.args[1], ctx).ToText());
      case Expr::Kind::kArith: {
        Value a = Eval(*e.args[0], ctx), b = Eval(*e.args[1], ctx);
        // Tested before the division, so NULL / 0 is NULL rather than ORA-01476.
        if (a.is_null() || b.is_null()) return Value::Null();
        double x = Number(a), y = Number(b);
        if (e.name == "+") return MakeNumber(x + y);
        if (e.name == "-") return MakeNumber(x - y);
        if (e.name == "*") return MakeNumber(x * y);
        if (y == 0) Throw(Ora(1476));
        return MakeNumber(x / y);
      }
      case Expr::Kind::kFunc:
        return Function(e, ctx);
      case Expr::Kind::kCountStar:
        // Query counts a COUNT(*) that is a whole select item itself; one that gets here stands
        // somewhere else, such as in WHERE or inside another expression.
        Throw(Ora(934));
      default: {
        // Conditions used as values become 1, 0 or NULL. Logic raises an error for kinds it does
        // not know instead of coming back here, so the two cannot recurse without end.
        auto t = Logic(e, ctx);
        if (!t) return Value::Null();
        return Value::Int(*t ? 1 : 0);
      }
    }
  }

  Value Function(const Expr& e, const RowCtx* ctx) {
    const std::string& f = e.name;
    auto arity = [&](size_t n) {
      if (e.args.size() != n) Throw(Ora(909));
    };
    if (f == "SYSDATE") {
      std::time_t now = std::time(nullptr);
      char buf[32];
      std::tm tm{};
      // The time is in UTC, whatever the time zone of the process.
      gmtime_r(&now, &tm);
      std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
      return Value::Text(buf);
    }
    if (f == "UPPER" || f == "LOWER" || f == "TRIM" || f == "LENGTH" || f == "TO_CHAR" ||
        f == "TO_NUMBER") {
      arity(1);
      Value v = Eval(*e.args[0], ctx);
      // NULL in gives NULL out for all of these functions.
      if (v.is_null()) return v;
      if (f == "UPPER") return Value::Text(Upper(v.ToText()));
      if (f == "LOWER") return Value::Text(Lower(v.ToText()));
      // Counts bytes, so a multi-byte character adds more than 1.
      if (f == "LENGTH") return Value::Int(static_cast<int64_t>(v.ToText().size()));
      if (f == "TO_CHAR") return Value::Text(v.ToText());
      if (f == "TO_NUMBER") return MakeNumber(Number(v));
      std::string s = v.ToText();
      size_t b = s.find_first_not_of(' '), en = s.find_last_not_of(' ');
      // Strips spaces only, not tabs or line ends. For "  ab " b is 2 and en is 3, so 2 characters
      // are kept from position 2; a text of only spaces has no b and becomes empty.
      return Value::Text(b == std::string::npos ? "" : s.substr(b, en - b + 1));
    }
    if (f == "NVL") {
      arity(2);
      Value v = Eval(*e.args[0], ctx);
      // The second argument is evaluated only when the first is NULL, so an error in it stays
      // unseen otherwise.
      return v.is_null() ? Eval(*e.args[1], ctx) : v;
    }
    Throw(Ora(904, "\"" + f + "\""));
  }

  Connection& conn_;
  // A reference, so the caller's vector must live as long as the Executor.
  const std::vector<std::optional<Value>>& binds_;
  const Plan* plan_ = nullptr;
  std::vector<ResultColumn> var_columns_;  // a block's declared variables
  // Parallel to var_columns_: entry k is the value of variable k, NULL until a SELECT INTO sets
  // it.
  std::vector<Value> var_values_;
};

}  // namespace

// Runs the plan without the simulated call effects. The result is cleared first but may be partly
// filled when an error comes back (is_query is set before a query runs), so the error has to be
// looked at first.
MaybeError Execute(Connection& conn, const Plan& plan,
                   const std::vector<std::optional<Value>>& binds, ExecResult* result) {
  *result = {};
  try {
    Executor(conn, binds).Run(plan, result);
  } catch (const ExecFailure& f) {
    return f.error;
  }
  return std::nullopt;
}

// The order matters: waiting and hanging come before the statement is counted against the faults,
// and an injected fault acts before the statement runs. A lost connection or a failed wait
// therefore leaves the statement unexecuted.
MaybeError ExecuteCall(Connection& conn, const Plan& plan, const std::string& upper_text,
                       const std::vector<std::optional<Value>>& binds, ExecResult* result) {
  if (auto e = conn.RoundTrip()) return e;
  if (auto e = HangIfStuck(conn)) return e;
  StatementFault fault;
  if (auto e = conn.db().OnStatement(upper_text, &fault)) return e;
  if (fault.lose_connection) {
    conn.Lose();
    return Ora(3113);
  }
  if (fault.slow_seconds > 0) {
    if (auto e = conn.Sleep(fault.slow_seconds)) return e;
  }
  if (auto e = Execute(conn, plan, binds, result)) {
    // An error from the statement itself can also mean the connection is gone; marking it here
    // keeps the connection's state in step with the code returned.
    if (IsConnectionLost(e->code)) conn.Lose();
    return e;
  }
  return std::nullopt;
}

}  // namespace oracle_standin
