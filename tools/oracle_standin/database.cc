/*
 * Holds the simulated server's state (accounts, roles, sessions, tables, faults) and carries out
 * operations on it. Operations pass their body to Run, which for a file-backed database locks the
 * file, reloads it if it changed, calls the body and saves when the body set *dirty; an in-memory
 * database just calls the body. Where several of the four state mutexes are held together, they
 * are taken in the order accounts, sessions, tables, faults. Row changes are made in place and
 * leave undo entries, which Rollback applies in reverse.
 */
#include "tools/oracle_standin/database.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace oracle_standin {
namespace {

std::string Upper(std::string s) {
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// System privileges the simulation knows by name (GRANT of anything else multi-word fails).
const std::set<std::string>& SystemPrivileges() {
  // Allocated once and never freed, so the set stays usable while other static objects are being
  // destroyed at exit.
  static const auto* privileges = new std::set<std::string>{"ALTER ANY ROLE",
                                                            "ALTER ANY TABLE",
                                                            "ALTER SESSION",
                                                            "ALTER SYSTEM",
                                                            "ALTER USER",
                                                            "BECOME USER",
                                                            "CREATE ANY TABLE",
                                                            "CREATE PROCEDURE",
                                                            "CREATE ROLE",
                                                            "CREATE SEQUENCE",
                                                            "CREATE SESSION",
                                                            "CREATE SYNONYM",
                                                            "CREATE TABLE",
                                                            "CREATE TRIGGER",
                                                            "CREATE TYPE",
                                                            "CREATE USER",
                                                            "CREATE VIEW",
                                                            "DELETE ANY TABLE",
                                                            "DROP ANY ROLE",
                                                            "DROP ANY TABLE",
                                                            "DROP USER",
                                                            "GRANT ANY OBJECT PRIVILEGE",
                                                            "GRANT ANY PRIVILEGE",
                                                            "GRANT ANY ROLE",
                                                            "INSERT ANY TABLE",
                                                            "RESTRICTED SESSION",
                                                            "SELECT ANY DICTIONARY",
                                                            "SELECT ANY TABLE",
                                                            "SYSDBA",
                                                            "SYSOPER",
                                                            "UNLIMITED TABLESPACE",
                                                            "UPDATE ANY TABLE",
                                                            "ALL PRIVILEGES"};
  return *privileges;
}

// What each built-in role carries; HasIn expands a role into these. They are fixed: Grant refuses
// to add to them and DropRole to remove them.
const std::map<std::string, std::set<std::string>>& BuiltinRoles() {
  static const auto* roles = new std::map<std::string, std::set<std::string>>{
      {"CONNECT", {"CREATE SESSION"}},
      {"RESOURCE",
       {"CREATE TABLE", "CREATE SEQUENCE", "CREATE PROCEDURE", "CREATE TRIGGER", "CREATE TYPE"}},
      {"DBA", {"ALL PRIVILEGES"}},
  };
  return *roles;
}

// Object privileges are kept as one text such as "SELECT ON HR.EMP". None of the system privileges
// above contains " ON ", so the two kinds cannot be confused.
bool IsObjectPrivilege(const std::string& p) { return p.find(" ON ") != std::string::npos; }

bool IsSessionView(const std::string& name) { return name == "GV$SESSION" || name == "V$SESSION"; }

// The view name a table reference denotes, or "" when it names no view.
std::string ViewName(const TableRef& ref) {
  // With any other owner the name means a table in that schema, so HR.DUAL is looked up among the
  // tables.
  if (!ref.owner.empty() && ref.owner != "SYS" && ref.owner != "PUBLIC") return "";
  std::string n = ref.name;
  // Both spellings are brought to one name, so the callers compare against a single form.
  if (n == "GV_$SESSION") n = "GV$SESSION";
  if (n == "V_$SESSION") n = "V$SESSION";
  if (n == "GV$SESSION" || n == "V$SESSION" || n == "DBA_USERS" || n == "ALL_USERS" ||
      n == "DUAL") {
    return n;
  }
  return "";
}

ResultColumn NumberColumn(const char* name) { return ResultColumn{name, ColType::kNumber, 22}; }
ResultColumn TextColumn(const char* name, int size) {
  return ResultColumn{name, ColType::kText, size};
}

bool ProcessAlive(int64_t pid) {
  // kill() gives zero and negative numbers a meaning of their own (process groups), so they must
  // not reach it; such sessions count as alive.
  if (pid <= 0) return true;
  if (pid == getpid()) return true;
  // Signal 0 delivers nothing and only probes. A failure such as EPERM still proves that the
  // process exists, so only ESRCH means it is gone.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// File synchronisation.

Database::FileSync::~FileSync() {
  // Closing the descriptor also gives up a lock still held through it.
  if (lock_fd >= 0) close(lock_fd);
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  // The inode number is part of the comparison because Save replaces the file by rename: a new
  // file of equal size and time still differs there.
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A change within the last two seconds may hide behind the coarse clock of the file system.
bool RecentlyChanged(const struct stat& st) { return std::time(nullptr) - st.st_mtim.tv_sec < 2; }

OraError StateFileError(const std::string& why) {
  return Ora(600, "oracle-standin state file", why);
}

}  // namespace

Database::Database(std::unique_ptr<FileSync> file) : file_(std::move(file)) {
  // An in-memory database needs its state at once. A file-backed one gets it from the first
  // Reload, which Run performs before any operation body.
  if (!file_) Adopt(EmptyState());
}

Database::~Database() = default;

std::shared_ptr<Database> Database::Memory() {
  // One database for the whole process: each call returns the same one, and it is never destroyed.
  static std::shared_ptr<Database>* db = new std::shared_ptr<Database>(new Database(nullptr));
  return *db;
}

std::shared_ptr<Database> Database::File(const std::string& path) {
  auto sync = std::make_unique<FileSync>();
  sync->path = path;
  // The lock lives in a file of its own because Save renames a new file over the state file, and a
  // lock on the replaced one would no longer keep others out. A failed open is not reported here;
  // Run finds the negative descriptor and returns the error.
  sync->lock_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  return std::shared_ptr<Database>(new Database(std::move(sync)));
}

// Brings memory up to date with the state file. Run calls it with the file lock held, so no other
// process that takes the lock is saving meanwhile.
MaybeError Database::Reload() {
  struct stat st {};
  if (stat(file_->path.c_str(), &st) != 0) {
    if (errno != ENOENT) return StateFileError(std::strerror(errno));
    // A file that does not exist means an empty database only on the first look; later its absence
    // leaves the state in memory as it is.
    if (!file_->have_stat) {
      State fresh = EmptyState();
      base::WriterMutexLock a(&accounts_mu_), s(&sessions_mu_), t(&tables_mu_), f(&faults_mu_);
      Adopt(std::move(fresh));
      file_->have_stat = true;
      // A zeroed stat matches no real file, so a state file that appears later is seen as changed
      // and gets read.
      file_->last = {};
    }
    return std::nullopt;
  }
  // The file is read again unless it looks the same and its last change is at least two seconds
  // old.
  if (file_->have_stat && SameFile(st, file_->last) && !RecentlyChanged(st)) return std::nullopt;
  std::ifstream in(file_->path);
  std::stringstream buf;
  buf << in.rdbuf();
  if (!in) return StateFileError("cannot read " + file_->path);
  // With exceptions turned off, malformed text gives a discarded value, which the next line turns
  // into an error.
  nlohmann::json doc = nlohmann::json::parse(buf.str(), nullptr, false);
  if (doc.is_discarded()) return StateFileError(file_->path + " is not valid JSON");
  std::string why;
  std::optional<State> loaded = StateFromJson(doc, &why);
  if (!loaded) return StateFileError(file_->path + ": " + why);
  // A state file may leave out the administrator; the one from the empty state then takes its
  // place.
  if (!loaded->admin) loaded->admin = EmptyState().admin;
  // Sessions of processes that are gone ended with them.
  for (auto it = loaded->sessions.begin(); it != loaded->sessions.end();) {
    it = ProcessAlive(it->second.pid) ? std::next(it) : loaded->sessions.erase(it);
  }
  {
    // Reading and parsing happened without these locks. They are taken only for the swap, all four
    // together, so no reader sees a mixture of old and new state.
    base::WriterMutexLock a(&accounts_mu_), s(&sessions_mu_), t(&tables_mu_), f(&faults_mu_);
    Adopt(std::move(*loaded));
  }
  file_->have_stat = true;
  file_->last = st;
  // Passwords given in clear become verifiers with random salts: written back at once, so
  // that the next reading (here or in another process) sees the same verifiers.
  if (HasClearPasswords(doc)) return Save();
  return std::nullopt;
}

// Replaces the whole state. Callers hold the four write locks, apart from the constructor, where
// no other thread can know the object yet.
void Database::Adopt(State state) {
  admin_ = std::move(state.admin);
  accounts_ = std::move(state.accounts);
  roles_ = std::move(state.roles);
  external_user_ = std::move(state.external_user);
  verifier_types_ = state.verifier_types;
  sessions_ = std::move(state.sessions);
  next_sid_ = state.next_sid;
  next_serial_ = state.next_serial;
  instance_ = state.instance;
  tables_ = std::move(state.tables);
  faults_ = std::move(state.faults);
  sleep_scale_ = state.sleep_scale;
  round_trip_ms_ = state.round_trip_ms;
  services_ = std::move(state.services);
  server_version_ = state.server_version;
  // Derived from the faults and has to follow them: an in-memory database consults this flag to
  // skip the fault lookups altogether.
  any_faults_ = faults_.Any();
  // Milliseconds become scaled seconds: 2000 ms at a sleep scale of 0.5 makes a round trip of 1
  // second.
  round_trip_s_ = round_trip_ms_ / 1000 * sleep_scale_;
}

// The counterpart of Adopt, for callers that hold the four locks at least for reading. A field
// added to State has to appear in both, or the next Save writes it without its current value. The
// two derived members are left out because Adopt computes them.
State Database::Copy() const {
  State state;
  state.admin = admin_;
  state.accounts = accounts_;
  state.roles = roles_;
  state.external_user = external_user_;
  state.verifier_types = verifier_types_;
  state.sessions = sessions_;
  state.next_sid = next_sid_;
  state.next_serial = next_serial_;
  state.instance = instance_;
  state.tables = tables_;
  state.faults = faults_;
  state.sleep_scale = sleep_scale_;
  state.round_trip_ms = round_trip_ms_;
  state.services = services_;
  state.server_version = server_version_;
  return state;
}

// Writes the state to a temporary file and renames it into place. The caller holds the file lock
// but none of the state locks, which are taken here.
MaybeError Database::Save() {
  std::string text;
  {
    // Held only while the text is built, so the disk writes below do not hold up readers in other
    // threads.
    base::ReaderMutexLock a(&accounts_mu_), s(&sessions_mu_), t(&tables_mu_), f(&faults_mu_);
    text = StateToJson(Copy()).dump(2) + "\n";
  }
  // The temporary file sits beside the target because rename cannot cross file systems; the
  // process id keeps the names of different processes apart.
  std::string tmp = file_->path + ".tmp." + std::to_string(getpid());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return StateFileError("cannot write " + tmp + ": " + std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    // write() may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
    // call is simply repeated, while any other failure removes the temporary file and leaves the
    // old state file in place.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      unlink(tmp.c_str());
      return StateFileError("cannot write " + tmp);
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
  // The rename swaps the file in one step, so a reader finds either the old text or the new, never
  // half of one.
  if (rename(tmp.c_str(), file_->path.c_str()) != 0) {
    unlink(tmp.c_str());
    return StateFileError("cannot replace " + file_->path + ": " + std::strerror(errno));
  }
  // Remembering the new file's stat lets a later Reload recognise this process's own write and
  // skip reading it.
  struct stat st {};
  if (stat(file_->path.c_str(), &st) == 0) {
    file_->last = st;
    file_->have_stat = true;
  }
  return std::nullopt;
}

// The frame around the operations: lock, reload, call `fn`, save if it set *dirty, unlock. `fn`
// takes the state locks it needs itself and must have released them when it returns, because Save
// acquires them again.
MaybeError Database::Run(const std::function<MaybeError(bool* dirty)>& fn) {
  bool dirty = false;
  // Without a file there is nothing to reload or save, so the dirty flag goes unused and the locks
  // inside `fn` do the work.
  if (!file_) return fn(&dirty);
  // flock belongs to the open file, which the threads of this process share, so it keeps out other
  // processes but not other threads. This mutex covers the threads.
  base::MutexLock lock(&file_->mu);
  if (file_->lock_fd < 0) return StateFileError("cannot open " + file_->path + ".lock");
  while (flock(file_->lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return StateFileError("cannot lock " + file_->path + ".lock");
  }
  MaybeError result = Reload();
  if (!result) {
    result = fn(&dirty);
    // Saving depends on the flag and not on the result: KillSession marks a session and still
    // returns ORA-00031, and that mark has to reach the file.
    if (dirty) {
      MaybeError saved = Save();
      // An error from the operation itself takes precedence over a failed save.
      if (!result) result = saved;
    }
  }
  flock(file_->lock_fd, LOCK_UN);
  return result;
}

MaybeError Database::Reset(State state) {
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_), s(&sessions_mu_), t(&tables_mu_), f(&faults_mu_);
    Adopt(std::move(state));
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Snapshot(State* out) {
  // Going through Run means that the copy includes what other processes have saved; the four locks
  // held together make it consistent.
  return Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_), s(&sessions_mu_), t(&tables_mu_), f(&faults_mu_);
    *out = Copy();
    return std::nullopt;
  });
}

// ---------------------------------------------------------------------------------------------
// Faults and options.

MaybeError Database::Attach(const std::string& service, bool alias) {
  return Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock f(&faults_mu_);
    // A configured attach error comes first, whatever service was asked for.
    if (faults_.attach_error) return Ora(faults_.attach_error);
    // An empty list accepts any service name; otherwise names are compared without regard to case.
    if (services_.empty()) return std::nullopt;
    for (const auto& s : services_) {
      if (Upper(s) == Upper(service)) return std::nullopt;
    }
    // A net service name that was never resolved fails as a name (ORA-12154), a plain service as
    // one the listener does not know (ORA-12514).
    return Ora(alias ? 12154 : 12514);
  });
}

