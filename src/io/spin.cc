#include "io/spin.h"

#include <atomic>

#include "io/processors.h"

namespace io {
namespace {

// Threads spinning right now, across all sessions of the process.
std::atomic<int> spinning{0};

}  // namespace

bool SpinningPays() { return UsableProcessors() > 2; }

SpinSlot::SpinSlot() : held_(false) {
  if (!SpinningPays()) return;
  // One processor always stays free of spinners, for the threads they wait for.
  if (spinning.fetch_add(1, std::memory_order_relaxed) < UsableProcessors() - 1) {
    held_ = true;
    return;
  }
  spinning.fetch_sub(1, std::memory_order_relaxed);
}

SpinSlot::~SpinSlot() {
  if (held_) spinning.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace io
