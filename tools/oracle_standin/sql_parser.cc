/*
 * Turns one SQL statement or PL/SQL block into a Plan by recursive descent over the tokens from
 * Tokenize. ParseStatement is the way in: it lexes the text, runs a Parser once, and turns a
 * thrown ParseFailure into an error with an offset. Run picks the block or the plain SQL path from
 * the first word, and both share the same expression code, which adds bind placeholders to the
 * plan in text order. FinishSlots has to run last, because it maps the finished placeholder list
 * to slots. ClassifyStatement stands apart: it reads only the first word of the raw text and uses
 * neither tokens nor Parser.
 */
#include "tools/oracle_standin/sql_parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "tools/oracle_standin/oci_constants.h"
#include "tools/oracle_standin/sql_lexer.h"

namespace oracle_standin {
namespace {

// Raised inside the parser only; ParseStatement turns it into a ParseResult.
struct ParseFailure {
  OraError error;
  // Byte offset of the token that was next when parsing stopped; it is copied to
  // ParseResult::error_offset.
  size_t offset;
};

constexpr size_t kMaxIdentifier = 128;
// Used for two limits: the live recursion counted by Nesting, and the height of the finished tree
// tested by Checked. Both are needed, since a long chain such as a + b + c + ... is read in a loop
// without deeper recursion yet still grows a tall tree.
constexpr int kMaxExpressionHeight = 1000;
// Limits FOR loops nested inside one another; loops that follow each other do not add up.
constexpr int kMaxBlockDepth = 64;

// Good for a single Run. It keeps a view of the statement text, so that text must outlive it, and
// it needs a non-empty token list ending in kEnd, because Peek and Next rely on that last token.
class Parser {
 public:
  Parser(std::string_view text, std::vector<Token> tokens)
      : text_(text), toks_(std::move(tokens)) {}

  std::shared_ptr<const Plan> Run() {
    auto plan = std::make_shared<Plan>();
    // Primary reaches the placeholder list through this pointer, so it must be set before any
    // parsing starts.
    plan_ = plan.get();
    const Token& first = Peek();
    if (IsWord("BEGIN") || IsWord("DECLARE")) {
      plan->plsql = true;
      plan->stmt.kind = Statement::Kind::kBlock;
      // IsWord only looks, so BEGIN or DECLARE is still there for ParseBlock to consume.
      plan->stmt.oci_type = IsWord("BEGIN") ? kStmtBegin : kStmtDeclare;
      ParseBlock(&plan->stmt);
    } else {
      ParseSql(&plan->stmt);
      // Plain SQL must not end in a semicolon, while a block must. This test comes before the
      // general one so that ";" gives ORA-00911 and other leftovers give ORA-00933.
      if (IsSymbol(";")) Fail(Ora(911));
      if (Peek().kind != Tok::kEnd) Fail(Ora(933));
    }
    (void)first;
    FinishSlots();
    return plan;
  }

 private:
  // ---- token access ----
  const Token& Peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    // Looking past the end yields the final kEnd token, so callers can look ahead without checking
    // the length.
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token& Next() {
    const Token& t = Peek();
    // The position never moves beyond kEnd, so a loop that skips tokens must test for kEnd itself
    // or it would not finish. The returned reference stays valid after the move, because the token
    // list does not change while parsing.
    if (pos_ < toks_.size() - 1) ++pos_;
    return t;
  }
  bool IsWord(std::string_view w, size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    // Only unquoted identifiers match, so a quoted "SELECT" is never taken for a keyword.
    return t.kind == Tok::kIdent && t.text == w;
  }
  bool IsSymbol(std::string_view s) const {
    return Peek().kind == Tok::kSymbol && Peek().text == s;
  }
  bool AcceptWord(std::string_view w) {
    if (!IsWord(w)) return false;
    Next();
    return true;
  }
  bool AcceptSymbol(std::string_view s) {
    if (!IsSymbol(s)) return false;
    Next();
    return true;
  }
  // The offset reported is that of the next unread token. Callers that want the error to point at
  // the offending token must therefore fail before consuming it.
  [[noreturn]] void Fail(OraError e) const { throw ParseFailure{std::move(e), Peek().offset}; }
  // Reports ORA-00921 when the text simply ran out, and the caller's code when some other token is
  // in the way.
  [[noreturn]] void FailEnd(int code_if_not_end) const {
    Fail(Ora(Peek().kind == Tok::kEnd ? 921 : code_if_not_end));
  }
  void ExpectWord(std::string_view w, int code = 905) {
    if (!AcceptWord(w)) FailEnd(code);
  }
  void ExpectSymbol(std::string_view s) {
    if (AcceptSymbol(s)) return;
    if (s == "(") FailEnd(906);
    if (s == ")") FailEnd(907);
    if (s == ",") FailEnd(917);
    FailEnd(933);
  }

  // An identifier: unquoted (already upper-cased) or quoted (exact).
  std::string Identifier(int code = 903) {
    const Token& t = Peek();
    if (t.kind != Tok::kIdent && t.kind != Tok::kQuotedIdent) FailEnd(code);
    // The length is in bytes: 128 is accepted, 129 gives ORA-00972.
    if (t.text.size() > kMaxIdentifier) Fail(Ora(972));
    Next();
    return t.text;
  }

