/*
 * Answers a client's connect packets on one channel until the connection is accepted or over.
 * RunConnectPhase checks in a fixed order: resend, descriptor, redirect, service, then protocol
 * version, so a client that fails several checks hears only of the first. After writing an accept
 * it hands over to Negotiate, and only when that succeeds does the caller get an Accepted.
 * Refusals and redirects come back as errors just as broken reads do, because in each case the
 * connection is finished.
 */
#include "tools/oracle_standin/net/connect_phase.h"

#include <algorithm>
#include <cstdio>

#include "oranet/ano.h"
#include "oranet/connect_descriptor.h"
#include "oranet/packet.h"

namespace oracle_standin::net {
namespace {

// A client has this long to send each packet of the connection phase.
constexpr int kConnectPhaseTimeoutMs = 30000;

base::Error Ended(const std::string& why) { return base::Error::New(why); }

void Log(const std::string& what) {
  std::fprintf(stderr, "oracle-standin: net: %s\n", what.c_str());
}

// The connect packet and its connect data, which may follow in a data packet.
base::Result<oranet::ConnectPacket> ReadConnect(PacketChannel& channel) {
  auto packet = channel.Read(kConnectPhaseTimeoutMs);
  if (!packet.ok()) return packet.error();
  auto connect = oranet::DecodeConnect(*packet);
  if (!connect.ok()) return connect.error();
  // A second read happens only when a length was announced and nothing came inline; otherwise it
  // would wait for a packet the client has no reason to send.
  if (connect->data_length > 0 && connect->connect_data.empty()) {
    auto more = channel.Read(kConnectPhaseTimeoutMs);
    if (!more.ok()) return more.error();
    auto data = oranet::DecodeData(*more);
    if (!data.ok()) return data.error();
    // The announced data must arrive whole in one data packet: 300 bytes announced and 280
    // received end the connection.
    if (data->payload.size() != connect->data_length) {
      return Ended("connect data of " + std::to_string(data->payload.size()) +
                   " bytes announced as " + std::to_string(connect->data_length));
    }
    connect->connect_data.assign(data->payload);
  }
  return connect;
}

// Returns an error even when the refusal was sent, which lets callers take error() from it
// directly. The write result is dropped because the connection ends either way.
base::Status Refuse(PacketChannel& channel, int code, const ServerProfile& profile) {
  oranet::RefusePacket refuse;
  refuse.data = oranet::RefuseData(code, profile.version_number);
  (void)channel.Write(oranet::EncodeRefuse(refuse));
  return Ended("refused with ORA-" + std::to_string(code));
}

// The network services negotiation: a client that offers no encryption or integrity driver
// is answered as such, or told that encryption is required.
base::Status Negotiate(PacketChannel& channel, const ServerProfile& profile, bool required,
                       const RequestTrace& trace) {
  auto packet = channel.Read(kConnectPhaseTimeoutMs);
  if (!packet.ok()) return packet.error();
  auto data = oranet::DecodeData(*packet);
  if (!data.ok()) return data.error();
  auto request = oranet::DecodeNa(data->payload);
  if (!request.ok()) return request.error();
  // Traced before the checks below, so a request that is then rejected is still seen.
  if (trace) {
    TracedRequest t;
    t.kind = TracedRequest::Kind::kNetworkServices;
    t.services = *request;
    trace(t);
  }
  bool supervisor = false;
  for (const auto& s : request->services) {
    if (s.service == oranet::kNaSupervisor) supervisor = true;
    if (s.error != 0) return Ended("network services request carries an error");
  }
  if (!supervisor) return Ended("network services request without its supervisor service");
  const std::string reply =
      oranet::EncodeNa(oranet::ServerNaResponse(profile.version_number, required));
  if (auto st = channel.Write(oranet::EncodeData(0, reply, channel.large_sdu())); !st.ok()) {
    return st;
  }
  // The reply goes out first, so the client learns of the requirement before the connection ends.
  // With `required` set this point is an error whatever services the request listed.
  if (required) return Ended("the client declined the encryption this listener requires");
  return base::OkStatus();
}

}  // namespace

base::Result<Accepted> RunConnectPhase(PacketChannel& channel, Database& db,
                                       const ServerProfile& profile,
                                       const Database::NetSettings& settings,
                                       const ListenAddress& self, const RequestTrace& trace) {
  // Limits the resend to one per connection; the setting stays on, so without this flag the loop
  // would ask forever.
  bool resent = false;
  while (true) {
    auto connect = ReadConnect(channel);
    if (!connect.ok()) return connect.error();
    if (trace) {
      TracedRequest t;
      t.kind = TracedRequest::Kind::kConnect;
      t.connect = *connect;
      trace(t);
    }
    if (settings.resend && !resent) {
      resent = true;
      Log("asked for the connect packet again");
      if (auto st = channel.Write(oranet::EncodeResend()); !st.ok()) return st.error();
      continue;
    }
    auto descriptor = oranet::ParseDescriptor(connect->connect_data);
    if (!descriptor.ok()) return Refuse(channel, 12154, profile).error();
    // The redirect names this same listener, so a client that comes back marked as redirected must
    // pass, or it would be sent round endlessly.
    if (settings.redirect && !(connect->header_flags & oranet::kFlagRedirected)) {
      oranet::RedirectPacket redirect;
      oranet::NetAddress to;
      to.protocol = self.tls ? "TCPS" : "TCP";
      to.host = self.host;
      to.port = self.port;
      redirect.address = to.ToString();
      redirect.connect_data = connect->connect_data;
      Log("redirected a connect to " + redirect.address);
      (void)channel.Write(oranet::EncodeRedirect(redirect));
      return Ended("redirected");
    }
    // The service name wins when the descriptor has both; the SID counts only when the name is
    // empty.
    const bool by_sid = descriptor->service_name.empty() && !descriptor->sid.empty();
    const std::string service = by_sid ? descriptor->sid : descriptor->service_name;
    if (auto e = db.Attach(service, false)) {
      // An unknown service is ORA-12514, but a client that asked by SID gets the SID form,
      // ORA-12505. Other codes pass unchanged.
      return Refuse(channel, by_sid && e->code == 12514 ? 12505 : e->code, profile).error();
    }
    if (connect->version < oranet::kVersionLargeSdu) {
      return Refuse(channel, 12520, profile).error();
    }
    oranet::AcceptPacket accept;
    // The lower of the two versions wins. The client's version has passed the check above, but the
    // profile's may still be lower, so the code below tests accept.version again.
    accept.version = std::min(connect->version, profile.tns_version);
    accept.sdu = std::clamp(connect->sdu, oranet::kMinSdu, oranet::kMaxSdu);
    // Keeps the TDU from falling below the SDU: if 8192 is within the SDU limits, a client asking
    // for SDU 8192 and TDU 4096 gets 8192 for both.
    accept.tdu = std::max(accept.sdu, std::min(connect->tdu, oranet::kMaxSdu));
    accept.na_flags0 = oranet::kNaWanted;
    accept.na_flags1 = settings.encryption_required ? oranet::kNaRequired : oranet::kNaWanted;
    Accepted out;
    // Needs both the negotiated version and the profile. The result records what the accept
    // announced, so that later code can keep to it.
    if (accept.version >= oranet::kVersionEndOfRequest && profile.end_of_request) {
      accept.flags2 |= oranet::kAcceptEndOfRequest;
      out.end_of_request = true;
    }
    if (profile.fast_auth) {
      accept.flags2 |= oranet::kAcceptFastAuth;
      out.fast_auth = true;
    }
    if (auto st = channel.Write(oranet::EncodeAccept(accept)); !st.ok()) return st.error();
    // Must come after the accept is written and before Negotiate, which encodes its reply
    // according to channel.large_sdu().
    channel.Negotiated(accept.version >= oranet::kVersionLargeSdu, accept.sdu);
    if (auto st = Negotiate(channel, profile, settings.encryption_required, trace); !st.ok()) {
      return st.error();
    }
    out.version = accept.version;
    out.sdu = accept.sdu;
    out.service = service;
    return out;
  }
}

}  // namespace oracle_standin::net
