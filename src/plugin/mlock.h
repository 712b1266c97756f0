// The memory-lock switch of the process entry ("QUARN_PLUGIN_MLOCK_ENABLED"). Call it once, on
// the first thread, before any other thread exists.
#ifndef PLUGIN_MLOCK_H_
#define PLUGIN_MLOCK_H_

#include <cstddef>

#include "base/result.h"

namespace plugin {

// Stack size of threads started after the lock is on: every page of a locked stack is
// resident, so the default of several MiB per thread would add up to hundreds of MiB.
inline constexpr size_t kLockedThreadStackSize = 512 * 1024;
// Malloc arenas allowed with the lock on. Every arena beyond the main one reserves a 64 MiB
// heap, and a locked reservation counts in full against the lock limit, so only the main
// arena is kept.
inline constexpr int kLockedMallocArenas = 1;

// Engine worker threads allowed with the lock on. Every thread's stack counts in full against
// the locked total (locking pages only as they are touched, MCL_ONFAULT, keeps them out of
// the resident set but not out of VmLck), so 256 workers alone would lock 128 MiB. Beside the
// gRPC library's own threads (one per processor and more), this many keep the whole process
// within 64 MiB at the pool's limit on a 15-processor machine.
inline constexpr size_t kLockedMaxWorkers = 16;
// Engine worker threads allowed without the lock.
inline constexpr size_t kMaxWorkers = 256;

// With the variable set to exactly "true", keeps future thread stacks and malloc arenas small
// and locks all current and future pages; the lock-all call's error is the result. Any other
// value does nothing and succeeds.
base::Status OptionallyEnableMlock();
// True once OptionallyEnableMlock has locked memory.
bool MemoryLocked();
// The engine worker limit for the process as it is: kLockedMaxWorkers under the lock.
size_t MaxWorkers();

}  // namespace plugin

#endif  // PLUGIN_MLOCK_H_
