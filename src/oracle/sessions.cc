/*
 * Lists a user's sessions from a database view, then kills them one at a time with ALTER SYSTEM.
 * The public entry point tries the cluster path and turns to the local one on failure. Both paths
 * share one routine, in which a single flag picks the lookup text, the columns scanned and the
 * form of the kill, so these three have to change together.
 */
#include "oracle/sessions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/format.h"
#include "oracle/never_cancelled.h"

namespace oracle {
namespace {

// The column order is a contract with the Scan calls in LookUp, which fill their targets by
// position.
constexpr char kClusterLookup[] =
    "SELECT inst_id, sid, serial#, username FROM gv$session WHERE username = UPPER(:1)";
constexpr char kLocalLookup[] =
    "SELECT sid, serial#, username FROM v$session WHERE username = UPPER(:1)";

struct Session {
  int64_t inst_id = 0;
  int64_t sid = 0;
  int64_t serial = 0;
};

// The sessions that `lookup` lists for `username`. All rows are read before any kill runs, so
// the lookup's connection is back in the pool by then: a disconnection never needs more than
// one connection at a time, whatever the pool's limit.
base::Result<std::vector<Session>> LookUp(sql::DB& db, const char* lookup, bool cluster,
                                          std::string_view username,
                                          std::chrono::milliseconds limit) {
  // One context serves both prepare and query, so they share a single `limit`.
  const base::Context ctx = NeverCancelled(limit);
  auto stmt = db.PrepareContext(ctx, lookup);
  if (!stmt.ok()) return stmt.error();
  auto rows = (*stmt)->QueryContext(ctx, {sql::Value(username)});
  if (!rows.ok()) {
    (void)(*stmt)->Close();
    return rows.error();
  }
  std::vector<Session> sessions;
  base::Status status;
  while (status.ok() && (*rows)->Next()) {
    Session s;
    std::optional<std::string> name;  // read and not used
    status = cluster ? (*rows)->Scan(&s.inst_id, &s.sid, &s.serial, &name)
                     : (*rows)->Scan(&s.sid, &s.serial, &name);
    if (status.ok()) sessions.push_back(s);
  }
  // Next() also returns false when reading breaks off, so Err() tells a complete list from a cut
  // one. A scan error is kept instead.
  if (status.ok()) status = (*rows)->Err();
  (void)(*rows)->Close();
  (void)(*stmt)->Close();
  if (!status.ok()) return status.error();
  return sessions;
}

base::Status Disconnect(sql::DB& db, std::string_view username, bool cluster,
                        std::chrono::milliseconds limit) {
  auto sessions = LookUp(db, cluster ? kClusterLookup : kLocalLookup, cluster, username, limit);
  if (!sessions.ok()) return sessions.error();
  // An empty list succeeds without a kill. A failed kill ends the loop, and the sessions killed
  // before it stay killed.
  for (const Session& s : *sessions) {
    // Session 12 with serial 345 on instance 2 gives '12,345,@2', or '12,345' locally. Only
    // integers enter the text.
    std::string kill =
        cluster ? base::Format("ALTER SYSTEM KILL SESSION '%d,%d,@%d' IMMEDIATE", s.sid, s.serial,
                               s.inst_id)
                : base::Format("ALTER SYSTEM KILL SESSION '%d,%d' IMMEDIATE", s.sid, s.serial);
    // A fresh context restarts the limit for this kill: with three sessions and 5 s, the lookup
    // and kills may take 20 s together.
    auto done = db.ExecContext(NeverCancelled(limit), kill);
    if (!done.ok()) return done.error();
  }
  return base::OkStatus();
}

}  // namespace

base::Status DisconnectSessions(sql::DB& db, std::string_view username,
                                std::chrono::milliseconds limit) {
  // Finding no sessions counts as success, so the local path is not tried then. After a failure it
  // does its own lookup rather than reusing the cluster's list.
  if (DisconnectFromCluster(db, username, limit).ok()) return base::OkStatus();
  return DisconnectLocal(db, username, limit);
}

base::Status DisconnectFromCluster(sql::DB& db, std::string_view username,
                                   std::chrono::milliseconds limit) {
  return Disconnect(db, username, /*cluster=*/true, limit);
}

base::Status DisconnectLocal(sql::DB& db, std::string_view username,
                             std::chrono::milliseconds limit) {
  return Disconnect(db, username, /*cluster=*/false, limit);
}

}  // namespace oracle
