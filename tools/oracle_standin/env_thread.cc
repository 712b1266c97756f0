#include "tools/oracle_standin/env_thread.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace oracle_standin {

void StartEnvironmentThreadIfAsked() {
  const char* on = std::getenv("ORACLE_STANDIN_ENV_THREAD");
  if (on == nullptr || std::strcmp(on, "1") != 0) return;
  static std::once_flag started;
  std::call_once(started, [] {
    try {
      // It only waits: what matters is which signals it leaves unblocked.
      std::thread([] {
        for (;;) ::pause();
      }).detach();
    } catch (const std::system_error&) {
      // Without the helper the environment works all the same.
    }
  });
}

}  // namespace oracle_standin