MaybeError Database::Net(NetSettings* out) {
  return Run([&](bool*) -> MaybeError {
    // One lock around the whole copy, so the settings handed out belong to the same state.
    base::ReaderMutexLock f(&faults_mu_);
    out->server_version = server_version_;
    out->encryption_required = faults_.net_encryption_required;
    out->redirect = faults_.net_redirect;
    out->resend = faults_.net_resend;
    out->wrong_server_proof = faults_.net_wrong_server_proof;
    return std::nullopt;
  });
}

Faults Database::CurrentFaults() {
  Faults out;
  // The short cut is for in-memory databases only. With a file, another process may have set a
  // fault since, and only Run would notice.
  if (!file_ && !any_faults_.load(std::memory_order_relaxed)) return out;
  Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock f(&faults_mu_);
    out = faults_;
    return std::nullopt;
  });
  return out;
}

bool Database::PingFails() {
  if (!file_ && !any_faults_.load(std::memory_order_relaxed)) return false;
  bool fails = false;
  MaybeError e = Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock f(&faults_mu_);
    fails = faults_.ping_fails;
    return std::nullopt;
  });
  // A state file that cannot be locked or read counts as a failed ping too.
  return fails || e.has_value();
}

MaybeError Database::OnStatement(const std::string& upper_text, StatementFault* fault) {
  *fault = {};
  if (!file_ && !any_faults_.load(std::memory_order_relaxed)) return std::nullopt;
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock f(&faults_mu_);
    Faults& faults = faults_;
    for (const auto& slow : faults.slow) {
      if (upper_text.find(slow.match) != std::string::npos) {
        // When several slow entries match, the longest delay applies; they are not added up.
        fault->slow_seconds = std::max(fault->slow_seconds, slow.seconds);
      }
    }
    // An empty lose_match fits every statement.
    if (faults.lose_times > 0 &&
        (faults.lose_match.empty() || upper_text.find(faults.lose_match) != std::string::npos)) {
      // Matching statements first use up lose_after, then lose_times. With 2 and 1, the first two
      // pass, the third loses the connection, and from then on lose_times is 0 and nothing more
      // happens.
      if (faults.lose_after > 0) {
        --faults.lose_after;
      } else {
        --faults.lose_times;
        fault->lose_connection = true;
      }
      *dirty = true;
      // Computed again because the counters may just have run out.
      any_faults_ = faults.Any();
    }
    return std::nullopt;
  });
}

