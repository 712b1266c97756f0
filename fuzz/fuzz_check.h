// FUZZ_CHECK: how a fuzz target states an invariant. A failed one names itself on standard
// error and aborts, which the fuzzer reports as a crash and keeps the input for.
#ifndef FUZZ_FUZZ_CHECK_H_
#define FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

// As FUZZ_CHECK, and shows `context` (a std::string) too when the invariant fails.
#define FUZZ_CHECK_SHOWING(condition, context)                                              \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n  with: %s\n", __FILE__, __LINE__, \
                   #condition, (context).c_str());                                          \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

#endif  // FUZZ_FUZZ_CHECK_H_
