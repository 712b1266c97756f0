// One Oracle Net connection seen from the client: the connection phase (connect packet with
// the descriptor's connect data, the listener's accept, refusal, redirect or resend, address
// by address), the network services negotiation answered without encryption or integrity,
// and then whole packets in and out: data packets cut to the negotiated SDU (four-byte
// lengths after a large-SDU accept) and markers for break and reset. Used by the
// connection's own thread only.
#ifndef OCINET_NET_CHANNEL_H_
#define OCINET_NET_CHANNEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ocinet/tls_client.h"
#include "ocinet/transport.h"
#include "oranet/connect_descriptor.h"
#include "oranet/packet.h"
#include "oranet/packet_framer.h"

namespace ocinet {

struct DialOptions {
  uint32_t sdu = oranet::kDefaultSdu;  // asked for; the listener may settle on less
  std::string program = "oracle-database-plugin";
  std::string os_user;
  // Trust for tcps addresses; null: TlsClient::Default() when one is needed.
  std::shared_ptr<const TlsClient> tls;
};

class NetChannel {
 public:
  // Runs the connection phase with the addresses of `descriptor` in order (the next one is
  // tried when one cannot be reached), following redirects and answering resends. Errors
  // carry the listener's ORA- number; a server that requires network encryption gets the
  // "install the client library" error.
  static base::Result<std::unique_ptr<NetChannel>> Dial(const oranet::ConnectDescriptor& descriptor,
                                                        const DialOptions& options,
                                                        const WaitBound& bound);

  // Sends `payload` in data packets, the last marked as the end of the call.
  base::Status SendPayload(std::string_view payload, const WaitBound& bound);
  // Sends a marker packet carrying `data` (oranet::kMarkerInterrupt, kMarkerReset).
  base::Status SendMarker(uint8_t data, const WaitBound& bound);
  // The next whole packet.
  base::Result<std::string> ReadPacket(const WaitBound& bound);
  // Ends the stream at once; later reads and writes fail.
  void Shutdown() { transport_->Shutdown(); }

  uint16_t version() const { return accept_.version; }
  uint32_t sdu() const { return accept_.sdu; }
  bool large_sdu() const { return framer_.large_sdu(); }
  bool offers_end_of_request() const { return accept_.flags2 & oranet::kAcceptEndOfRequest; }
  bool offers_fast_auth() const { return accept_.flags2 & oranet::kAcceptFastAuth; }
  bool tls() const { return transport_->tls(); }
  const oranet::NetAddress& address() const { return address_; }

 private:
  NetChannel(std::unique_ptr<Transport> t, oranet::NetAddress address)
      : transport_(std::move(t)), address_(std::move(address)) {}
  // The connection phase on this transport; `redirect` is filled when the listener sends us
  // elsewhere.
  base::Status Connect(const std::string& connect_data, bool redirected, const DialOptions& options,
                       const WaitBound& bound, oranet::RedirectPacket* redirect);
  base::Status NegotiateServices(const WaitBound& bound);

  std::unique_ptr<Transport> transport_;
  oranet::NetAddress address_;
  oranet::PacketFramer framer_;
  oranet::AcceptPacket accept_;
  std::string read_buffer_;
};

// The header type of a whole packet.
inline oranet::PacketType TypeOf(std::string_view packet) {
  return static_cast<oranet::PacketType>(static_cast<uint8_t>(packet[4]));
}

}  // namespace ocinet

#endif  // OCINET_NET_CHANNEL_H_
