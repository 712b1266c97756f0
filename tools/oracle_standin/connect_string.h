// Reads the connect strings OCIServerAttach accepts: Easy Connect ([//]host[:port][/service
// [:server][/instance]], with an optional protocol and ?parameters), full descriptors
// "(DESCRIPTION=...)" and net service names (TNS aliases). Nothing is resolved over a network:
// the result only names the service the string asks for. Pure function.
#ifndef TOOLS_ORACLE_STANDIN_CONNECT_STRING_H_
#define TOOLS_ORACLE_STANDIN_CONNECT_STRING_H_

#include <string>
#include <string_view>

#include "tools/oracle_standin/ora_error.h"

namespace oracle_standin {

struct ConnectTarget {
  std::string service;  // service name, SID or alias; empty for the default database
  bool alias = false;   // the string was a net service name
};

// The target of `text`, or ORA-12154 when the string cannot be read.
MaybeError ParseConnectString(std::string_view text, ConnectTarget* out);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_CONNECT_STRING_H_
