// The context of the database work that a host's cancellation must not interrupt (a
// transaction's begin, the session lookups and kills of a disconnection), and the finite limits
// such work still has, so that nothing waits forever on a database that stopped answering.
// Thread-safe: each call returns an independent context.
#ifndef ORACLE_NEVER_CANCELLED_H_
#define ORACLE_NEVER_CANCELLED_H_

#include <chrono>

#include "base/context.h"

namespace oracle {

// How long the engine's never-cancelled database calls may take. The defaults leave room for a
// slow but healthy database; tests make them short.
struct CallLimits {
  // A transaction's begin: waiting for a pool connection, opening one (attach and login), and
  // starting the transaction.
  std::chrono::milliseconds begin_transaction{30000};
  // Each session lookup (its query and reading its rows) and each kill statement of a
  // disconnection.
  std::chrono::milliseconds session_call{60000};
};

// A context that nothing cancels and that ends once `limit` has passed. Each call makes one of
// its own, so the many checks the pool makes on it do not contend with other operations.
base::Context NeverCancelled(std::chrono::milliseconds limit);

}  // namespace oracle

#endif  // ORACLE_NEVER_CANCELLED_H_
