// Brackets one call of a network session on its connection: while it lasts, a break marker
// interrupts the connection's sleeps, and one that arrived before the call started does so
// at once. Used on the session's thread.
#ifndef TOOLS_ORACLE_STANDIN_NET_CALL_SCOPE_H_
#define TOOLS_ORACLE_STANDIN_NET_CALL_SCOPE_H_

#include <functional>

#include "tools/oracle_standin/connection.h"

namespace oracle_standin::net {

class CallScope {
 public:
  // `break_queued` says whether a break marker already waits in the client's packets.
  CallScope(Connection& conn, const std::function<bool()>& break_queued) : conn_(conn) {
    conn_.StartCall(0);
    // After StartCall: a marker queued from here on wakes the call through Break itself.
    if (break_queued()) conn_.Break();
  }
  ~CallScope() { conn_.EndCall(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  Connection& conn_;
};

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_CALL_SCOPE_H_
