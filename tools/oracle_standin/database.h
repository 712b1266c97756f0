// The simulated database: accounts, roles, sessions, tables and faults, kept in memory or in a
// JSON state file shared between processes. Thread-safe: accounts, sessions, tables and faults
// each have their own reader-writer lock, held only for the few microseconds a change takes,
// never while a statement sleeps. In file mode every call also takes an flock on
// "<file>.lock", re-reads the file if it changed and writes changes back (temp file + rename).
#ifndef TOOLS_ORACLE_STANDIN_DATABASE_H_
#define TOOLS_ORACLE_STANDIN_DATABASE_H_

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "tools/oracle_standin/ora_error.h"
#include "tools/oracle_standin/sql_ast.h"
#include "tools/oracle_standin/state.h"

namespace oracle_standin {

// Who runs a statement: the session's user and where it lives.
struct Actor {
  std::string user;
  bool admin = false;
  int64_t inst_id = 1;
  int64_t sid = 0;
  int64_t serial = 0;
  bool password_in_grace = false;  // the login succeeded with ORA-28002
};

struct ResultColumn {
  std::string name;
  ColType type = ColType::kText;
  int size = 0;
  int precision = 0;  // NUMBER(p, s); 0 and -127 for a NUMBER of no declared precision
  int scale = -127;
  uint16_t described_as = 0;  // as ColumnDef::described_as
};

// Rows read from a table or view, with the names the WHERE clause can use for it.
struct Source {
  std::vector<ResultColumn> columns;
  std::vector<std::vector<Value>> rows;
  std::string name;   // table or view name
  std::string alias;  // alias given in the statement, if any
};

struct UndoEntry {
  enum class Kind { kInserted, kDeleted, kUpdated };
  Kind kind = Kind::kInserted;
  std::string table;  // TableKey
  int64_t rowid = 0;
  size_t position = 0;  // where a deleted row stood
  std::vector<Value> old_values;
};

// What the faults say about one statement.
struct StatementFault {
  bool lose_connection = false;
  double slow_seconds = 0;
};

// Predicate over a table row (WHERE), and the new values of a row (UPDATE ... SET).
using RowPredicate = std::function<MaybeError(const TableData&, const Row&, bool* match)>;
using RowUpdate =
    std::function<MaybeError(const TableData&, const Row&, std::vector<Value>* values)>;

class Database {
 public:
  // The process's in-memory database (one per process, shared by every environment).
  static std::shared_ptr<Database> Memory();
  // A database kept in the JSON file at `path` (created on the first change if missing).
  static std::shared_ptr<Database> File(const std::string& path);
  ~Database();

  // Replaces the whole state (in-memory mode; in file mode the file is rewritten).
  MaybeError Reset(State state);
  // A copy of the current state.
  MaybeError Snapshot(State* out);

  // Checks a connect target against the configured services and attach faults.
  MaybeError Attach(const std::string& service, bool alias);
  // A copy of the faults now in force.
  Faults CurrentFaults();
  // True while the "ping_fails" fault is set.
  bool PingFails();
  // True while `service` is among the "stuck_services" (defined in stuck_services.cc).
  bool ServiceStuck(const std::string& service);
  // Counts the statement against the faults and says what happens to it.
  MaybeError OnStatement(const std::string& upper_text, StatementFault* fault);
  // The factor every simulated sleep is multiplied by.
  double SleepScale();
  // Seconds every server call waits, as for a network round trip (scaled; 0 for none). Read
  // without locking: the value is kept beside the state whenever the state changes.
  double RoundTripSeconds() const { return round_trip_s_.load(std::memory_order_relaxed); }

  // Authenticates and opens a session row; `user` is the OCI_ATTR_USERNAME text.
  MaybeError Login(const std::string& user, const std::string& password, bool external,
                   uint32_t mode, Actor* out);
  // Opens a session row for the account `name` (as the dictionary holds it) once `proved`
  // accepts the account's credentials; the checks and errors are Login's, those of password
  // expiry only `with_password`.
  using CredentialCheck = std::function<bool(const Account&)>;
  MaybeError LoginWith(const std::string& name, const CredentialCheck& proved, bool with_password,
                       uint32_t mode, Actor* out);
  // The network verifiers of account `name`; empty when it has none or does not exist.
  MaybeError NetVerifiersOf(const std::string& name, NetVerifiers* out);
  // What the network listener answers as and the faults of its connection phase.
  struct NetSettings {
    int server_version = 19;
    bool encryption_required = false;
    bool redirect = false;
    bool resend = false;
    bool wrong_server_proof = false;
  };
  MaybeError Net(NetSettings* out);
  // Removes the session row of `actor` if it is still there.
  void Logout(const Actor& actor);
  // ORA-00028 when the session of `actor` was killed.
  MaybeError CheckSession(const Actor& actor);

  MaybeError CreateUser(const Actor& actor, const Statement& s);
  MaybeError AlterUser(const Actor& actor, const Statement& s);
  MaybeError DropUser(const Actor& actor, const Statement& s);
  MaybeError CreateRole(const Actor& actor, const Statement& s);
  MaybeError DropRole(const Actor& actor, const Statement& s);
  MaybeError Grant(const Actor& actor, const Statement& s);
  MaybeError Revoke(const Actor& actor, const Statement& s);
  MaybeError KillSession(const Actor& actor, const std::string& target);

