/*
 * Limits thread stacks and malloc arenas, then locks memory, in that order because MCL_FUTURE
 * makes later mappings count in full. The outcome is kept in one atomic flag, from which the
 * worker limit follows.
 */
#include "plugin/mlock.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/env.h"

namespace plugin {
namespace {

std::atomic<bool> locked{false};

}  // namespace

base::Status OptionallyEnableMlock() {
  if (base::GetEnv("QUARN_PLUGIN_MLOCK_ENABLED") != "true") return base::OkStatus();
  pthread_attr_t attr;
  if (pthread_getattr_default_np(&attr) == 0) {
    pthread_attr_setstacksize(&attr, kLockedThreadStackSize);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
  }
  mallopt(M_ARENA_MAX, kLockedMallocArenas);
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0) {
    // Lower-cases the first letter, so "Cannot allocate memory" becomes "cannot allocate memory".
    std::string text = std::strerror(errno);
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return base::Error::New(text);
  }
  // Reached after a successful lock; until then MaxWorkers gives 256, afterwards 16.
  locked.store(true);
  return base::OkStatus();
}

bool MemoryLocked() { return locked.load(); }

size_t MaxWorkers() { return MemoryLocked() ? kLockedMaxWorkers : kMaxWorkers; }

}  // namespace plugin
