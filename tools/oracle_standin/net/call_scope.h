// Brackets one call of a network session on its connection: while it lasts, a break
// interrupts the connection's sleeps (a break that came before it waits in the connection and
// ends its first round trip). Used on the session's thread.
#ifndef TOOLS_ORACLE_STANDIN_NET_CALL_SCOPE_H_
#define TOOLS_ORACLE_STANDIN_NET_CALL_SCOPE_H_

#include "tools/oracle_standin/connection.h"

namespace oracle_standin::net {

class CallScope {
 public:
  explicit CallScope(Connection& conn) : conn_(conn) { conn_.StartCall(0); }
  ~CallScope() { conn_.EndCall(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Connection& conn_;
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_CALL_SCOPE_H_
