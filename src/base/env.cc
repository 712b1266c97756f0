/*
 * Copies an environment variable into an owned string; unset and empty variables read alike.
 */
#include "base/env.h"

#include <cstdlib>

namespace base {

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace base
