// The context of the database work that a host's cancellation must not interrupt.
// Thread-safe: each call returns an independent context.
#ifndef ORACLE_NEVER_CANCELLED_H_
#define ORACLE_NEVER_CANCELLED_H_

#include "base/context.h"

namespace oracle {

// A context that nothing cancels and that has no deadline. Each call makes one of its own, so
// the many checks the pool makes on it do not contend with other instances' operations on
// the process-wide background context.
base::Context NeverCancelled();

}  // namespace oracle

#endif  // ORACLE_NEVER_CANCELLED_H_
