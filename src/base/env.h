// Reading the launch environment. Safe from any thread that does not change the environment.
#ifndef BASE_ENV_H_
#define BASE_ENV_H_

#include <string>

namespace base {

// The value of environment variable `name`, or "" when it is unset.
std::string GetEnv(const char* name);

}  // namespace base

#endif  // BASE_ENV_H_