double Database::SleepScale() {
  // The scale stays 1 when Run cannot reach the state.
  double scale = 1;
  Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock f(&faults_mu_);
    scale = sleep_scale_;
    return std::nullopt;
  });
  return scale;
}

// ---------------------------------------------------------------------------------------------
// Privileges.

bool Database::HasIn(const std::set<std::string>& grants, const std::string& privilege,
                     int depth) const {
  // "ALL PRIVILEGES" satisfies any request, including one for an object privilege.
  if (grants.count(privilege) || grants.count("ALL PRIVILEGES")) return true;
  // Roles can be granted to one another, even in a circle, so the depth limit is what ends the
  // recursion.
  if (depth > 8) return false;
  for (const auto& g : grants) {
    auto builtin = BuiltinRoles().find(g);
    // For an account that holds only DBA, a search for "CREATE TABLE" descends into that role,
    // finds "ALL PRIVILEGES" and succeeds.
    if (builtin != BuiltinRoles().end() && HasIn(builtin->second, privilege, depth + 1)) {
      return true;
    }
    auto custom = roles_.find(g);
    if (custom != roles_.end() && HasIn(custom->second, privilege, depth + 1)) {
      return true;
    }
  }
  return false;
}

// The caller holds accounts_mu_. The administrator passes every check, and a name without an
// account has no privileges, so a session whose account is gone is refused.
bool Database::Has(const Actor& actor, const std::string& privilege) const {
  if (actor.admin) return true;
  auto it = accounts_.find(actor.user);
  return it != accounts_.end() && HasIn(it->second.grants, privilege, 0);
}

bool Database::RoleExists(const std::string& name) const {
  return BuiltinRoles().count(name) || roles_.count(name);
}

// The administrator is stored apart from accounts_, so a lookup by name has to consider both.
bool Database::UserExists(const std::string& name) const {
  return accounts_.count(name) || (admin_ && admin_->name == name);
}

// The pointer leads into the guarded state, so it may be used only while the caller keeps
// accounts_mu_.
Account* Database::FindAccount(const std::string& name) {
  if (admin_ && admin_->name == name) return &*admin_;
  auto it = accounts_.find(name);
  return it == accounts_.end() ? nullptr : &it->second;
}

