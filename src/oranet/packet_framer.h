// Cuts a byte stream into whole Oracle Net packets: bytes go in as they arrive, packets come
// out once complete. Lengths are 16-bit before a large-SDU accept and 32-bit after it; a packet
// longer than the limit (the negotiated SDU) is an error, so a peer cannot make the reader
// hold more than that. Not synchronised.
#ifndef ORANET_PACKET_FRAMER_H_
#define ORANET_PACKET_FRAMER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace oranet {

class PacketFramer {
 public:
  // The framing the accept settled; call between packets.
  void Negotiated(bool large_sdu, uint32_t max_packet) {
    large_sdu_ = large_sdu;
    max_packet_ = max_packet;
  }
  bool large_sdu() const { return large_sdu_; }

  void Append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole packet, nothing while it is incomplete, or why the stream is broken.
  base::Result<std::optional<std::string>> Next();

 private:
  std::string buffer_;
  bool large_sdu_ = false;
  uint32_t max_packet_ = 65535;
};

}  // namespace oranet

#endif  // ORANET_PACKET_FRAMER_H_
