// The number of threads the calling process has now, for tests that check that work does not
// start threads of its own. Reads /proc; safe from any thread.
#ifndef BASE_TESTING_THREADS_H_
#define BASE_TESTING_THREADS_H_

#include <filesystem>

namespace base::testing {

inline int ThreadCount() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

}  // namespace base::testing

#endif  // BASE_TESTING_THREADS_H_