// One lookup serves users and roles because their names never overlap: CreateUser and CreateRole
// each refuse a name the other has taken. Built-in roles give null, as they have no set that could
// be changed.
std::set<std::string>* Database::GrantsOf(const std::string& name) {
  if (Account* acc = FindAccount(name)) return &acc->grants;
  auto role = roles_.find(name);
  return role == roles_.end() ? nullptr : &role->second;
}

// ---------------------------------------------------------------------------------------------
// Sessions.

MaybeError Database::Login(const std::string& user, const std::string& password, bool external,
                           uint32_t mode, Actor* out) {
  std::string name;
  // An external login brings no name and no password: the database's configured external user is
  // taken, the credential check accepts, and password expiry is not looked at. With no such user
  // configured the login fails with ORA-01017.
  if (external) {
    Run([&](bool*) -> MaybeError {
      base::ReaderMutexLock a(&accounts_mu_);
      name = external_user_;
      return std::nullopt;
    });
    if (name.empty()) return Ora(1017);
    return LoginWith(
        name, [](const Account&) { return true; }, false, mode, out);
  }
  if (user.empty()) return Ora(1017);
  if (password.empty()) return Ora(1005);
  return LoginWith(
      NormalizeUserName(user),
      [&](const Account& account) {
        // An external account cannot be entered by password, whatever its verifier holds.
        return !account.external && CheckVerifier(account.verifier, password);
      },
      true, mode, out);
}

MaybeError Database::LoginWith(const std::string& name, const CredentialCheck& proved,
                               bool with_password, uint32_t mode, Actor* out) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    const Account* account = nullptr;
    bool admin = false;
    if (admin_ && admin_->name == name) {
      account = &*admin_;
      admin = true;
    } else {
      auto it = accounts_.find(name);
      if (it != accounts_.end()) account = &it->second;
    }
    // An unknown name and a wrong password give the same error. The check comes before the lock
    // and expiry tests, so those states are shown only to a caller who has proved the credentials.
    if (!account || !proved(*account)) return Ora(1017);
    if (account->locked) return Ora(28000);
    if (with_password && account->expired) return Ora(28001);
    // Has needs an Actor, so one is built before any session exists; it reaches the caller only
    // when the login succeeds.
    Actor actor;
    actor.user = name;
    actor.admin = admin;
    actor.password_in_grace = with_password && account->in_grace;
    if (!Has(actor, "CREATE SESSION")) return Ora(1045, name);
    const uint32_t privileged = 0x2 | 0x4 | 0x8000 | 0x20000 | 0x40000 | 0x80000 | 0x100000;
    // Any of these mode bits asks for a privileged login. Bit 0x4 requires SYSOPER, the others
    // SYSDBA, and the administrator needs neither grant.
    if ((mode & privileged) && !admin && !Has(actor, (mode & 0x4) ? "SYSOPER" : "SYSDBA")) {
      return Ora(1031);
    }
    base::WriterMutexLock s(&sessions_mu_);
    actor.inst_id = instance_;
    // Numbers still in use are skipped, since a loaded state can contain sessions at or beyond the
    // counter.
    actor.sid = next_sid_++;
    while (sessions_.count(actor.sid)) actor.sid = next_sid_++;
    // The serial tells a session from an earlier one with the same sid; Logout and CheckSession
    // compare both.
    actor.serial = next_serial_++;
    sessions_[actor.sid] = SessionRow{actor.inst_id, actor.sid, actor.serial, actor.user, getpid()};
    *dirty = true;
    *out = actor;
    return std::nullopt;
  });
}

MaybeError Database::NetVerifiersOf(const std::string& name, NetVerifiers* out) {
  *out = {};
  return Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    const Account* account = nullptr;
    if (admin_ && admin_->name == name) {
      account = &*admin_;
    } else if (auto it = accounts_.find(name); it != accounts_.end()) {
      account = &it->second;
    }
    // An unknown or external account is no error here: the caller gets empty verifiers and a
    // successful result.
    if (account && !account->external) *out = account->net;
    return std::nullopt;
  });
}

// The account's own setting wins, then the database's, then the built-in default.
uint8_t Database::VerifierTypesFor(const Account* account) const {
  if (account && account->verifier_types) return *account->verifier_types;
  return verifier_types_ ? *verifier_types_ : DefaultVerifierTypes();
}

void Database::Logout(const Actor& actor) {
  Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock s(&sessions_mu_);
    auto it = sessions_.find(actor.sid);
    // The serial must match as well, or a late logout could remove a newer session that was given
    // the same sid. A row already gone is fine.
    if (it != sessions_.end() && it->second.serial == actor.serial) {
      sessions_.erase(it);
      *dirty = true;
    }
    return std::nullopt;
  });
}

MaybeError Database::CheckSession(const Actor& actor) {
  return Run([&](bool*) -> MaybeError {
    base::ReaderMutexLock s(&sessions_mu_);
    auto it = sessions_.find(actor.sid);
    // The row may have been removed, its sid may belong to another session, or it may only be
    // marked as killed: the holder gets ORA-00028 in each case.
    if (it == sessions_.end() || it->second.serial != actor.serial || it->second.killed) {
      return Ora(28);
    }
    return std::nullopt;
  });
}