  MaybeError CreateTable(const Actor& actor, const Statement& s);
  MaybeError DropTable(const Actor& actor, const TableRef& ref);
  MaybeError Truncate(const Actor& actor, const TableRef& ref);
  // Reads a table or view (GV$SESSION, V$SESSION, DBA_USERS, ALL_USERS, DUAL).
  MaybeError Read(const Actor& actor, const TableRef& ref, Source* out);
  // Columns of a table, for INSERT (names in table order).
  MaybeError Insert(const Actor& actor, const TableRef& ref,
                    const std::vector<std::string>& columns, const std::vector<Value>& values,
                    UndoEntry* undo);
  MaybeError Update(const Actor& actor, const TableRef& ref, const RowPredicate& where,
                    const std::vector<std::string>& columns, const RowUpdate& update,
                    std::vector<UndoEntry>* undo, uint64_t* count);
  MaybeError Delete(const Actor& actor, const TableRef& ref, const RowPredicate& where,
                    std::vector<UndoEntry>* undo, uint64_t* count);
  // Undoes row changes, newest first.
  void Rollback(const std::vector<UndoEntry>& undo);

 private:
  // The state file of file mode and what this process last saw of it.
  struct FileSync {
    ~FileSync();

    std::string path;
    int lock_fd = -1;  // "<path>.lock", flocked for the duration of each call
    base::Mutex mu;    // one call of this process at a time on the file
    bool have_stat GUARDED_BY(mu) = false;
    struct stat last GUARDED_BY(mu) {};
  };

  explicit Database(std::unique_ptr<FileSync> file);

  // Runs `fn` as one call: in file mode under the flock, after a re-read, saving if `fn`
  // reports a change through its argument.
  MaybeError Run(const std::function<MaybeError(bool* dirty)>& fn);
  // Re-reads the state file when it changed since this process last saw it.
  MaybeError Reload() REQUIRES(file_->mu);
  // Writes the state file (temp file + rename).
  MaybeError Save() REQUIRES(file_->mu);
  // Makes `state` the whole state and refreshes what is kept beside it.
  void Adopt(State state) REQUIRES(accounts_mu_, sessions_mu_, tables_mu_, faults_mu_);
  // A copy of the whole state.
  State Copy() const REQUIRES_SHARED(accounts_mu_, sessions_mu_, tables_mu_, faults_mu_);

  // The network verifier types a new password of `account` gets.
  uint8_t VerifierTypesFor(const Account* account) const REQUIRES_SHARED(accounts_mu_);

  // Privilege checks.
  bool Has(const Actor& actor, const std::string& privilege) const REQUIRES_SHARED(accounts_mu_);
  bool HasIn(const std::set<std::string>& grants, const std::string& privilege, int depth) const
      REQUIRES_SHARED(accounts_mu_);
  bool RoleExists(const std::string& name) const REQUIRES_SHARED(accounts_mu_);
  bool UserExists(const std::string& name) const REQUIRES_SHARED(accounts_mu_);
  Account* FindAccount(const std::string& name) REQUIRES(accounts_mu_);
  // What a user or custom role holds; null for anything else.
  std::set<std::string>* GrantsOf(const std::string& name) REQUIRES(accounts_mu_);
  // Resolves a table for `actor` needing `any_privilege` when it is not the owner.
  MaybeError FindTable(const Actor& actor, const TableRef& ref, const char* object_privilege,
                       const char* any_privilege, TableData** out) REQUIRES_SHARED(accounts_mu_)
      REQUIRES(tables_mu_);

  const std::unique_ptr<FileSync> file_;

  // The state (see State), each part behind its own lock. Locks are taken in the order
  // accounts, sessions, tables, faults; whole-state work takes all four.
  mutable base::SharedMutex accounts_mu_;
  mutable base::SharedMutex sessions_mu_;
  mutable base::SharedMutex tables_mu_;
  mutable base::SharedMutex faults_mu_;
  std::optional<Account> admin_ GUARDED_BY(accounts_mu_);
  std::map<std::string, Account> accounts_ GUARDED_BY(accounts_mu_);
  std::map<std::string, std::set<std::string>> roles_ GUARDED_BY(accounts_mu_);
  std::string external_user_ GUARDED_BY(accounts_mu_);
  std::optional<uint8_t> verifier_types_ GUARDED_BY(accounts_mu_);
  std::map<int64_t, SessionRow> sessions_ GUARDED_BY(sessions_mu_);
  int64_t next_sid_ GUARDED_BY(sessions_mu_) = 100;
  int64_t next_serial_ GUARDED_BY(sessions_mu_) = 1;
  int64_t instance_ GUARDED_BY(sessions_mu_) = 1;
  std::map<std::string, TableData> tables_ GUARDED_BY(tables_mu_);
  Faults faults_ GUARDED_BY(faults_mu_);
  double sleep_scale_ GUARDED_BY(faults_mu_) = 1.0;
  double round_trip_ms_ GUARDED_BY(faults_mu_) = 0;
  std::vector<std::string> services_ GUARDED_BY(faults_mu_);
  int server_version_ GUARDED_BY(faults_mu_) = 19;

  std::atomic<bool> any_faults_{false};  // lets statements skip the faults lock when unset
  std::atomic<double> round_trip_s_{0};  // round_trip_ms_, scaled, in seconds
};

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_DATABASE_H_