  // ---- statements ----
  void ParseSql(Statement* s) {
    // Each branch consumes its leading word first, so the helpers start at the word after it.
    // COMMIT, ROLLBACK and SET TRANSACTION leave oci_type at the default of Statement.
    if (AcceptWord("CREATE")) {
      s->oci_type = kStmtCreate;
      if (AcceptWord("USER")) return CreateUser(s);
      if (AcceptWord("ROLE")) {
        s->kind = Statement::Kind::kCreateRole;
        s->name = Identifier(922);
        if (AcceptWord("NOT")) ExpectWord("IDENTIFIED");
        return;
      }
      if (AcceptWord("TABLE")) return CreateTable(s);
      Fail(Ora(900));
    }
    if (AcceptWord("ALTER")) {
      s->oci_type = kStmtAlter;
      if (AcceptWord("USER")) return AlterUser(s);
      if (AcceptWord("SYSTEM")) return AlterSystem(s);
      if (AcceptWord("SESSION")) {
        s->kind = Statement::Kind::kAlterSession;
        // The settings are skipped and not kept. The skip stops in front of a ";" so that Run can
        // still refuse it.
        ExpectWord("SET", 922);
        while (Peek().kind != Tok::kEnd && !IsSymbol(";")) Next();
        return;
      }
      Fail(Ora(900));
    }
    if (AcceptWord("DROP")) {
      s->oci_type = kStmtDrop;
      if (AcceptWord("USER")) {
        s->kind = Statement::Kind::kDropUser;
        s->name = Identifier(922);
        s->cascade = AcceptWord("CASCADE");
        return;
      }
      if (AcceptWord("ROLE")) {
        s->kind = Statement::Kind::kDropRole;
        s->name = Identifier(922);
        return;
      }
      if (AcceptWord("TABLE")) {
        s->kind = Statement::Kind::kDropTable;
        s->table = TableName();
        // CASCADE CONSTRAINTS and PURGE are accepted but leave no trace in the statement.
        if (AcceptWord("CASCADE")) ExpectWord("CONSTRAINTS");
        AcceptWord("PURGE");
        return;
      }
      Fail(Ora(900));
    }
    if (AcceptWord("GRANT")) return GrantRevoke(s, Statement::Kind::kGrant, "TO");
    if (AcceptWord("REVOKE")) return GrantRevoke(s, Statement::Kind::kRevoke, "FROM");
    if (AcceptWord("TRUNCATE")) {
      s->oci_type = kStmtUnknown;
      s->kind = Statement::Kind::kTruncate;
      ExpectWord("TABLE", 903);
      s->table = TableName();
      return;
    }
    if (AcceptWord("INSERT")) return Insert(s);
    if (AcceptWord("UPDATE")) return Update(s);
    if (AcceptWord("DELETE")) return Delete(s);
    if (IsWord("SELECT")) {
      s->kind = Statement::Kind::kSelect;
      s->oci_type = kStmtSelect;
      Next();
      return ParseSelectBody(&s->select);
    }
    if (AcceptWord("COMMIT")) {
      s->kind = Statement::Kind::kCommit;
      AcceptWord("WORK");
      return;
    }
    if (AcceptWord("ROLLBACK")) {
      s->kind = Statement::Kind::kRollback;
      AcceptWord("WORK");
      return;
    }
    if (AcceptWord("SET")) {
      s->kind = Statement::Kind::kSetTransaction;
      ExpectWord("TRANSACTION", 900);
      // Only READ ONLY is recorded; READ WRITE and the two isolation levels are checked for syntax
      // and dropped.
      if (AcceptWord("READ")) {
        if (AcceptWord("ONLY")) {
          s->read_only = true;
        } else {
          ExpectWord("WRITE", 922);
        }
      } else {
        ExpectWord("ISOLATION", 922);
        ExpectWord("LEVEL", 905);
        if (!AcceptWord("SERIALIZABLE")) {
          ExpectWord("READ", 922);
          ExpectWord("COMMITTED", 922);
        }
      }
      return;
    }
    Fail(Ora(900));
  }

  std::string Password() {
    // A quoted password is taken as the lexer unquoted it. Tokens that are neither kind of
    // identifier, such as numbers or string literals, give ORA-00988.
    const Token& t = Peek();
    if (t.kind == Tok::kQuotedIdent) {
      Next();
      return t.text;
    }
    if (t.kind != Tok::kIdent) Fail(Ora(988));
    Next();
    // Unquoted passwords keep the case they were typed in; the lexer upper-cased the token.
    return std::string(text_.substr(t.offset, t.end - t.offset));
  }

  // The options CREATE USER and ALTER USER share; false when the next word is none of them.
  bool UserOption(Statement* s) {
    // Only PASSWORD EXPIRE and ACCOUNT LOCK or UNLOCK change the statement; the other options are
    // checked and dropped. When false is returned nothing has been consumed, so the caller can go
    // on with the same token.
    if (AcceptWord("DEFAULT")) {
      if (AcceptWord("ROLE")) {
        while (Peek().kind != Tok::kEnd && !IsSymbol(";")) Next();
        return true;
      }
      ExpectWord("TABLESPACE", 922);
      Identifier(922);
      return true;
    }
    if (AcceptWord("TEMPORARY")) {
      ExpectWord("TABLESPACE", 922);
      Identifier(922);
      return true;
    }
    if (AcceptWord("QUOTA")) {
      if (!AcceptWord("UNLIMITED")) {
        if (Peek().kind != Tok::kNumber) Fail(Ora(922));
        Next();
        // The size unit is a separate identifier token after the number, and may be left out.
        if (IsWord("K") || IsWord("M") || IsWord("G") || IsWord("T")) Next();
      }
      ExpectWord("ON", 905);
      Identifier(922);
      return true;
    }
    if (AcceptWord("PROFILE")) {
      Identifier(922);
      return true;
    }
    if (AcceptWord("PASSWORD")) {
      ExpectWord("EXPIRE", 922);
      s->expire = true;
      return true;
    }
    if (AcceptWord("ACCOUNT")) {
      if (AcceptWord("LOCK")) {
        s->lock = true;
      } else {
        ExpectWord("UNLOCK", 922);
        s->lock = false;
      }
      return true;
    }
    if (AcceptWord("CONTAINER")) {
      ExpectSymbol("=");
      if (!AcceptWord("ALL")) ExpectWord("CURRENT", 922);
      return true;
    }
    return false;
  }