MaybeError Database::KillSession(const Actor& actor, const std::string& target) {
  // 'sid,serial#', optionally followed by ",@inst" (or "@inst", as the built-in kill block
  // writes it) naming the instance.
  int64_t sid = 0, serial = 0, inst = 0;
  std::string compact;
  for (char c : target) {
    // Blanks are dropped first, so "12, 34" reads like "12,34".
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  }
  char tail = 0;
  int consumed = 0;
  long long a = 0, b = 0, c = 0;
  bool ok = false;
  // %n stores how many characters were read and is not counted, so 2 means both numbers were
  // found. For "12,34,@2" it stores 5 and the rest is ",@2".
  if (std::sscanf(compact.c_str(), "%lld,%lld%n", &a, &b, &consumed) == 2) {
    std::string rest = compact.substr(static_cast<size_t>(consumed));
    if (rest.empty()) {
      ok = true;
    } else if ((std::sscanf(rest.c_str(), ",@%lld%c", &c, &tail) == 1 ||
                std::sscanf(rest.c_str(), "@%lld%c", &c, &tail) == 1) &&
               c > 0) {
      // The extra %c in these patterns catches leftovers: ",@2x" would convert two items instead
      // of one and is refused.
      inst = c;
      ok = true;
    }
  }
  if (!ok || a <= 0 || b <= 0) return Ora(26);
  sid = a;
  serial = b;
  return Run([&](bool* dirty) -> MaybeError {
    {
      base::ReaderMutexLock lock(&accounts_mu_);
      // Checked in a block of its own, so accounts_mu_ is free again before the other locks are
      // taken.
      if (!Has(actor, "ALTER SYSTEM")) return Ora(1031);
    }
    bool pending;
    {
      base::ReaderMutexLock f(&faults_mu_);
      pending = faults_.kill_pending;
    }
    base::WriterMutexLock s(&sessions_mu_);
    auto it = sessions_.find(sid);
    // A session already marked counts as gone, so killing it a second time gives ORA-00030.
    if (it == sessions_.end() || it->second.serial != serial || it->second.killed) {
      return Ora(30);
    }
    // A target without an instance means the caller's own instance.
    int64_t want_inst = inst ? inst : actor.inst_id;
    if (it->second.inst_id != want_inst) return Ora(30);
    if (sid == actor.sid) return Ora(27);
    *dirty = true;
    if (pending) {
      // The session lingers, marked, until its holder hears of it.
      it->second.killed = true;
      return Ora(31);
    }
    // With the row gone, the session's holder fails its next CheckSession, and its Connection is
    // lost from then on.
    sessions_.erase(it);
    return std::nullopt;
  });
}

// ---------------------------------------------------------------------------------------------
// Accounts, roles and privileges.

