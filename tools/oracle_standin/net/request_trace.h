// What the listener's trace shows a test: everything a client sends, decoded, in the order
// the listener reads it: the connect packets, the network services request, markers, and the
// two-task messages with what their calls carry. Plain values; the trace callback is called
// on the listener's threads and must be thread-safe.
#ifndef TOOLS_ORACLE_STANDIN_NET_REQUEST_TRACE_H_
#define TOOLS_ORACLE_STANDIN_NET_REQUEST_TRACE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "oranet/ano.h"
#include "oranet/packet.h"
#include "oranet/ttc_call.h"
#include "oranet/ttc_setup.h"

namespace oracle_standin::net {

struct TracedRequest {
  enum class Kind {
    kConnect,          // a connect packet (`connect`, its connect data inline)
    kNetworkServices,  // the network services request (`services`)
    kMarker,           // a marker packet (`marker`)
    kMessage,          // a two-task request: its piggybacks and main message
  };
  Kind kind = Kind::kMessage;
  uint32_t connection = 0;  // numbers the listener's connections from 1, in accept order

  std::optional<oranet::ConnectPacket> connect;
  std::optional<oranet::NaMessage> services;
  std::optional<oranet::MarkerPacket> marker;

  uint8_t message_type = 0;
  uint8_t function = 0;  // of a function message; 0 otherwise
  std::vector<uint32_t> closed_cursors;
  std::optional<oranet::ttc::ProtocolRequest> protocol;
  std::optional<oranet::ttc::DataTypesRequest> data_types;
  std::optional<oranet::ttc::FastAuthRequest> fast_auth;  // its login also in `auth`
  std::optional<oranet::ttc::ExecuteRequest> execute;
  std::optional<oranet::ttc::ReexecuteRequest> reexecute;
  std::optional<oranet::ttc::FetchRequest> fetch;
  std::optional<oranet::ttc::AuthRequest> auth;
};

// Called with everything a client sends before it is answered (tests only).
using RequestTrace = std::function<void(const TracedRequest&)>;

}  // namespace oracle_standin::net

#endif  // TOOLS_ORACLE_STANDIN_NET_REQUEST_TRACE_H_
