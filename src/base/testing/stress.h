// How many rounds a stress test runs. Sanitizer builds run the same cases with smaller counts:
// PLUGIN_TEST_STRESS_PERCENT (1 to 100, default 100) scales every count, never below one.
#ifndef BASE_TESTING_STRESS_H_
#define BASE_TESTING_STRESS_H_

#include <cstdlib>

namespace base::testing {

// `count` scaled by PLUGIN_TEST_STRESS_PERCENT.
inline int StressCount(int count) {
  const char* text = std::getenv("PLUGIN_TEST_STRESS_PERCENT");
  const int percent = text == nullptr ? 100 : std::atoi(text);
  if (percent <= 0 || percent >= 100) return count;
  const long scaled = static_cast<long>(count) * percent / 100;
  return scaled < 1 ? 1 : static_cast<int>(scaled);
}

}  // namespace base::testing

#endif  // BASE_TESTING_STRESS_H_