  // Reads what follows IDENTIFIED, which the caller has already consumed. The old password after
  // REPLACE and the string after AS are parsed but not kept.
  void Identified(Statement* s) {
    if (AcceptWord("BY")) {
      s->password = Password();
      if (AcceptWord("REPLACE")) Password();
      return;
    }
    if (AcceptWord("EXTERNALLY") || AcceptWord("GLOBALLY")) {
      s->external = true;
      if (AcceptWord("AS")) {
        if (Peek().kind != Tok::kString) Fail(Ora(922));
        Next();
      }
      return;
    }
    FailEnd(922);
  }

  void CreateUser(Statement* s) {
    s->kind = Statement::Kind::kCreateUser;
    s->name = Identifier(922);
    ExpectWord("IDENTIFIED", 922);
    Identified(s);
    // The loop does its work in the condition. It ends at the first word that is no option, and
    // Run then refuses that word as trailing text.
    while (UserOption(s)) {
    }
  }

  void AlterUser(Statement* s) {
    s->kind = Statement::Kind::kAlterUser;
    s->name = Identifier(922);
    // IDENTIFIED and the shared options may come in any order and repeat, but at least one is
    // required; a bare ALTER USER name is refused.
    bool any = false;
    while (true) {
      if (AcceptWord("IDENTIFIED")) {
        Identified(s);
      } else if (!UserOption(s)) {
        break;
      }
      any = true;
    }
    if (!any) FailEnd(922);
  }

  void AlterSystem(Statement* s) {
    s->kind = Statement::Kind::kKillSession;
    // KILL and DISCONNECT give the same statement kind. The session string is stored as written in
    // the literal, without being split or checked here.
    if (!AcceptWord("KILL")) ExpectWord("DISCONNECT", 2065);
    ExpectWord("SESSION", 905);
    if (Peek().kind != Tok::kString) Fail(Ora(26));
    s->kill_target = Next().text;
    if (!AcceptWord("IMMEDIATE")) {
      if (!AcceptWord("NOWAIT")) AcceptWord("POST_TRANSACTION");
    }
  }

  // Builds one text per privilege, its words joined by single spaces, then adds the object to
  // each. For example, GRANT select, insert ON app.t TO bob gives "SELECT ON APP.T" and "INSERT ON
  // APP.T", with BOB as the grantee.
  void GrantRevoke(Statement* s, Statement::Kind kind, std::string_view target) {
    s->kind = kind;
    s->oci_type = kStmtUnknown;
    while (true) {
      std::string priv;
      // The target word and ON are identifiers too, so without these tests they would be swallowed
      // into the privilege name.
      while (Peek().kind == Tok::kIdent && !IsWord(target) && !IsWord("ON")) {
        if (!priv.empty()) priv += ' ';
        priv += Next().text;
      }
      if (Peek().kind == Tok::kQuotedIdent && priv.empty()) priv = Next().text;
      if (priv.empty()) Fail(Ora(990));
      s->privileges.push_back(priv);
      if (!AcceptSymbol(",")) break;
    }
    if (AcceptWord("ON")) {
      TableRef t = TableName();
      std::string object = (t.owner.empty() ? std::string() : t.owner + ".") + t.name;
      for (auto& p : s->privileges) p += " ON " + object;
      s->table = t;
    }
    ExpectWord(target, 905);
    while (true) {
      s->grantees.push_back(Identifier(987));
      if (!AcceptSymbol(",")) break;
    }
    // WITH ADMIN OPTION, WITH GRANT OPTION and the CASCADE of a REVOKE are accepted but not
    // recorded.
    if (kind == Statement::Kind::kGrant && AcceptWord("WITH")) {
      if (!AcceptWord("ADMIN")) ExpectWord("GRANT", 905);
      ExpectWord("OPTION", 905);
    }
    if (kind == Statement::Kind::kRevoke) AcceptWord("CASCADE");
  }

  TableRef TableName() {
    // The first identifier is taken as the table name and moves to owner only when a dot follows,
    // so owner stays empty for an unqualified name.
    TableRef t;
    t.name = Identifier(903);
    if (AcceptSymbol(".")) {
      t.owner = t.name;
      t.name = Identifier(903);
    }
    return t;
  }

  // A table name with an optional alias.
  TableRef TableSource() {
    TableRef t = TableName();
    // Without the reserved-word test, SET in "UPDATE t SET ..." would be read as an alias of t. A
    // quoted identifier is not taken as an alias here.
    if (Peek().kind == Tok::kIdent && !IsReserved(Peek().text)) t.alias = Next().text;
    return t;
  }

  // Words that may not serve as a bare alias or begin an operand, which is how the parser knows
  // where a table name or a select item ends. A new clause keyword that can follow either one must
  // be added here, in upper case.
  static bool IsReserved(const std::string& w) {
    static const std::set<std::string> kWords = {
        "WHERE", "ORDER", "SET",  "VALUES", "FOR",  "GROUP",  "UNION", "CONNECT",
        "START", "FROM",  "AS",   "AND",    "OR",   "NOT",    "IS",    "IN",
        "LIKE",  "NULL",  "BY",   "LOOP",   "INTO", "HAVING", "MINUS", "INTERSECT",
        "DESC",  "ASC",   "THEN", "END",    "WITH"};
    return kWords.count(w) > 0;
  }

