/*
 * Takes one packet at a time off the front of the buffered stream, leaving any bytes behind it for
 * the next call.
 */
#include "oranet/packet_framer.h"

#include "oranet/packet.h"

namespace oranet {

base::Result<std::optional<std::string>> PacketFramer::Next() {
  if (buffer_.size() < kPacketHeaderSize) return std::optional<std::string>();
  auto header = DecodeHeader(buffer_, large_sdu_);
  if (!header.ok()) return header.error();
  // Checked before waiting for the body, so an oversized length fails on its header alone.
  if (header->length > max_packet_) {
    return base::Error::New("packet of " + std::to_string(header->length) +
                            " bytes exceeds the negotiated " + std::to_string(max_packet_));
  }
  if (buffer_.size() < header->length) return std::optional<std::string>();
  std::string packet = buffer_.substr(0, header->length);
  buffer_.erase(0, header->length);
  return std::optional<std::string>(std::move(packet));
}

}  // namespace oranet
