// The connection phase of Oracle Net as a listener runs it: a connect packet (its connect data
// inline or in the data packet that follows), then a resend, a redirect, a refusal naming the
// listener's error, or an accept with the negotiated version and SDU; after an accept, the
// network services negotiation. The state's faults choose resends, redirects and required
// encryption. Runs on the session's thread.
#ifndef TOOLS_ORACLE_STANDIN_NET_CONNECT_PHASE_H_
#define TOOLS_ORACLE_STANDIN_NET_CONNECT_PHASE_H_

#include <cstdint>
#include <string>

#include "base/result.h"
#include "tools/oracle_standin/database.h"
#include "tools/oracle_standin/net/packet_channel.h"
#include "tools/oracle_standin/net/request_trace.h"
#include "tools/oracle_standin/net/server_profile.h"

namespace oracle_standin::net {

// Where the listener that took the connection can be reached, for redirects.
struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;
  bool tls = false;
};

struct Accepted {
  uint16_t version = 0;
  uint32_t sdu = 0;
  bool end_of_request = false;  // announced in the accept
  bool fast_auth = false;
  std::string service;  // the service (or SID) the client asked for
};

// Runs the phase; an error means the connection is over (refused, redirected, or broken).
// `trace` (may be null) sees each connect packet and the network services request.
base::Result<Accepted> RunConnectPhase(PacketChannel& channel, Database& db,
                                       const ServerProfile& profile,
                                       const Database::NetSettings& settings,
                                       const ListenAddress& self, const RequestTrace& trace);

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_CONNECT_PHASE_H_
