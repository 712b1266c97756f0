/*
 * Keeps the process-wide limits as three atomic millisecond counts that start from the defaults in
 * Limits. Readers get a fresh copy built from separate loads, so each value is whole, but a read
 * during a set can mix old and new ones.
 */
#include "ocinet/limits.h"

#include <atomic>

namespace ocinet {
namespace {

std::atomic<int64_t> connect_ms{Limits{}.connect.count()};
std::atomic<int64_t> round_trip_ms{Limits{}.round_trip.count()};
std::atomic<int64_t> break_answer_ms{Limits{}.break_answer.count()};

}  // namespace

Limits CurrentLimits() {
  Limits l;
  l.connect = std::chrono::milliseconds(connect_ms.load(std::memory_order_relaxed));
  l.round_trip = std::chrono::milliseconds(round_trip_ms.load(std::memory_order_relaxed));
  l.break_answer = std::chrono::milliseconds(break_answer_ms.load(std::memory_order_relaxed));
  return l;
}

void SetLimitsForTesting(const Limits& limits) {
  connect_ms.store(limits.connect.count(), std::memory_order_relaxed);
  round_trip_ms.store(limits.round_trip.count(), std::memory_order_relaxed);
  break_answer_ms.store(limits.break_answer.count(), std::memory_order_relaxed);
}

}  // namespace ocinet
