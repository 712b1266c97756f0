// Loads the stand-in through the timing client library for benchmarks that take the client
// library's time out of their own: registers the "oci8" driver, points it at the timing
// library, and gives the library's counters. Call once, before any engine is made.
#ifndef BENCH_TIMED_STANDIN_H_
#define BENCH_TIMED_STANDIN_H_

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "oci/client_library.h"
#include "oci/driver.h"

namespace bench {

// Reads time spent inside client calls (ns) and the number of calls.
using ClientTimeFn = void (*)(uint64_t* ns, uint64_t* calls);

struct TimedStandin {
  ClientTimeFn client_time = nullptr;  // every thread's calls together
  int (*reset)(const char* state_json) = nullptr;
};

// Loads the stand-in behind the timing library; false (with the reason on stderr) on failure.
inline bool LoadTimedStandin(const char* timing_client, const char* standin, TimedStandin* out) {
  setenv("ORACLE_STANDIN_ENABLE", "1", 1);
  setenv(oci::kClientLibraryEnv, timing_client, 1);
  setenv("ENGINE_BENCH_REAL_CLIENT", standin, 1);
  unsetenv("ORACLE_STANDIN_STATE");
  if (!oci::RegisterDriver().ok()) return false;
  auto client = oci::Client();
  if (!client.ok()) {
    std::fprintf(stderr, "client library: %s\n", client.error().text().c_str());
    return false;
  }
  void* timing = dlopen(timing_client, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* real = dlopen(standin, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (timing == nullptr || real == nullptr) return false;
  out->client_time = reinterpret_cast<ClientTimeFn>(dlsym(timing, "engine_bench_client_time"));
  out->reset = reinterpret_cast<int (*)(const char*)>(dlsym(real, "standin_reset"));
  return out->client_time && out->reset;
}

}  // namespace bench

#endif  // BENCH_TIMED_STANDIN_H_
