/*
 * Opens a client connection and then moves packets over it. Dial walks the descriptor's addresses,
 * opens a transport, starts TLS where the address calls for it and hands over to Connect, which
 * runs the connect exchange and, after an accept, the services negotiation unless the accept rules
 * it out. Connect also settles the SDU and the framing, so payloads may be sent only on a channel
 * that Dial has returned. Reading goes through ReadPacket, whose framer keeps bytes from one call
 * to the next.
 */
#include "ocinet/net_channel.h"

#include <algorithm>
#include <cstdlib>

#include "base/format.h"
#include "base/random.h"
#include "ocinet/net_errors.h"
#include "ocinet/unsupported.h"
#include "oranet/ano.h"
#include "oranet/nv_pair.h"

namespace ocinet {
namespace {

// A listener that keeps asking for the connect packet again, or keeps redirecting, is
// broken; Oracle's clients give up after a few rounds as well.
constexpr int kMaxResends = 4;
constexpr int kMaxRedirects = 8;
// The network services version a client without drivers announces.
constexpr uint32_t kNaVersion = 0x17000000;

// The number comes from ERR inside DESCRIPTION: (DESCRIPTION=(ERR=12514)) gives the text for
// 12514. If the data does not parse or ERR yields no positive number, 12564 stands.
base::Error Refused(const oranet::RefusePacket& refuse) {
  int code = 12564;
  if (auto nv = oranet::ParseNvPair(refuse.data); nv.ok()) {
    const std::string err = nv->ValueAt({"DESCRIPTION", "ERR"});
    if (int n = std::atoi(err.c_str()); n > 0) code = n;
  }
  return base::Error::New(NetErrorText(code));
}

// Where a redirect sends us: its address, and the connect data to send there.
base::Result<oranet::NetAddress> RedirectAddress(const oranet::RedirectPacket& r) {
  auto d = oranet::ParseDescriptor(r.address);
  if (!d.ok()) return base::Error::Wrap("a redirect to an address that does not parse", d.error());
  auto all = d->Addresses();
  if (all.empty()) return base::Error::New("a redirect without an address");
  return all.front();
}

}  // namespace

base::Result<std::unique_ptr<NetChannel>> NetChannel::Dial(
    const oranet::ConnectDescriptor& descriptor, const DialOptions& options,
    const WaitBound& bound) {
  std::vector<oranet::NvPair> cid = {oranet::NvPair::List(
      "CID",
      {oranet::NvPair::Atom("PROGRAM", options.program), oranet::NvPair::Atom("HOST", "localhost"),
       oranet::NvPair::Atom("USER", options.os_user.empty() ? "plugin" : options.os_user)})};
  const std::string connect_data = descriptor.TextWithConnectData(cid);
  const auto addresses = descriptor.Addresses();
  if (addresses.empty()) return base::Error::New(NetErrorText(12154) + " (no address)");
  base::Error last = base::Error::New("no address");
  for (const oranet::NetAddress& first : addresses) {
    oranet::NetAddress at = first;
    std::string data = connect_data;
    bool redirected = false;
    for (int hop = 0;; ++hop) {
      if (at.protocol != "TCP" && at.protocol != "TCPS") {
        return NeedsClientLibrary("the network protocol " + at.protocol);
      }
      auto transport = Transport::Dial(at.host, at.port, bound);
      if (!transport.ok()) {
        // These two come from the caller's bound rather than from this address, so they end the
        // dial instead of moving on to the next address.
        if (transport.error().Is(ErrWoken()) || transport.error().Is(ErrTimedOut())) {
          return transport.error();
        }
        last = base::Error::Wrap(NetErrorText(12541) + ": " + transport.error().text(),
                                 transport.error());
        break;  // the next address
      }
      // Each hop gets a channel of its own; one that was answered with a redirect is destroyed at
      // the end of its iteration, before the new address is dialled.
      std::unique_ptr<NetChannel> channel(new NetChannel(std::move(*transport), at));
      if (at.tls()) {
        std::shared_ptr<const TlsClient> tls = options.tls;
        if (!tls) {
          ASSIGN_OR_RETURN(tls, TlsClient::Default());
        }
        RETURN_IF_ERROR(channel->transport_->StartTls(*tls, at.host, bound));
      }
      oranet::RedirectPacket redirect;
      redirect.address.clear();
      RETURN_IF_ERROR(channel->Connect(data, redirected, options, bound, &redirect));
      if (redirect.address.empty()) return channel;
      // hop counts from 0, so eight redirects are followed and the ninth is an error.
      if (hop >= kMaxRedirects) return base::Error::New("oci8: too many redirects by the listener");
      ASSIGN_OR_RETURN(at, RedirectAddress(redirect));
      // A redirect without connect data leaves the data of the previous hop in use.
      if (!redirect.connect_data.empty()) data = redirect.connect_data;
      redirected = true;
    }
  }
  return last;
}

base::Status NetChannel::Connect(const std::string& connect_data, bool redirected,
                                 const DialOptions& options, const WaitBound& bound,
                                 oranet::RedirectPacket* redirect) {
  // A resend makes the loop send the whole request again. As resends counts from 0, the request
  // goes out at most five times.
  for (int resends = 0;; ++resends) {
    oranet::ConnectPacket c;
    c.sdu = options.sdu;
    c.tdu = std::max<uint32_t>(options.sdu, 65535);
    c.connect_data = connect_data;
    if (redirected) c.header_flags |= oranet::kFlagRedirected;
    std::string bytes = oranet::EncodeConnect(c);
    // Connect data too long for the connect packet follows in a data packet of its own. Nothing
    // has been negotiated yet, so the large length form is off.
    if (connect_data.size() > oranet::kMaxInlineConnectData) {
      bytes += oranet::EncodeData(0, connect_data, false);
    }
    RETURN_IF_ERROR(transport_->Write(bytes, bound));
    ASSIGN_OR_RETURN(std::string packet, ReadPacket(bound));
    switch (TypeOf(packet)) {
      case oranet::PacketType::kResend:
        if (resends >= kMaxResends) {
          return base::Error::New("oci8: the listener keeps asking for the connect packet");
        }
        continue;
      case oranet::PacketType::kRefuse: {
        ASSIGN_OR_RETURN(oranet::RefusePacket refuse, oranet::DecodeRefuse(packet));
        return Refused(refuse);
      }
      case oranet::PacketType::kRedirect: {
        ASSIGN_OR_RETURN(*redirect, oranet::DecodeRedirect(packet));
        // Dial takes an empty address after a successful Connect to mean that the listener
        // accepted, so an empty one must not leave here as a success.
        if (redirect->address.empty())
          return base::Error::New("oci8: a redirect without an address");
        return base::OkStatus();
      }
      case oranet::PacketType::kAccept:
        break;
      default:
        return base::Error::New(
            base::Format("oci8: the listener answered the connect with packet type %d",
                         static_cast<int>(TypeOf(packet))));
    }
    ASSIGN_OR_RETURN(accept_, oranet::DecodeAccept(packet));
    // Older servers are turned away before the framer is set up, which is why large lengths can be
    // switched on unconditionally below.
    if (accept_.version < oranet::kVersionLargeSdu) {
      return NeedsClientLibrary(
          base::Format("a server of Oracle Net version %d (before 12.1)", accept_.version));
    }
    // The lower bound matters to SendPayload: with an SDU of 0 its unsigned subtraction would wrap
    // round to a huge room.
    accept_.sdu = std::clamp(accept_.sdu, oranet::kMinSdu, oranet::kMaxSdu);
    framer_.Negotiated(
        true, std::clamp(std::max(accept_.sdu, accept_.tdu), oranet::kMinSdu, oranet::kMaxSdu));
    if (accept_.na_flags0 & oranet::kNaNoServices) return base::OkStatus();
    return NegotiateServices(bound);
  }
}

base::Status NetChannel::NegotiateServices(const WaitBound& bound) {
  ASSIGN_OR_RETURN(std::string nonce, base::RandomBytes(8));
  const std::string na = oranet::EncodeNa(oranet::ClientNaRequest(kNaVersion, nonce));
  RETURN_IF_ERROR(transport_->Write(oranet::EncodeData(0, na, large_sdu()), bound));
  ASSIGN_OR_RETURN(std::string packet, ReadPacket(bound));
  if (TypeOf(packet) != oranet::PacketType::kData) {
    return base::Error::New(
        "oci8: the server answered the network services negotiation with "
        "packet type " +
        std::to_string(static_cast<int>(TypeOf(packet))));
  }
  ASSIGN_OR_RETURN(oranet::DataPacket data, oranet::DecodeData(packet));
  ASSIGN_OR_RETURN(oranet::NaMessage answer, oranet::DecodeNa(data.payload));
  if (auto st = oranet::CheckServerNaResponse(answer); !st.ok()) {
    // The case is recognised by the number in the error text, so that text has to keep 12660 for
    // the caller to get the client library error.
    if (st.error().text().find("12660") != std::string::npos) {
      return NeedsClientLibrary(
          "native network encryption or integrity, which the server requires (ORA-12660),");
    }
    return st;
  }
  return base::OkStatus();
}

// With a room of 100, 250 bytes go out as 100, 100 and 50, and 200 bytes as two packets with the
// second marked as the end, so no empty packet trails. An empty payload makes no packet at all.
// The packets are joined first and handed to a single Write.
base::Status NetChannel::SendPayload(std::string_view payload, const WaitBound& bound) {
  const size_t room = accept_.sdu - oranet::kPacketHeaderSize - 2;
  std::string wire;
  for (size_t at = 0; at < payload.size(); at += room) {
    const bool last = at + room >= payload.size();
    wire +=
        oranet::EncodeData(last ? oranet::kDataEndOfRpc : 0, payload.substr(at, room), large_sdu());
  }
  return transport_->Write(wire, bound);
}

base::Status NetChannel::SendMarker(uint8_t data, const WaitBound& bound) {
  return transport_->Write(oranet::EncodeMarker({oranet::kMarkerData, data}, large_sdu()), bound);
}

base::Result<std::string> NetChannel::ReadPacket(const WaitBound& bound) {
  while (true) {
    // The framer is asked before the transport because one read can bring several packets; reading
    // first could wait for bytes while a whole packet is already at hand.
    ASSIGN_OR_RETURN(std::optional<std::string> packet, framer_.Next());
    if (packet) return std::move(*packet);
    if (read_buffer_.empty()) read_buffer_.resize(64 << 10);
    ASSIGN_OR_RETURN(size_t n, transport_->Read(read_buffer_.data(), read_buffer_.size(), bound));
    framer_.Append(std::string_view(read_buffer_.data(), n));
  }
}

}  // namespace ocinet
