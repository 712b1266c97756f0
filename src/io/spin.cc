#include "io/spin.h"

#include <sched.h>

#include <atomic>

namespace io {
namespace {

// Processors this process may run on, read once: the affinity of a running process rarely
// changes, and the call is not free.
int Processors() {
  static const int kCount = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return CPU_COUNT(&set);
  }();
  return kCount;
}

// Threads spinning right now, across all sessions of the process.
std::atomic<int> spinning{0};

}  // namespace

bool SpinningPays() { return Processors() > 2; }

SpinSlot::SpinSlot() : held_(false) {
  if (!SpinningPays()) return;
  // One processor always stays free of spinners, for the threads they wait for.
  if (spinning.fetch_add(1, std::memory_order_relaxed) < Processors() - 1) {
    held_ = true;
    return;
  }
  spinning.fetch_sub(1, std::memory_order_relaxed);
}

SpinSlot::~SpinSlot() {
  if (held_) spinning.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace io
