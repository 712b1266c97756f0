/*
 * Packs header fields into their 12 wire bytes and unpacks them, by shifts rather than by copying
 * integers, so the result doesn't depend on the host's byte order.
 */
#include "yamux/header.h"

#include <cstring>

#include "base/format.h"

namespace yamux {
namespace {

void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

Header Header::Encode(uint8_t type, uint16_t flags, uint32_t stream_id, uint32_t length) {
  Header h;
  h.bytes_[0] = kProtoVersion;
  h.bytes_[1] = type;
  h.bytes_[2] = static_cast<uint8_t>(flags >> 8);
  h.bytes_[3] = static_cast<uint8_t>(flags);
  Put32(&h.bytes_[4], stream_id);
  Put32(&h.bytes_[8], length);
  return h;
}

Header Header::FromBytes(const uint8_t* p) {
  Header h;
  // The caller must have 12 readable bytes at `p`. No field is checked, so an unknown version or
  // type stays visible through the accessors.
  std::memcpy(h.bytes_.data(), p, kHeaderSize);
  return h;
}

std::string Header::String() const {
  return base::Format("Vsn:%d Type:%d Flags:%d StreamID:%d Length:%d", Version(), MsgType(),
                      Flags(), StreamID(), Length());
}

}  // namespace yamux
