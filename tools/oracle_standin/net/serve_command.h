// "oracle-standin-ctl serve": runs the stand-in's Oracle Net listener in the foreground until
// SIGINT or SIGTERM, on the database of ORACLE_STANDIN_STATE (or an in-memory one with the
// administrator from the environment). Prints "listening on 127.0.0.1:PORT" (and a second
// line ending in "(tcps)" for the TLS port) once it accepts connections. Call from the main
// thread before any other thread starts.
#ifndef TOOLS_ORACLE_STANDIN_NET_SERVE_COMMAND_H_
#define TOOLS_ORACLE_STANDIN_NET_SERVE_COMMAND_H_

#include <string>
#include <vector>

namespace oracle_standin::net {

// `args` are the command's own arguments: --port N [--tcps-port M --cert FILE --key FILE].
// Returns the process's exit status.
int ServeCommand(const std::vector<std::string>& args);

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_SERVE_COMMAND_H_