  void CreateTable(Statement* s) {
    s->kind = Statement::Kind::kCreateTable;
    s->table = TableName();
    ExpectSymbol("(");
    while (true) {
      // The first word decides between a table constraint and a column. Only unquoted words count,
      // so a column named "CHECK" in quotes is still read as a column.
      if (IsWord("CONSTRAINT") || IsWord("PRIMARY") || IsWord("UNIQUE") || IsWord("CHECK") ||
          IsWord("FOREIGN")) {
        SkipConstraint();
      } else {
        s->columns.push_back(ColumnDefinition());
      }
      if (!AcceptSymbol(",")) break;
    }
    ExpectSymbol(")");
    // A list made only of constraints parses this far but defines no column, and is refused.
    if (s->columns.empty()) Fail(Ora(904, "\"\""));
  }

  // Skips to the comma or parenthesis that ends this list entry and leaves it for CreateTable.
  // Depth tells nested commas apart: in CHECK (a IN (1, 2)) the comma is met at depth 2 and passed
  // over. If the text ends first, the caller's check for ")" reports it.
  void SkipConstraint() {
    int depth = 0;
    while (Peek().kind != Tok::kEnd) {
      if (depth == 0 && (IsSymbol(",") || IsSymbol(")"))) return;
      if (IsSymbol("(")) ++depth;
      if (IsSymbol(")")) --depth;
      Next();
    }
  }

  // The integer token that comes next, at most `max`; `code` when it is larger or no integer.
  int SmallNumber(int max, int code) {
    const std::string& t = Next().text;
    // Nine digits at most keeps std::stoi from overflowing, since 999999999 fits in a 32-bit int.
    // The digit test also turns away fractions and exponents.
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) {
      Fail(Ora(code));
    }
    int v = std::stoi(t);
    if (v > max) Fail(Ora(code));
    return v;
  }

  ColumnDef ColumnDefinition() {
    ColumnDef c;
    c.name = Identifier(904);
    std::string type = Identifier(902);
    if (type == "VARCHAR2" || type == "VARCHAR" || type == "NVARCHAR2" || type == "CHAR" ||
        type == "NCHAR" || type == "RAW") {
      c.type = ColType::kText;
      c.length = 1;
      if (AcceptSymbol("(")) {
        if (Peek().kind != Tok::kNumber) Fail(Ora(902));
        c.length = SmallNumber(32767, 910);
        if (c.length < 1) Fail(Ora(1723));
        if (!AcceptWord("BYTE")) AcceptWord("CHAR");
        // The BYTE or CHAR unit just read is optional and not recorded; the length is kept as the
        // plain number.
        ExpectSymbol(")");
      } else if (type != "CHAR" && type != "NCHAR") {
        Fail(Ora(906));
      }
      if (type == "CHAR" || type == "NCHAR") c.described_as = kDescribeChar;
    } else if (type == "NUMBER" || type == "INTEGER" || type == "INT" || type == "SMALLINT" ||
               type == "FLOAT" || type == "DECIMAL") {
      c.type = ColType::kNumber;
      // The integer types start as precision 38, scale 0. NUMBER, FLOAT and DECIMAL keep the
      // ColumnDef defaults unless parentheses follow.
      if (type == "INTEGER" || type == "INT" || type == "SMALLINT") {
        c.precision = 38;
        c.scale = 0;
      }
      if (AcceptSymbol("(")) {
        if (Peek().kind != Tok::kNumber) Fail(Ora(902));
        c.precision = SmallNumber(38, 1727);
        // A precision alone means scale 0. So NUMBER(10) gives 10 and 0, NUMBER(10,2) gives 10 and
        // 2, and NUMBER(5,-2) gives 5 and -2.
        c.scale = 0;
        if (AcceptSymbol(",")) {
          bool negative = AcceptSymbol("-");
          if (Peek().kind != Tok::kNumber) Fail(Ora(902));
          c.scale = SmallNumber(127, 1728) * (negative ? -1 : 1);
        }
        ExpectSymbol(")");
        // SmallNumber checks only the upper bound, so a precision of 0 is caught here.
        if (c.precision < 1 || c.precision > 38) Fail(Ora(1727));
      }
    } else if (type == "DATE" || type == "CLOB" || type == "TIMESTAMP") {
      // Kept as texts ("YYYY-MM-DD HH:MM:SS" for the times), described as what they are.
      c.type = ColType::kText;
      c.length = 4000;
      c.described_as = type == "DATE"   ? kDescribeDate
                       : type == "CLOB" ? kDescribeClob
                                        : kDescribeTimestamp;
      if (type == "TIMESTAMP" && AcceptSymbol("(")) {
        // The fractional digits are limited to 9 and then dropped.
        SmallNumber(9, 1727);
        ExpectSymbol(")");
      }
    } else {
      Fail(Ora(902));
    }
    // Column options may come in any order. Only the not-null property is kept, which PRIMARY KEY
    // implies as well; UNIQUE and constraint names are read and dropped.
    while (true) {
      if (AcceptWord("NOT")) {
        ExpectWord("NULL", 905);
        c.not_null = true;
      } else if (AcceptWord("NULL")) {
      } else if (AcceptWord("PRIMARY")) {
        ExpectWord("KEY", 905);
        c.not_null = true;
      } else if (AcceptWord("UNIQUE")) {
      } else if (AcceptWord("DEFAULT")) {
        // The default is parsed only to find where it ends. In "DEFAULT 0 NOT NULL" the expression
        // stops before NOT, because Comparison takes NOT only ahead of IN or LIKE, so this loop
        // still sees NOT NULL.
        Expression();
      } else if (AcceptWord("CONSTRAINT")) {
        Identifier(922);
      } else {
        break;
      }
    }
    return c;
  }

