// What OCIServerAttach makes of a connect string: the service it asks for. The string is read
// by the tree's one connect-part parser (src/oranet): Easy Connect, full descriptors and net
// service names, which are looked up in tnsnames.ora under TNS_ADMIN when that file exists
// (without one, a name stands for the service of that name). Nothing goes over a network.
// Pure apart from reading tnsnames.ora.
#ifndef TOOLS_ORACLE_STANDIN_CONNECT_STRING_H_
#define TOOLS_ORACLE_STANDIN_CONNECT_STRING_H_

#include <string>
#include <string_view>

#include "tools/oracle_standin/ora_error.h"

namespace oracle_standin {

struct ConnectTarget {
  std::string service;  // service name, SID or alias; empty for the default database
  bool alias = false;   // the string was a net service name that no tnsnames.ora resolved
};

// The target of `text`, or ORA-12154 when the string cannot be read or its name resolved.
MaybeError ParseConnectString(std::string_view text, ConnectTarget* out);

}  // namespace oracle_standin

#endif  // TOOLS_ORACLE_STANDIN_CONNECT_STRING_H_
