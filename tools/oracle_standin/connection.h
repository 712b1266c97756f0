// One simulated connection: what a server handle is attached to. It holds the session (once
// begun), the open transaction's undo log, whether the connection was lost, and the wake-up
// that OCIBreak uses. Calls on a connection come from one thread at a time (as the client
// library requires); Break() alone may be called from any other thread.
#ifndef TOOLS_ORACLE_STANDIN_CONNECTION_H_
#define TOOLS_ORACLE_STANDIN_CONNECTION_H_

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/ora_error.h"

namespace oracle_standin {

class Connection {
 public:
  // A connection to `service` (the name the connect string asked for; empty for the default
  // database).
  explicit Connection(std::shared_ptr<Database> db, std::string service = {})
      : db_(std::move(db)), service_(std::move(service)) {}
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Database& db() { return *db_; }
  const std::string& service() const { return service_; }
  // The service, once known (a network session learns it in its connection phase).
  void set_service(std::string service) { service_ = std::move(service); }

  // Logs in; the session row appears in the session views.
  MaybeError Begin(const std::string& user, const std::string& password, bool external,
                   uint32_t mode);
  // Logs in as account `name` once `proved` accepts it: a network login, which proves the
  // password without sending it in a form the database keeps.
  MaybeError BeginWith(const std::string& name, const Database::CredentialCheck& proved,
                       uint32_t mode);
  // Logs off: commits (OCISessionEnd) or rolls back (detach, loss) first.
  void End(bool commit);
  bool logged_in() const { return actor_.has_value(); }
  const Actor& actor() const { return *actor_; }

  // Before a call that talks to the server: ORA-03114 on a lost connection, ORA-00028 once for
  // a killed session (the connection is lost after that), ORA-01012 without a session.
  MaybeError CheckUsable(bool need_session);
  // The connection breaks: the server rolls back and the connection stays dead.
  void Lose();
  bool dead() const { return dead_.load(); }

  void Commit() {
    undo_.clear();
    read_only_ = false;
    started_ = false;
  }
  void Rollback();
  // Starts a transaction explicitly (OCITransStart).
  void Start(bool read_only) {
    started_ = true;
    read_only_ = read_only;
  }
  bool in_transaction() const { return started_ || !undo_.empty(); }
  bool read_only() const { return read_only_; }
  std::vector<UndoEntry>& Undo() { return undo_; }

  // Brackets a server call: only a call in progress can be interrupted.
  void StartCall(uint32_t call_timeout_ms) EXCLUDES(mu_);
  void EndCall() EXCLUDES(mu_);
  // Sleeps `seconds` (scaled by the database's sleep factor); ORA-01013 when OCIBreak
  // interrupts it, ORA-03156 when the call's time-out passes first.
  MaybeError Sleep(double seconds) EXCLUDES(mu_);
  // How many calls of the process are inside Sleep now: a test's sign that a slow statement
  // is running on the server, where a break or time-out must end it.
  static int SleepingNow() { return sleeping_.load(); }
  // Reaches the server: ORA-01013 for a break that arrived between calls (its answer is
  // waiting), a hang in a black hole, else the database's round trip the way Sleep waits.
  MaybeError RoundTrip() EXCLUDES(mu_);
  // One whole server call outside a statement's execution (ping, commit, login): StartCall,
  // RoundTrip, EndCall.
  MaybeError Call(uint32_t call_timeout_ms) EXCLUDES(mu_);
  // Waits `seconds`, not scaled, the way Sleep waits (a database that does not answer).
  MaybeError Hang(double seconds) EXCLUDES(mu_) { return Wait(seconds); }
  // Interrupts the call in progress; with none in progress (or one that ends before it sees
  // the break), the break waits at the server and the next call answers it with ORA-01013.
  void Break() EXCLUDES(mu_);
  // Forgets a break that waits for the next call: the network listener answers each break
  // with an exchange of its own, so none may fall on a later call.
  void ClearPendingBreak() EXCLUDES(mu_);
  // Hangs while the "detach_hangs" fault holds, on a connection already lost: a session end
  // or detach on a socket nobody answers.
  void HangIfDetachHangs();

 private:
  using Clock = base::CondVar::Clock;

  // Waits `scaled` seconds unless a break or the call's time-out comes first.
  MaybeError Wait(double scaled) EXCLUDES(mu_);
  // A black hole: nothing answers and breaks are lost; only the call's time-out ends the
  // wait, and the connection with it. Ends too once the fault is cleared.
  MaybeError BlackHole() EXCLUDES(mu_);

  static inline std::atomic<int> sleeping_{0};

  std::shared_ptr<Database> db_;
  std::string service_;
  std::optional<Actor> actor_;
  std::atomic<bool> dead_{false};
  std::vector<UndoEntry> undo_;
  bool read_only_ = false;
  bool started_ = false;

  // The call in progress and its interruption, shared with the thread that calls Break.
  base::Mutex mu_;
  base::CondVar cv_;  // signalled by Break
  bool in_call_ GUARDED_BY(mu_) = false;
  bool break_ GUARDED_BY(mu_) = false;
  bool pending_break_ GUARDED_BY(mu_) = false;  // a break no call has answered yet
  Clock::time_point call_deadline_ GUARDED_BY(mu_);
  bool has_call_deadline_ GUARDED_BY(mu_) = false;
};

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_CONNECTION_H_
