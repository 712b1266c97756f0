// Killing the sessions of a user that is about to be removed: first across every instance of a
// cluster (gv$session), and when that fails on the connected instance alone (v$session).
// Every call runs on the pool with a context that is never cancelled, so a cancelled host call
// does not stop a disconnection half-way, but that ends after `limit`, so a database that stops
// answering does not hold it forever: the limit applies to the lookup and to each kill. The pool
// is thread-safe; the engine's lock is held by the caller.
#ifndef ORACLE_SESSIONS_H_
#define ORACLE_SESSIONS_H_

#include <chrono>
#include <string_view>

#include "base/result.h"
#include "sql/db.h"

namespace oracle {

// Kills every session of `username` across the cluster, or on the local instance when the
// cluster path fails for any reason; returns the local path's error if that fails too.
base::Status DisconnectSessions(sql::DB& db, std::string_view username,
                                std::chrono::milliseconds limit);

// Looks the sessions up in gv$session (the name bound as a parameter and compared upper-cased)
// and kills each with its instance number; returns the first error.
base::Status DisconnectFromCluster(sql::DB& db, std::string_view username,
                                   std::chrono::milliseconds limit);

// The same with v$session and kills without an instance number.
base::Status DisconnectLocal(sql::DB& db, std::string_view username,
                             std::chrono::milliseconds limit);

}  // namespace oracle

#endif  // ORACLE_SESSIONS_H_
