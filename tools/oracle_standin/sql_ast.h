// The parsed form of the statements the simulated database understands: SQL for accounts,
// privileges, sessions and small tables, and PL/SQL blocks with loops, EXECUTE IMMEDIATE and
// sleeps. A Plan is immutable once parsed and may be shared between threads.
#ifndef TOOLS_ORACLE_STANDIN_SQL_AST_H_
#define TOOLS_ORACLE_STANDIN_SQL_AST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/oracle_standin/value.h"

namespace oracle_standin {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;

struct Expr {
  enum class Kind {
    kLiteral,
    kBind,
    kColumn,
    kFunc,
    kConcat,
    kArith,
    kCompare,
    kAnd,
    kOr,
    kNot,
    kIsNull,
    kIn,
    kLike,
    kCountStar,
    kUser,
  };
  Kind kind = Kind::kLiteral;
  Value literal;
  int bind = -1;          // kBind: index of the placeholder occurrence
  std::string qualifier;  // kColumn: "X" in X.SID
  std::string name;       // kColumn: column; kFunc: function; kCompare/kArith: operator
  bool negate = false;    // kIsNull / kIn / kLike: the NOT form
  int height = 1;         // of the tree below; bounded so evaluation cannot exhaust the stack
  std::vector<ExprPtr> args;
};

struct TableRef {
  std::string owner;  // empty: the current user's schema
  std::string name;
  std::string alias;
};

struct SelectItem {
  ExprPtr expr;
  std::string name;  // column name of the result
};

struct OrderItem {
  ExprPtr expr;
  bool descending = false;
};

struct Select {
  bool star = false;
  std::vector<SelectItem> items;
  TableRef from;
  ExprPtr where;
  std::vector<OrderItem> order;
};

enum class ColType { kNumber, kText };

// The type codes a describe reports beyond the stored kind (SQLT_* numbering).
inline constexpr uint16_t kDescribeChar = 96;
inline constexpr uint16_t kDescribeDate = 12;
inline constexpr uint16_t kDescribeClob = 112;
inline constexpr uint16_t kDescribeTimestamp = 187;

struct ColumnDef {
  std::string name;
  ColType type = ColType::kText;
  uint16_t described_as = 0;  // the declared type's code; 0: NUMBER or VARCHAR2 by `type`
  int length = 0;             // maximum bytes of a text column
  int precision = 0;          // NUMBER(p, s); 0 and -127 when no precision was declared
  int scale = -127;
  bool not_null = false;
};

struct PlStmt;

struct Statement {
  enum class Kind {
    kCreateUser,
    kAlterUser,
    kDropUser,
    kCreateRole,
    kDropRole,
    kGrant,
    kRevoke,
    kKillSession,
    kCreateTable,
    kDropTable,
    kTruncate,
    kInsert,
    kUpdate,
    kDelete,
    kSelect,
    kCommit,
    kRollback,
    kSetTransaction,
    kAlterSession,
    kBlock,
  };
  Kind kind = Kind::kSelect;
  uint16_t oci_type = 0;  // value of OCI_ATTR_STMT_TYPE

  // Accounts, roles and privileges.
  std::string name;
  std::optional<std::string> password;
  bool external = false;
  std::optional<bool> lock;
  bool expire = false;  // PASSWORD EXPIRE
  bool cascade = false;
  std::vector<std::string> privileges;
  std::vector<std::string> grantees;

  // ALTER SYSTEM KILL SESSION 'text'.
  std::string kill_target;
  // SET TRANSACTION READ ONLY.
  bool read_only = false;

  // Tables.
  TableRef table;
  std::vector<ColumnDef> columns;
  std::vector<std::string> insert_columns;
  std::vector<ExprPtr> values;
  std::vector<std::pair<std::string, ExprPtr>> sets;
  ExprPtr where;
  Select select;

  // PL/SQL: the variables of DECLARE (readable by name, all NULL at first) and the body.
  std::vector<std::string> variables;
  std::vector<std::shared_ptr<const PlStmt>> block;
};

struct PlStmt {
  enum class Kind { kForLoop, kExecuteImmediate, kSleep, kNull, kSql, kSelectInto };
  Kind kind = Kind::kNull;
  int line = 1;
  int column = 1;
  std::string var;                                  // kForLoop: the record name
  std::shared_ptr<const Select> query;              // kForLoop, kSelectInto
  std::vector<std::string> into;                    // kSelectInto: the variables filled
  std::vector<std::shared_ptr<const PlStmt>> body;  // kForLoop
  ExprPtr expr;                          // kExecuteImmediate: the text; kSleep: the seconds
  std::shared_ptr<const Statement> sql;  // kSql
};

// A parsed statement and its placeholders.
struct Plan {
  Statement stmt;
  bool plsql = false;
  // Name of each placeholder occurrence, in text order.
  std::vector<std::string> placeholders;
  // Bind position (0-based) of each occurrence: in SQL every occurrence is its own position;
  // in PL/SQL all occurrences of one name share the position of its first occurrence.
  std::vector<int> slot_of;
  int slot_count = 0;
};

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_SQL_AST_H_