MaybeError Database::CreateUser(const Actor& actor, const Statement& st) {
  // Hashing takes microseconds (a 12c verifier milliseconds): done before the lock, so other
  // sessions do not wait for it.
  std::string verifier = st.password ? MakeVerifier(*st.password) : std::string();
  NetVerifiers net;
  if (st.password) {
    uint8_t types = 0;
    // The verifier types are fetched in a short operation of their own, so the hashing that needs
    // them runs between two locked sections and inside neither.
    Run([&](bool*) -> MaybeError {
      base::ReaderMutexLock a(&accounts_mu_);
      types = VerifierTypesFor(nullptr);
      return std::nullopt;
    });
    net = MakeNetVerifiers(*st.password, types);
  }
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    if (!Has(actor, "CREATE USER")) return Ora(1031);
    // Users and roles share one set of names, which GrantsOf depends on.
    if (UserExists(st.name) || RoleExists(st.name)) return Ora(1920, st.name);
    Account acc;
    acc.name = st.name;
    acc.external = st.external;
    acc.verifier = verifier;
    acc.net = net;
    acc.locked = st.lock.value_or(false);
    acc.expired = st.expire;
    accounts_[st.name] = std::move(acc);
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::AlterUser(const Actor& actor, const Statement& st) {
  std::string verifier = st.password ? MakeVerifier(*st.password) : std::string();
  NetVerifiers net;
  if (st.password) {
    uint8_t types = 0;
    Run([&](bool*) -> MaybeError {
      base::ReaderMutexLock a(&accounts_mu_);
      // The account may not exist; the database's default types then serve, and the second
      // operation reports ORA-01918.
      auto it = accounts_.find(st.name);
      const Account* acc = admin_ && admin_->name == st.name ? &*admin_
                           : it != accounts_.end()           ? &it->second
                                                             : nullptr;
      types = VerifierTypesFor(acc);
      return std::nullopt;
    });
    net = MakeNetVerifiers(*st.password, types);
  }
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    // Users may change their own password without ALTER USER, but locking, unlocking or switching
    // to external login requires it.
    bool own_password = actor.user == st.name && !st.lock && !st.external;
    if (!own_password && !Has(actor, "ALTER USER")) return Ora(1031);
    Account* acc = FindAccount(st.name);
    if (!acc) return Ora(1918, st.name);
    // A new password turns the account back into a password account and ends both expiry and
    // grace.
    if (st.password) {
      acc->verifier = verifier;
      acc->net = net;
      acc->external = false;
      acc->expired = false;
      acc->in_grace = false;
    }
    // This has to follow the password block, which clears the flag: a statement that sets a
    // password and expires it leaves the account expired.
    if (st.expire) acc->expired = true;
    if (st.external) {
      acc->verifier.clear();
      acc->net = {};
      acc->external = true;
    }
    // An absent option leaves the lock alone; a present one may also be false, which unlocks.
    if (st.lock) acc->locked = *st.lock;
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::DropUser(const Actor& actor, const Statement& st) {
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    if (!Has(actor, "DROP USER")) return Ora(1031);
    if (!UserExists(st.name)) return Ora(1918, st.name);
    base::WriterMutexLock s(&sessions_mu_);
    for (const auto& [sid, row] : sessions_) {
      // An account with a session cannot be dropped; a session marked as killed still counts while
      // its row exists.
      if (row.username == st.name) return Ora(1940);
    }
    base::WriterMutexLock t(&tables_mu_);
    // The keys are collected first because erasing from the map while looping over it would
    // invalidate the iterator.
    std::vector<std::string> owned;
    for (const auto& [key, table] : tables_) {
      if (table.owner == st.name) owned.push_back(key);
    }
    // Owned tables block the drop unless CASCADE was given, in which case they go with the
    // account.
    if (!owned.empty() && !st.cascade) return Ora(1922, st.name);
    for (const auto& key : owned) tables_.erase(key);
    if (admin_ && admin_->name == st.name) {
      admin_.reset();
    } else {
      accounts_.erase(st.name);
    }
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::CreateRole(const Actor& actor, const Statement& st) {
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    if (!Has(actor, "CREATE ROLE")) return Ora(1031);
    if (UserExists(st.name) || RoleExists(st.name)) return Ora(1921, st.name);
    // Naming the key is enough: operator[] creates the role with an empty grant set.
    roles_[st.name];
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::DropRole(const Actor& actor, const Statement& st) {
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    if (!Has(actor, "DROP ANY ROLE")) return Ora(1031);
    if (BuiltinRoles().count(st.name)) return Ora(1031);
    if (!roles_.erase(st.name)) return Ora(1919, st.name);
    // The name is removed from accounts and other roles too, or their holders would gain a later
    // role of the same name.
    for (auto& [name, acc] : accounts_) acc.grants.erase(st.name);
    for (auto& [name, grants] : roles_) grants.erase(st.name);
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Grant(const Actor& actor, const Statement& st) {
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    // This loop changes nothing. It checks that each privilege is known and that the actor may
    // hand out its kind.
    for (const auto& p : st.privileges) {
      if (IsObjectPrivilege(p)) {
        // Owners may grant on their own objects: for "SELECT ON HR.EMP" the part after " ON " must
        // start with "HR.". Searching backwards from position 0 is a test for a prefix.
        if (!Has(actor, "GRANT ANY OBJECT PRIVILEGE") &&
            p.substr(p.find(" ON ") + 4).rfind(actor.user + ".", 0) != 0) {
          return Ora(1031);
        }
      } else if (SystemPrivileges().count(p)) {
        if (!Has(actor, "GRANT ANY PRIVILEGE")) return Ora(1031);
      } else if (RoleExists(p)) {
        if (!Has(actor, "GRANT ANY ROLE")) return Ora(1031);
      } else {
        // A single unknown word is taken for a missing role, several words for an unknown
        // privilege.
        return p.find(' ') == std::string::npos ? Ora(1919, p) : Ora(990);
      }
    }
    for (const auto& g : st.grantees) {
      if (!UserExists(g) && !roles_.count(g) && !BuiltinRoles().count(g)) {
        return Ora(1917, g);
      }
    }
    for (const auto& g : st.grantees) {
      std::set<std::string>* grants = GrantsOf(g);
      if (!grants) return Ora(1031);  // built-in roles are not changed
      for (const auto& p : st.privileges) grants->insert(p);
    }
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Revoke(const Actor& actor, const Statement& st) {
  return Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock a(&accounts_mu_);
    for (const auto& p : st.privileges) {
      // Whatever is neither an object privilege nor a known system privilege is treated as a role
      // name.
      bool role = !IsObjectPrivilege(p) && !SystemPrivileges().count(p);
      if (role && !RoleExists(p)) {
        return p.find(' ') == std::string::npos ? Ora(1919, p) : Ora(990);
      }
      if (!Has(actor, role ? "GRANT ANY ROLE" : "GRANT ANY PRIVILEGE")) return Ora(1031);
    }
    for (const auto& g : st.grantees) {
      std::set<std::string>* grants = GrantsOf(g);
      if (!grants) return Ora(1917, g);
      for (const auto& p : st.privileges) {
        // Every grantee must hold every privilege listed. The first gap ends the statement, with
        // an error that depends on the kind, before anything has been taken away.
        if (grants->count(p)) continue;
        if (IsObjectPrivilege(p)) return Ora(1927);
        if (SystemPrivileges().count(p)) return Ora(1952, g);
        return Ora(1951, p, g);
      }
    }
    for (const auto& g : st.grantees) {
      // GrantsOf cannot return null here, because the loop above found a set for each grantee
      // under the same lock.
      for (const auto& p : st.privileges) GrantsOf(g)->erase(p);
    }
    *dirty = true;
    return std::nullopt;
  });
}

// ---------------------------------------------------------------------------------------------
// Tables and views.

MaybeError Database::FindTable(const Actor& actor, const TableRef& ref,
                               const char* object_privilege, const char* any_privilege,
                               TableData** out) {
  // A name without an owner means the actor's own schema. The caller holds accounts_mu_ and
  // tables_mu_, and *out is valid only as long as the latter is kept.
  std::string owner = ref.owner.empty() ? actor.user : ref.owner;
  auto it = tables_.find(TableKey(owner, ref.name));
  if (it == tables_.end()) return Ora(942);
  // Owners need no grant. Others need the system-wide privilege or the exact text that Grant
  // stored, for example "SELECT ON HR.EMP". Refusal looks the same as a missing table, so it does
  // not reveal that the table exists.
  if (owner != actor.user && !Has(actor, any_privilege) &&
      !Has(actor, std::string(object_privilege) + " ON " + owner + "." + ref.name)) {
    return Ora(942);
  }
  *out = &it->second;
  return std::nullopt;
}

MaybeError Database::CreateTable(const Actor& actor, const Statement& st) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    std::string owner = st.table.owner.empty() ? actor.user : st.table.owner;
    if (!UserExists(owner)) return Ora(1918, owner);
    if (!Has(actor, owner == actor.user ? "CREATE TABLE" : "CREATE ANY TABLE")) return Ora(1031);
    // An unqualified DUAL could never be read back as a table, since Read resolves that name to
    // the built-in view first.
    if (!ViewName(TableRef{"", st.table.name, ""}).empty() && st.table.owner.empty() &&
        st.table.name == "DUAL") {
      return Ora(955);
    }
    std::set<std::string> names;
    for (const auto& c : st.columns) {
      // insert() reports false in `second` when the name was there already, which means a
      // duplicate column.
      if (!names.insert(c.name).second) return Ora(957);
    }
    base::WriterMutexLock t(&tables_mu_);
    std::string key = TableKey(owner, st.table.name);
    if (tables_.count(key)) return Ora(955);
    TableData data;
    data.owner = owner;
    data.name = st.table.name;
    data.columns = st.columns;
    tables_[key] = std::move(data);
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::DropTable(const Actor& actor, const TableRef& ref) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    base::WriterMutexLock t(&tables_mu_);
    TableData* table = nullptr;
    if (auto e = FindTable(actor, ref, "DROP", "DROP ANY TABLE", &table)) return e;
    tables_.erase(TableKey(table->owner, table->name));
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Truncate(const Actor& actor, const TableRef& ref) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    base::WriterMutexLock t(&tables_mu_);
    TableData* table = nullptr;
    if (auto e = FindTable(actor, ref, "DELETE", "DROP ANY TABLE", &table)) return e;
    // No undo entries are made, so unlike Delete this cannot be rolled back.
    table->rows.clear();
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Read(const Actor& actor, const TableRef& ref, Source* out) {
  return Run([&](bool*) -> MaybeError {
    out->name = ref.name;
    out->alias = ref.alias;
    out->rows.clear();
    // View names are resolved before tables, so an unqualified V$SESSION is always the view.
    std::string view = ViewName(ref);
    base::ReaderMutexLock a(&accounts_mu_);
    // DUAL needs no privilege and always has its single row.
    if (view == "DUAL") {
      out->name = "DUAL";
      out->columns = {TextColumn("DUMMY", 1)};
      out->rows.push_back({Value::Text("X")});
      return std::nullopt;
    }
    if (!view.empty()) {
      out->name = view;
      // ALL_USERS is open to everyone; the other views look nonexistent to an actor without the
      // dictionary privilege.
      if (view != "ALL_USERS" && !Has(actor, "SELECT ANY DICTIONARY")) return Ora(942);
      {
        base::ReaderMutexLock f(&faults_mu_);
        if (faults_.unreadable_views.count(view)) return Ora(942);
      }
      if (IsSessionView(view)) {
        // GV$SESSION lists the sessions of all instances and starts with INST_ID, while V$SESSION
        // shows only the actor's instance. The values pushed below must keep the order of these
        // columns.
        bool cluster = view == "GV$SESSION";
        out->columns.clear();
        if (cluster) out->columns.push_back(NumberColumn("INST_ID"));
        out->columns.push_back(NumberColumn("SID"));
        out->columns.push_back(NumberColumn("SERIAL#"));
        out->columns.push_back(TextColumn("USERNAME", 128));
        out->columns.push_back(TextColumn("STATUS", 8));
        base::ReaderMutexLock s(&sessions_mu_);
        for (const auto& [sid, row] : sessions_) {
          if (!cluster && row.inst_id != actor.inst_id) continue;
          std::vector<Value> values;
          if (cluster) values.push_back(Value::Int(row.inst_id));
          values.push_back(Value::Int(row.sid));
          values.push_back(Value::Int(row.serial));
          values.push_back(Value::Text(row.username));
          // A kill mark comes first; otherwise the session that asks is the active one, and the
          // others show as inactive.
          values.push_back(Value::Text(row.killed         ? "KILLED"
                                       : sid == actor.sid ? "ACTIVE"
                                                          : "INACTIVE"));
          out->rows.push_back(std::move(values));
        }
        return std::nullopt;
      }
      bool dba = view == "DBA_USERS";
      out->columns = {TextColumn("USERNAME", 128)};
      if (dba) out->columns.push_back(TextColumn("ACCOUNT_STATUS", 32));
      auto add = [&](const Account& acc) {
        std::vector<Value> values{Value::Text(acc.name)};
        if (dba) values.push_back(Value::Text(acc.locked ? "LOCKED" : "OPEN"));
        out->rows.push_back(std::move(values));
      };
      if (admin_) add(*admin_);
      for (const auto& [name, acc] : accounts_) add(acc);
      return std::nullopt;
    }
    base::ReaderMutexLock t(&tables_mu_);
    std::string owner = ref.owner.empty() ? actor.user : ref.owner;
    auto it = tables_.find(TableKey(owner, ref.name));
    if (it == tables_.end()) return Ora(942);
    const TableData& table = it->second;
    // The same access rule as in FindTable, with the same ORA-00942 for a missing table and a
    // missing privilege.
    if (owner != actor.user && !Has(actor, "SELECT ANY TABLE") &&
        !Has(actor, "SELECT ON " + owner + "." + ref.name)) {
      return Ora(942);
    }
    out->columns.clear();
    for (const auto& c : table.columns) {
      int size = c.type == ColType::kNumber ? 22 : c.length;
      out->columns.push_back(
          ResultColumn{c.name, c.type, size, c.precision, c.scale, c.described_as});
    }
    // The rows are copied, so the source stays as it is when the table changes after the locks are
    // released.
    for (const auto& r : table.rows) out->rows.push_back(r.values);
    return std::nullopt;
  });
}

namespace {

// Checks a value against a column definition and converts it to the column's type.
MaybeError Coerce(const TableData& table, const ColumnDef& col, Value* v) {
  // NULL needs no conversion; it fails only in a NOT NULL column.
  if (v->is_null()) {
    if (col.not_null) {
      return Ora(1400, "\"" + table.owner + "\".\"" + table.name + "\".\"" + col.name + "\"");
    }
    return std::nullopt;
  }
  if (col.type == ColType::kNumber) {
    // Text bound for a number column is parsed, so '12' is stored as the number 12, and text that
    // is no number gives ORA-01722.
    if (v->kind == Value::Kind::kText) {
      auto n = ParseNumber(v->s);
      if (!n) return Ora(1722);
      *v = *n;
    }
    return std::nullopt;
  }
  // Values of other kinds become text first, so the length check applies to their printed form.
  if (v->kind != Value::Kind::kText) *v = Value::Text(v->ToText());
  // A CLOB has no length of its own to exceed.
  if (col.described_as != kDescribeClob && static_cast<int>(v->s.size()) > col.length) {
    // Lengths are counted in bytes: a 6-byte text in a column of 5 reports actual 6 and maximum 5,
    // and a two-byte UTF-8 character counts twice.
    return OraText(12899, "value too large for column \"" + table.owner + "\".\"" + table.name +
                              "\".\"" + col.name + "\" (actual: " + std::to_string(v->s.size()) +
                              ", maximum: " + std::to_string(col.length) + ")");
  }
  return std::nullopt;
}

}  // namespace

MaybeError Database::Insert(const Actor& actor, const TableRef& ref,
                            const std::vector<std::string>& columns,
                            const std::vector<Value>& values, UndoEntry* undo) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    base::WriterMutexLock t(&tables_mu_);
    TableData* table = nullptr;
    // The built-in views are refused by name, before any table lookup.
    if (!ViewName(ref).empty()) return Ora(1031);
    if (auto e = FindTable(actor, ref, "INSERT", "INSERT ANY TABLE", &table)) return e;
    std::vector<Value> row(table->columns.size());
    std::vector<bool> given(table->columns.size(), columns.empty());
    if (columns.empty()) {
      // Too many values give ORA-00913, too few ORA-00947, with or without a column list.
      if (values.size() > row.size()) return Ora(913);
      if (values.size() < row.size()) return Ora(947);
      row = values;
    } else {
      if (values.size() > columns.size()) return Ora(913);
      if (values.size() < columns.size()) return Ora(947);
      for (size_t i = 0; i < columns.size(); ++i) {
        size_t idx = 0;
        while (idx < table->columns.size() && table->columns[idx].name != columns[i]) ++idx;
        if (idx == table->columns.size()) return Ora(904, "\"" + columns[i] + "\"");
        // The same column named twice in the list is an error.
        if (given[idx]) return Ora(957);
        given[idx] = true;
        row[idx] = values[i];
      }
    }
    for (size_t i = 0; i < row.size(); ++i) {
      // Columns missing from the list are checked here as well. Nothing has been changed yet, so a
      // failure leaves the table and the undo entry untouched.
      if (auto e = Coerce(*table, table->columns[i], &row[i])) return e;
    }
    // Row ids come from a counter in the table. Undo entries refer to rows by id because positions
    // shift as rows come and go.
    Row r{table->next_rowid++, std::move(row)};
    undo->kind = UndoEntry::Kind::kInserted;
    undo->table = TableKey(table->owner, table->name);
    undo->rowid = r.rowid;
    table->rows.push_back(std::move(r));
    *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Update(const Actor& actor, const TableRef& ref, const RowPredicate& where,
                            const std::vector<std::string>& columns, const RowUpdate& update,
                            std::vector<UndoEntry>* undo, uint64_t* count) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    base::WriterMutexLock t(&tables_mu_);
    TableData* table = nullptr;
    if (!ViewName(ref).empty()) return Ora(1031);
    if (auto e = FindTable(actor, ref, "UPDATE", "UPDATE ANY TABLE", &table)) return e;
    // Holds, for each assigned column in statement order, its index in the table, so that fresh[k]
    // belongs to targets[k].
    std::vector<size_t> targets;
    for (const auto& name : columns) {
      size_t idx = 0;
      while (idx < table->columns.size() && table->columns[idx].name != name) ++idx;
      if (idx == table->columns.size()) return Ora(904, "\"" + name + "\"");
      targets.push_back(idx);
    }
    // Evaluate everything first, so a failing row leaves the table as it was.
    std::vector<std::pair<size_t, std::vector<Value>>> changes;
    for (size_t i = 0; i < table->rows.size(); ++i) {
      bool match = true;
      // An empty predicate matches every row.
      if (where) {
        if (auto e = where(*table, table->rows[i], &match)) return e;
      }
      if (!match) continue;
      std::vector<Value> fresh;
      // The new values are computed from the row as it was before the statement; `fresh` must hold
      // one for each target.
      if (auto e = update(*table, table->rows[i], &fresh)) return e;
      std::vector<Value> row = table->rows[i].values;
      for (size_t k = 0; k < targets.size(); ++k) {
        row[targets[k]] = fresh[k];
        if (auto e = Coerce(*table, table->columns[targets[k]], &row[targets[k]])) return e;
      }
      changes.emplace_back(i, std::move(row));
    }
    for (auto& [i, row] : changes) {
      UndoEntry u;
      u.kind = UndoEntry::Kind::kUpdated;
      u.table = TableKey(table->owner, table->name);
      u.rowid = table->rows[i].rowid;
      // The old values are moved into the undo entry before the new ones take their place; in the
      // other order they would be lost.
      u.old_values = std::move(table->rows[i].values);
      table->rows[i].values = std::move(row);
      undo->push_back(std::move(u));
    }
    *count = changes.size();
    // A statement that matched no row does not cause a save.
    if (!changes.empty()) *dirty = true;
    return std::nullopt;
  });
}

MaybeError Database::Delete(const Actor& actor, const TableRef& ref, const RowPredicate& where,
                            std::vector<UndoEntry>* undo, uint64_t* count) {
  return Run([&](bool* dirty) -> MaybeError {
    base::ReaderMutexLock a(&accounts_mu_);
    base::WriterMutexLock t(&tables_mu_);
    TableData* table = nullptr;
    if (!ViewName(ref).empty()) return Ora(1031);
    if (auto e = FindTable(actor, ref, "DELETE", "DELETE ANY TABLE", &table)) return e;
    // The rows are only marked at first, so a predicate that fails part of the way leaves the
    // table complete.
    std::vector<bool> doomed(table->rows.size(), false);
    for (size_t i = 0; i < table->rows.size(); ++i) {
      bool match = true;
      if (where) {
        if (auto e = where(*table, table->rows[i], &match)) return e;
      }
      doomed[i] = match;
    }
    std::vector<Row> kept;
    *count = 0;
    for (size_t i = 0; i < table->rows.size(); ++i) {
      if (!doomed[i]) {
        kept.push_back(std::move(table->rows[i]));
        continue;
      }
      UndoEntry u;
      u.kind = UndoEntry::Kind::kDeleted;
      u.table = TableKey(table->owner, table->name);
      u.rowid = table->rows[i].rowid;
      // The position is the row's index before this statement removed anything, which is what
      // Rollback needs when it reinserts in reverse order.
      u.position = i;
      u.old_values = std::move(table->rows[i].values);
      undo->push_back(std::move(u));
      ++*count;
    }
    table->rows = std::move(kept);
    if (*count) *dirty = true;
    return std::nullopt;
  });
}

void Database::Rollback(const std::vector<UndoEntry>& undo) {
  // Returning early spares the many transactions without changes the file lock and a save.
  if (undo.empty()) return;
  Run([&](bool* dirty) -> MaybeError {
    base::WriterMutexLock t(&tables_mu_);
    // Newest change first: a row inserted and then updated gets its old values back before it is
    // removed, and a row updated twice ends with its first values.
    for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
      auto table = tables_.find(it->table);
      if (table == tables_.end()) continue;  // dropped since: DDL has committed it
      auto& rows = table->second.rows;
      auto row = std::find_if(rows.begin(), rows.end(),
                              [&](const Row& r) { return r.rowid == it->rowid; });
      switch (it->kind) {
        case UndoEntry::Kind::kInserted:
          // Rows are found by id, and one that no longer exists is passed over.
          if (row != rows.end()) rows.erase(row);
          break;
        case UndoEntry::Kind::kUpdated:
          if (row != rows.end()) row->values = it->old_values;
          break;
        case UndoEntry::Kind::kDeleted:
          // Say A and C were deleted from A, B, C, at positions 0 and 2. C returns first, at
          // min(2, 1) = 1, giving B, C; then A at 0 restores A, B, C. The limit also covers a
          // table that has become shorter since.
          if (row == rows.end()) {
            size_t pos = std::min(it->position, rows.size());
            rows.insert(rows.begin() + static_cast<long>(pos), Row{it->rowid, it->old_values});
          }
          break;
      }
    }
    *dirty = true;
    return std::nullopt;
  });
}

}  // namespace oracle_standin
