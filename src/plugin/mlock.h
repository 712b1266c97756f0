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

// With the variable set to exactly "true", keeps future thread stacks and malloc arenas small
// and locks all current and future pages; the lock-all call's error is the result. Any other
// value does nothing and succeeds.
base::Status OptionallyEnableMlock();

}  // namespace plugin

#endif  // PLUGIN_MLOCK_H_