  void Insert(Statement* s) {
    s->kind = Statement::Kind::kInsert;
    s->oci_type = kStmtInsert;
    ExpectWord("INTO", 925);
    s->table = TableSource();
    // Without a column list insert_columns stays empty. The number of values is not compared with
    // the number of columns here.
    if (AcceptSymbol("(")) {
      while (true) {
        s->insert_columns.push_back(Identifier(904));
        if (!AcceptSymbol(",")) break;
      }
      ExpectSymbol(")");
    }
    ExpectWord("VALUES", 926);
    ExpectSymbol("(");
    while (true) {
      s->values.push_back(Expression());
      if (!AcceptSymbol(",")) break;
    }
    ExpectSymbol(")");
  }

  void Update(Statement* s) {
    s->kind = Statement::Kind::kUpdate;
    s->oci_type = kStmtUpdate;
    s->table = TableSource();
    ExpectWord("SET", 971);
    while (true) {
      std::string col = Identifier(904);
      // The "=" is consumed here and not by Expression, which would otherwise read the assignment
      // as a comparison.
      ExpectSymbol("=");
      s->sets.emplace_back(col, Expression());
      if (!AcceptSymbol(",")) break;
    }
    if (AcceptWord("WHERE")) s->where = Expression();
  }

  void Delete(Statement* s) {
    s->kind = Statement::Kind::kDelete;
    s->oci_type = kStmtDelete;
    AcceptWord("FROM");
    s->table = TableSource();
    if (AcceptWord("WHERE")) s->where = Expression();
  }

  // The select list, an INTO list when `into` takes one (PL/SQL), then FROM and the rest.
  void ParseSelectBody(Select* q, std::vector<std::string>* into = nullptr) {
    // With "*" the item list stays empty and star is set; it cannot be combined with further
    // items.
    if (AcceptSymbol("*")) {
      q->star = true;
    } else {
      while (true) {
        size_t start = Peek().offset;
        SelectItem item;
        item.expr = Expression();
        // The end of the last consumed token, so it must be read before an alias is taken.
        // Expression consumes at least one token, so pos_ - 1 is a valid index.
        size_t stop = toks_[pos_ - 1].end;
        // The name comes from the first rule that fits: an AS name, a bare alias, the column's own
        // name without its qualifier, or the expression text. After AS a reserved word is
        // accepted, but not as a bare alias.
        if (AcceptWord("AS")) {
          item.name = Identifier(923);
        } else if ((Peek().kind == Tok::kIdent && !IsReserved(Peek().text)) ||
                   Peek().kind == Tok::kQuotedIdent) {
          item.name = Next().text;
        } else if (item.expr->kind == Expr::Kind::kColumn) {
          item.name = item.expr->name;
        } else {
          item.name = ExpressionName(start, stop);
        }
        q->items.push_back(std::move(item));
        if (!AcceptSymbol(",")) break;
      }
    }
    // Only the PL/SQL caller passes `into`. In plain SQL an INTO here runs into the FROM check
    // below and gives ORA-00923.
    if (into != nullptr) {
      ExpectPls("INTO");
      do {
        into->push_back(Identifier(904));
      } while (AcceptSymbol(","));
    }
    if (!AcceptWord("FROM")) Fail(Ora(923));
    q->from = TableSource();
    if (AcceptWord("WHERE")) q->where = Expression();
    if (AcceptWord("ORDER")) {
      ExpectWord("BY", 924);
      while (true) {
        OrderItem o;
        o.expr = Expression();
        if (AcceptWord("DESC")) {
          o.descending = true;
        } else {
          AcceptWord("ASC");
        }
        q->order.push_back(std::move(o));
        if (!AcceptSymbol(",")) break;
      }
    }
  }

  // Oracle names an unnamed select-list expression after its text, upper-cased, spaces removed.
  std::string ExpressionName(size_t start, size_t stop) const {
    // Works on the raw text, so "count( * )" becomes "COUNT(*)". The result is cut to 30 bytes.
    std::string out;
    for (size_t i = start; i < stop && i < text_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (!std::isspace(c)) out += static_cast<char>(std::toupper(c));
    }
    return out.substr(0, 30);
  }

  // ---- expressions ----
  ExprPtr Make(Expr::Kind kind, std::vector<ExprPtr> args = {}, std::string name = {}) {
    auto e = std::make_shared<Expr>();
    e->kind = kind;
    e->args = std::move(args);
    e->name = std::move(name);
    return Checked(std::move(e));
  }

  // Records the height of `e`; an expression nested too deeply is refused rather than risk
  // the stack of whoever evaluates it.
  ExprPtr Checked(std::shared_ptr<Expr> e) {
    // A node is one higher than its tallest argument: a + b + c makes two kArith nodes, the outer
    // one higher than the inner. Arguments are finished before their parent, so one pass over the
    // direct ones is enough.
    for (const auto& a : e->args) e->height = std::max(e->height, a->height + 1);
    if (e->height > kMaxExpressionHeight) {
      Fail(Ora(600, "oracle-standin", "expression nested too deeply"));
    }
    return e;
  }

  ExprPtr Expression() {
    // Re-entered for parentheses and function arguments, so the depth is counted here.
    Nesting guard(this);
    return OrExpr();
  }

  // Counts recursion into nested expressions and blocks, refusing absurd depths.
  struct Nesting {
    // The guards sit in Expression, NotExpr and Unary, so one level of parentheses costs three
    // counts and 333 nested Expression calls use 999. If this constructor throws, the count is not
    // taken back, which has no effect because the failure ends the parse.
    explicit Nesting(Parser* p) : p(p) {
      if (++p->nesting_ > kMaxExpressionHeight) {
        p->Fail(Ora(600, "oracle-standin", "statement nested too deeply"));
      }
    }
    ~Nesting() { --p->nesting_; }
    Parser* p;
  };

