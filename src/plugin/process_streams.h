// Process-wide pieces of the serve routine: the interrupt task, the diversion of the program's
// own standard streams, and routing of the gRPC and protobuf libraries' log output into the
// structured logger. Each is installed once, from the serving thread.
#ifndef PLUGIN_PROCESS_STREAMS_H_
#define PLUGIN_PROCESS_STREAMS_H_

#include <memory>

#include "logging/logger.h"

namespace plugin {

// Blocks SIGINT in the calling thread (and so in every thread it starts afterwards), so the
// interrupt task can take it with sigwait, and ignores SIGPIPE: a peer that goes away is
// ordinary input, never the end of the process.
void PrepareProcessSignals();

// Starts the task that takes each interrupt, counts it and logs it at trace level.
void StartInterruptTask(std::shared_ptr<logging::Logger> logger);

// Makes the C streams stdout/stderr and the iostreams (cout, cerr, clog and their wide forms)
// write into `stdout_fd` and `stderr_fd`, which they then own. Descriptors 1 and 2 stay.
void DivertStandardStreams(int stdout_fd, int stderr_fd);
// True once DivertStandardStreams has run.
bool StandardStreamsDiverted();

// Sends gRPC's and protobuf's own log lines to `logger` (modules "grpc" and "protobuf").
void RouteLibraryLogs(std::shared_ptr<logging::Logger> logger);

}  // namespace plugin

#endif  // PLUGIN_PROCESS_STREAMS_H_
