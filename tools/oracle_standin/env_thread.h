// A switch of the stand-in for the plugin's tests: with ORACLE_STANDIN_ENV_THREAD=1, creating
// the first environment starts a helper thread that lives until the process ends, as the real
// client library's threaded environments do. A thread started that way inherits the signal
// mask of the thread that loaded the library, which is what the switch lets a test see.
// Thread-safe.
#ifndef TOOLS_ORACLE_STANDIN_ENV_THREAD_H_
#define TOOLS_ORACLE_STANDIN_ENV_THREAD_H_

namespace oracle_standin {

// Starts the helper thread once per process when the switch is on.
void StartEnvironmentThreadIfAsked();

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_ENV_THREAD_H_