  // The loosest level. Binding tightens from OR through AND, NOT, comparison, additive and
  // multiplicative to unary, each level calling the next. Chains group to the left, and a braced
  // list is evaluated in order, so binds are still numbered as they appear in the text.
  ExprPtr OrExpr() {
    ExprPtr left = AndExpr();
    while (AcceptWord("OR")) left = Make(Expr::Kind::kOr, {left, AndExpr()});
    return left;
  }

  ExprPtr AndExpr() {
    ExprPtr left = NotExpr();
    while (AcceptWord("AND")) left = Make(Expr::Kind::kAnd, {left, NotExpr()});
    return left;
  }

  ExprPtr NotExpr() {
    Nesting guard(this);
    // NOT binds looser than a comparison, so NOT a = 1 means NOT (a = 1). Repeated NOTs recurse,
    // hence the guard above.
    if (AcceptWord("NOT")) return Make(Expr::Kind::kNot, {NotExpr()});
    return Comparison();
  }

  // Takes at most one comparison, with additive expressions on both sides. In a = b = c the second
  // "=" is left over for the caller to refuse.
  ExprPtr Comparison() {
    ExprPtr left = Additive();
    static const std::set<std::string> kOps = {"=", "<>", "!=", "<", ">", "<=", ">="};
    if (Peek().kind == Tok::kSymbol && kOps.count(Peek().text)) {
      std::string op = Next().text;
      // Both spellings of "not equal" are stored as "<>", so users of the tree need to know only
      // one.
      if (op == "!=") op = "<>";
      return Make(Expr::Kind::kCompare, {left, Additive()}, op);
    }
    if (AcceptWord("IS")) {
      bool negate = AcceptWord("NOT");
      ExpectWord("NULL", 908);
      // Built by hand because Make has no parameter for negate; Checked must then be called
      // explicitly to set the height.
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::kIsNull;
      e->negate = negate;
      e->args = {left};
      return Checked(std::move(e));
    }
    bool negate = false;
    // NOT is consumed only when IN or LIKE comes right after it. Otherwise it stays unread, as it
    // may belong to the caller.
    if (IsWord("NOT") && (IsWord("IN", 1) || IsWord("LIKE", 1))) {
      Next();
      negate = true;
    }
    if (AcceptWord("IN")) {
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::kIn;
      e->negate = negate;
      // The tested value is args[0] and the list follows, so x IN (1, 2, 3) has four arguments.
      e->args.push_back(left);
      ExpectSymbol("(");
      while (true) {
        e->args.push_back(Additive());
        if (!AcceptSymbol(",")) break;
      }
      ExpectSymbol(")");
      return Checked(std::move(e));
    }
    if (AcceptWord("LIKE")) {
      auto e = std::make_shared<Expr>();
      e->kind = Expr::Kind::kLike;
      e->negate = negate;
      e->args = {left, Additive()};
      return Checked(std::move(e));
    }
    if (negate) Fail(Ora(920));
    return left;
  }

  // "||" shares one level with "+" and "-" and groups to the left: 'a' || 1 + 2 is read as ('a' ||
  // 1) + 2, and 10 - 3 - 2 as (10 - 3) - 2.
  ExprPtr Additive() {
    ExprPtr left = Multiplicative();
    while (true) {
      if (AcceptSymbol("||")) {
        left = Make(Expr::Kind::kConcat, {left, Multiplicative()});
      } else if (IsSymbol("+") || IsSymbol("-")) {
        std::string op = Next().text;
        left = Make(Expr::Kind::kArith, {left, Multiplicative()}, op);
      } else {
        return left;
      }
    }
  }

  ExprPtr Multiplicative() {
    ExprPtr left = Unary();
    while (IsSymbol("*") || IsSymbol("/")) {
      std::string op = Next().text;
      left = Make(Expr::Kind::kArith, {left, Unary()}, op);
    }
    return left;
  }

  ExprPtr Unary() {
    Nesting guard(this);
    if (AcceptSymbol("-")) {
      // A minus sign becomes a subtraction from zero, so -5 is the tree 0 - 5 and evaluation needs
      // no separate negation. A plus sign adds no node.
      auto zero = std::make_shared<Expr>();
      zero->literal = Value::Int(0);
      return Make(Expr::Kind::kArith, {zero, Unary()}, "-");
    }
    AcceptSymbol("+");
    return Primary();
  }

