/*
 * Carries out both sides of the knock handshake that ties the next multiplexed stream to a service
 * id. Neither function reads from the streamer: incoming messages reach them through a BrokerEntry
 * that the broker's receive loop fills, while their own go out through Send. ListenForKnocks
 * repeats until its entry is done or something fails; Knock is a single exchange.
 */
#include "rpc/grpc_broker_mux.h"

#include "base/format.h"

namespace rpc {
namespace {

// How often knock listening looks at the entry's done notification while no knock waits.
constexpr std::chrono::milliseconds kDonePollInterval{20};

// The knock flag is true in both directions and ack tells them apart: (7, false, "") asks, (7,
// true, "") accepts, and (7, true, "no room") refuses.
plugin::ConnInfo KnockMessage(uint32_t id, bool ack, const std::string& error) {
  plugin::ConnInfo info;
  info.set_service_id(id);
  info.mutable_knock()->set_knock(true);
  info.mutable_knock()->set_ack(ack);
  info.mutable_knock()->set_error(error);
  return info;
}

// The knock record of `info` in the log form: "<nil>" when absent, else
// "&{Knock:true Ack:false Error:...}".
std::string KnockText(const plugin::ConnInfo& info) {
  if (!info.has_knock()) return "<nil>";
  return base::Format("&{Knock:%v Ack:%v Error:%s}", info.knock().knock(), info.knock().ack(),
                      info.knock().error());
}

}  // namespace

base::Status ListenForKnocks(Streamer& streamer, mux::GRPCMuxer& muxer, BrokerEntry& entry,
                             uint32_t id) {
  for (;;) {
    std::optional<plugin::ConnInfo> msg;
    while (!msg) {
      // Looked at before each wait of at most 20 ms, so listening ends soon after done even if no
      // knock comes.
      if (entry.done->HasBeenNotified()) return base::OkStatus();
      msg = entry.Take(kDonePollInterval);
    }
    if (msg->service_id() != id) {
      return base::Errorf("knock received with wrong service ID; expected %d but got %d", id,
                          msg->service_id());
    }
    if (!msg->has_knock() || !msg->knock().knock() || msg->knock().ack()) {
      return base::Errorf("knock received for service ID %d with incorrect values; knock=%s", id,
                          KnockText(*msg));
    }
    // Routing is set up before the acknowledgement goes out, since the host may open its stream as
    // soon as it reads it. A refusal travels in the error field and listening goes on.
    base::Status accepted = muxer.AcceptKnock(id);
    base::Status sent =
        streamer.Send(KnockMessage(id, true, accepted.ok() ? "" : accepted.error().text()));
    if (!sent.ok()) {
      return base::Errorf("error sending back knock acknowledgement: %w", sent.error());
    }
  }
}

base::Status Knock(Streamer& streamer, BrokerEntry& entry, uint32_t id,
                   std::chrono::milliseconds timeout) {
  RETURN_IF_ERROR(streamer.Send(KnockMessage(id, false, "")));
  std::optional<plugin::ConnInfo> answer = entry.Take(timeout);
  if (!answer) {
    return base::Errorf("timeout waiting for multiplexing knock handshake on id %d", id);
  }
  // Taken: the entry's clean-up need not wait out its time-out.
  entry.done->Notify();
  if (answer->service_id() != id) {
    return base::Errorf("handshake failed for multiplexing on id %d; got response for %d", id,
                        answer->service_id());
  }
  if (!answer->has_knock() || !answer->knock().knock() || !answer->knock().ack()) {
    return base::Errorf(
        "handshake failed for multiplexing on id %d; expected knock and ack, but got %s", id,
        KnockText(*answer));
  }
  // An acknowledgement with an error text is a well-formed refusal by the other side.
  if (!answer->knock().error().empty()) {
    return base::Errorf("failed to knock for id %d: %s", id, answer->knock().error());
  }
  return base::OkStatus();
}

}  // namespace rpc
