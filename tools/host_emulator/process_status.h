// What /proc shows of a running process, such as a launched plugin: a field of its status and
// how many of its threads carry a given name. Each call reads /proc afresh; safe from any
// thread.
#ifndef TOOLS_HOST_EMULATOR_PROCESS_STATUS_H_
#define TOOLS_HOST_EMULATOR_PROCESS_STATUS_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace host_emulator {

// The field `field` of /proc/PID/status as a number (sizes in KiB); -1 when it is not there.
long ProcStatus(pid_t pid, const std::string& field);

// How many threads of process `pid` are named `name` now.
int ThreadsNamed(pid_t pid, std::string_view name);

}  // namespace host_emulator

#endif  // TOOLS_HOST_EMULATOR_PROCESS_STATUS_H_