  ExprPtr Primary() {
    const Token& t = Peek();
    // A new Expr whose kind is left alone serves as a literal; the number, string and NULL cases
    // depend on that default.
    auto e = std::make_shared<Expr>();
    switch (t.kind) {
      case Tok::kNumber: {
        auto v = ParseNumber(t.text);
        if (!v) Fail(Ora(1722));
        e->literal = *v;
        Next();
        return e;
      }
      case Tok::kString:
        e->literal = Value::Text(t.text);
        Next();
        return e;
      case Tok::kBind:
        e->kind = Expr::Kind::kBind;
        // The index is the list size before the push, so ":a + :b + :a" yields 0, 1 and 2. A
        // repeated name gets its own entry here; FinishSlots decides whether the entries share a
        // slot.
        e->bind = static_cast<int>(plan_->placeholders.size());
        plan_->placeholders.push_back(t.text);
        Next();
        return e;
      case Tok::kSymbol:
        if (AcceptSymbol("(")) {
          ExprPtr inner = Expression();
          ExpectSymbol(")");
          // Parentheses only shape the tree and leave no node of their own.
          return inner;
        }
        FailEnd(936);
      case Tok::kIdent:
      case Tok::kQuotedIdent:
        break;
      default:
        FailEnd(936);
    }
    // Must come before the reserved-word test below, since NULL is in that list. A quoted "NULL"
    // goes on to be a column name.
    if (t.kind == Tok::kIdent && t.text == "NULL") {
      Next();
      return e;
    }
    // These two are values without parentheses. When "(" follows, they take the ordinary function
    // path instead.
    if (t.kind == Tok::kIdent && (t.text == "USER" || t.text == "SYSDATE") && !IsSymbolAt(1, "(")) {
      Next();
      if (t.text == "USER") {
        e->kind = Expr::Kind::kUser;
      } else {
        e->kind = Expr::Kind::kFunc;
        e->name = "SYSDATE";
      }
      return e;
    }
    // Stops a keyword from passing as a column, so "SELECT FROM t" fails with ORA-00936 at FROM.
    if (t.kind == Tok::kIdent && IsReserved(t.text)) Fail(Ora(936));
    std::string first = Identifier(936);
    if (AcceptSymbol("(")) {
      // Handled apart because "*" cannot start an expression. COUNT(x) is an ordinary kFunc named
      // COUNT.
      if (first == "COUNT" && AcceptSymbol("*")) {
        ExpectSymbol(")");
        e->kind = Expr::Kind::kCountStar;
        return e;
      }
      e->kind = Expr::Kind::kFunc;
      e->name = first;
      if (!IsSymbol(")")) {
        while (true) {
          e->args.push_back(Expression());
          if (!AcceptSymbol(",")) break;
        }
      }
      ExpectSymbol(")");
      return Checked(std::move(e));
    }
    e->kind = Expr::Kind::kColumn;
    if (AcceptSymbol(".")) {
      e->qualifier = first;
      e->name = Identifier(904);
    } else {
      e->name = first;
    }
    return e;
  }

  bool IsSymbolAt(size_t ahead, std::string_view s) const {
    return Peek(ahead).kind == Tok::kSymbol && Peek(ahead).text == s;
  }

  // ---- PL/SQL ----
  void LineColumn(size_t offset, int* line, int* column) const {
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < offset && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++*line;
        *column = 1;
      } else {
        ++*column;
      }
    }
  }

  // Wraps a PLS message in ORA-06550 with the place of the next token, the same token whose offset
  // Fail records.
  [[noreturn]] void FailPls(const std::string& detail) const {
    int line, column;
    LineColumn(Peek().offset, &line, &column);
    Fail(OraText(6550, "line " + std::to_string(line) + ", column " + std::to_string(column) +
                           ":\n" + detail));
  }

  std::string Describe(const Token& t) const {
    if (t.kind == Tok::kEnd) return "end-of-file";
    // Cut from the statement text so that the message shows the token as it was typed, not
    // upper-cased.
    return "\"" + std::string(text_.substr(t.offset, t.end - t.offset)) + "\"";
  }

  void ParseBlock(Statement* s) {
    if (AcceptWord("DECLARE")) {
      // Each declaration is a name and a type; the type is not checked.
      while (!IsWord("BEGIN") && Peek().kind != Tok::kEnd) {
        s->variables.push_back(Identifier(904));
        while (Peek().kind != Tok::kEnd && !AcceptSymbol(";")) Next();
      }
      // Must be set before the statements are parsed, because SELECT INTO checks its targets
      // against this list.
      variables_ = s->variables;
    }
    ExpectPls("BEGIN");
    s->block = PlStatements();
    ExpectPls("END");
    // The label is skipped without comparing it with anything.
    if (Peek().kind == Tok::kIdent) Next();  // optional label
    ExpectPlsSymbol(";");
    if (Peek().kind != Tok::kEnd) {
      FailPls("PLS-00103: Encountered the symbol " + Describe(Peek()));
    }
  }

  void ExpectPls(std::string_view word) {
    if (!AcceptWord(word)) {
      FailPls("PLS-00103: Encountered the symbol " + Describe(Peek()) +
              " when expecting one of the following: " + std::string(word));
    }
  }
  void ExpectPlsSymbol(std::string_view sym) {
    if (!AcceptSymbol(sym)) {
      FailPls("PLS-00103: Encountered the symbol " + Describe(Peek()) +
              " when expecting one of the following: " + std::string(sym));
    }
  }

  std::vector<std::shared_ptr<const PlStmt>> PlStatements() {
    std::vector<std::shared_ptr<const PlStmt>> out;
    while (!IsWord("END") && Peek().kind != Tok::kEnd) out.push_back(PlStatement());
    if (out.empty()) {
      FailPls("PLS-00103: Encountered the symbol " + Describe(Peek()) +
              " when expecting one of the following: begin null");
    }
    return out;
  }

  std::shared_ptr<const PlStmt> PlStatement() {
    auto p = std::make_shared<PlStmt>();
    // Taken before any token is consumed, so the position is that of the statement's first word.
    LineColumn(Peek().offset, &p->line, &p->column);
    if (AcceptWord("NULL")) {
      p->kind = PlStmt::Kind::kNull;
    } else if (AcceptWord("FOR")) {
      // Allows 64 nested loops and refuses the 65th. The count is lowered only on success, because
      // a failure ends the whole parse.
      if (++block_depth_ > kMaxBlockDepth) FailPls("PLS-00123: program too large");
      p->kind = PlStmt::Kind::kForLoop;
      p->var = Identifier(904);
      ExpectPls("IN");
      ExpectPlsSymbol("(");
      ExpectPls("SELECT");
      auto q = std::make_shared<Select>();
      // ParseSelectBody expects SELECT to be consumed already, and stops at the ")" that closes
      // the loop query.
      ParseSelectBody(q.get());
      p->query = q;
      ExpectPlsSymbol(")");
      ExpectPls("LOOP");
      p->body = PlStatements();
      ExpectPls("END");
      ExpectPls("LOOP");
      --block_depth_;
    } else if (AcceptWord("SELECT")) {
      p->kind = PlStmt::Kind::kSelectInto;
      auto q = std::make_shared<Select>();
      ParseSelectBody(q.get(), &p->into);
      // Targets must be names from the DECLARE part. A loop variable is not added to that list, so
      // it is refused here.
      for (const std::string& v : p->into) {
        if (std::find(variables_.begin(), variables_.end(), v) == variables_.end()) {
          FailPls("PLS-00201: identifier '" + v + "' must be declared");
        }
      }
      p->query = q;
    } else if (AcceptWord("EXECUTE")) {
      ExpectPls("IMMEDIATE");
      p->kind = PlStmt::Kind::kExecuteImmediate;
      // The statement to run is the value of an expression, so its own syntax is not checked at
      // this point.
      p->expr = Expression();
    } else if (IsWord("INSERT") || IsWord("UPDATE") || IsWord("DELETE") || IsWord("COMMIT") ||
               IsWord("ROLLBACK")) {
      p->kind = PlStmt::Kind::kSql;
      auto stmt = std::make_shared<Statement>();
      // Uses the same parser and plan, so binds in embedded SQL join the block's placeholder list.
      // ParseSql stops before the ";", which is consumed at the end of this method.
      ParseSql(stmt.get());
      p->sql = stmt;
    } else if (Peek().kind == Tok::kIdent) {
      std::string name = Identifier(904);
      while (AcceptSymbol(".")) name += "." + Identifier(904);
      // The sleep procedures are the only calls known, with or without the SYS prefix; other names
      // are reported as undeclared.
      if (name != "DBMS_LOCK.SLEEP" && name != "DBMS_SESSION.SLEEP" &&
          name != "SYS.DBMS_LOCK.SLEEP" && name != "SYS.DBMS_SESSION.SLEEP") {
        FailPls("PLS-00201: identifier '" + name + "' must be declared");
      }
      p->kind = PlStmt::Kind::kSleep;
      ExpectPlsSymbol("(");
      p->expr = Expression();
      ExpectPlsSymbol(")");
    } else {
      FailPls("PLS-00103: Encountered the symbol " + Describe(Peek()));
    }
    ExpectPlsSymbol(";");
    return p;
  }

  void FinishSlots() {
    Plan& p = *plan_;
    p.slot_of.resize(p.placeholders.size());
    // Plain SQL gets one slot per placeholder, even when a name repeats, while a block gets one
    // per distinct name. For :a, :b, :a that is slots 0, 1, 2 in SQL and 0, 1, 0 in a block.
    if (!p.plsql) {
      for (size_t i = 0; i < p.placeholders.size(); ++i) p.slot_of[i] = static_cast<int>(i);
      p.slot_count = static_cast<int>(p.placeholders.size());
      return;
    }
    std::map<std::string, int> first;
    for (size_t i = 0; i < p.placeholders.size(); ++i) {
      // emplace leaves an existing entry alone, so a repeated name keeps the slot of its first use
      // and the count grows only for new names.
      auto [it, inserted] = first.emplace(p.placeholders[i], p.slot_count);
      if (inserted) ++p.slot_count;
      p.slot_of[i] = it->second;
    }
  }

  std::string_view text_;
  std::vector<Token> toks_;
  // Index of the next unread token; it stays at the final kEnd once that is reached.
  size_t pos_ = 0;
  Plan* plan_ = nullptr;
  // Number of Nesting guards alive at this moment.
  int nesting_ = 0;
  int block_depth_ = 0;
  std::vector<std::string> variables_;  // declared by the block being parsed
};

}  // namespace

