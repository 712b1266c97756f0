// The broker's multiplexed paths: answering the host's knocks for an id the plugin accepts,
// and knocking before the plugin opens a stream of its own. With multiplexing no sockets are
// announced; a knock and its acknowledgement on the broker stream tell the other side which
// id the next stream belongs to. Thread-safe as far as the streamer and muxer are.
#ifndef RPC_GRPC_BROKER_MUX_H_
#define RPC_GRPC_BROKER_MUX_H_

#include <chrono>
#include <cstdint>

#include "base/result.h"
#include "internal/plugin/grpc_broker.pb.h"
#include "mux/grpc_muxer.h"
#include "rpc/grpc_broker.h"
#include "rpc/grpc_broker_server.h"

namespace rpc {

// Answers each knock that reaches `entry` (the accepting entry of `id`) by routing the next
// stream to `id` and acknowledging, until `entry` is done (success). Fails on a knock for
// another id, a malformed knock, or an acknowledgement that cannot be sent.
base::Status ListenForKnocks(Streamer& streamer, mux::GRPCMuxer& muxer, BrokerEntry& entry,
                             uint32_t id);

// Sends a knock for `id` and checks the answer that reaches `entry` (the dialling entry of
// `id`) within `timeout`.
base::Status Knock(Streamer& streamer, BrokerEntry& entry, uint32_t id,
                   std::chrono::milliseconds timeout);

}  // namespace rpc

#endif  // RPC_GRPC_BROKER_MUX_H_
