// The number of processors this process may run on: its affinity mask, so that a benchmark run
// under taskset holds itself to the target of the cores it really has.
#ifndef BENCH_USABLE_CORES_H_
#define BENCH_USABLE_CORES_H_

#include <sched.h>

#include <algorithm>
#include <thread>

namespace bench {

inline unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace bench

#endif  // BENCH_USABLE_CORES_H_