ParseResult ParseStatement(std::string_view text) {
  ParseResult result;
  std::vector<Token> tokens;
  if (auto err = Tokenize(text, &tokens)) {
    // A lexer error is returned without setting error_offset here.
    result.error = *err;
    return result;
  }
  // A lone kEnd token means the text held nothing to parse.
  if (tokens.size() == 1) {
    result.error = Ora(900);
    return result;
  }
  try {
    // The Parser is a temporary, but the plan is shared and outlives it. On failure the assignment
    // does not happen, so plan stays unset.
    result.plan = Parser(text, std::move(tokens)).Run();
  } catch (const ParseFailure& f) {
    result.error = f.error;
    result.error_offset = f.offset;
  }
  return result;
}

// Tells the statement type without parsing, so it also gives an answer for text that
// ParseStatement would refuse.
uint16_t ClassifyStatement(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      size_t nl = text.find('\n', i);
      // Stops on the newline itself, which the next round skips as white space. An unclosed
      // comment of either kind runs to the end, leaving an empty word and the unknown type.
      i = nl == std::string_view::npos ? text.size() : nl;
    } else if (text.substr(i, 2) == "/*") {
      size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else {
      break;
    }
  }
  std::string word;
  // Only letters are collected, so "select*" still gives SELECT.
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) {
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
  }
  // WITH counts as a query. WITH, CALL and MERGE have types here although ParseSql does not accept
  // them, and words not listed, such as GRANT, come out as unknown.
  static const std::map<std::string, uint16_t> kTypes = {
      {"SELECT", kStmtSelect},   {"WITH", kStmtSelect},   {"UPDATE", kStmtUpdate},
      {"DELETE", kStmtDelete},   {"INSERT", kStmtInsert}, {"CREATE", kStmtCreate},
      {"DROP", kStmtDrop},       {"ALTER", kStmtAlter},   {"BEGIN", kStmtBegin},
      {"DECLARE", kStmtDeclare}, {"CALL", kStmtCall},     {"MERGE", kStmtMerge}};
  auto it = kTypes.find(word);
  return it == kTypes.end() ? kStmtUnknown : it->second;
}

}  // namespace oracle_standin
