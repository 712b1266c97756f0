#include "yamux/spin.h"

#include <sched.h>

namespace yamux {

bool SpinningPays() {
  // Read once: the affinity of a running process rarely changes, and the call is not free.
  static const bool pays = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    return CPU_COUNT(&set) > 2;
  }();
  return pays;
}

}  // namespace yamux
