/*
 * Builds and reads the packets of Oracle Net: connect, accept, refuse, redirect, resend, marker
 * and data. The encoders assemble a body and hand it to EncodePacket, which puts the eight-byte
 * header in front. The decoders take a whole packet including its header, let Body check size and
 * type, and then read fields in the order the encoder wrote them, so the two sides must change
 * together. DecodeHeader stands apart: it needs just the header and tells the caller the packet's
 * length and type.
 */
#include "oranet/packet.h"

#include "oranet/ttc_reader.h"
#include "oranet/ttc_writer.h"

namespace oranet {
namespace {

// Offsets in a connect packet.
constexpr size_t kConnectFixedSize = 74;
// An accept of version 315 to 317 ends after the compression byte; 318 adds the flags word.
constexpr size_t kAcceptSize315 = 41;
// Both sizes count the header: 8 bytes, then 33 up to the compression byte makes 41, and the
// four-byte flags word makes 45.
constexpr size_t kAcceptSize318 = 45;

base::Error Bad(std::string what) { return base::Error::New("malformed " + what); }

// DecodeHeader refuses types not listed here, so a new PacketType needs a case as well.
bool KnownType(uint8_t t) {
  switch (static_cast<PacketType>(t)) {
    case PacketType::kConnect:
    case PacketType::kAccept:
    case PacketType::kRefuse:
    case PacketType::kRedirect:
    case PacketType::kData:
    case PacketType::kResend:
    case PacketType::kMarker:
    case PacketType::kControl:
      return true;
  }
  return false;
}

// The packet's bytes after the header, checked against the type it should have.
base::Result<std::string_view> Body(std::string_view packet, PacketType type, const char* what) {
  if (packet.size() < kPacketHeaderSize) return Bad(std::string(what) + " packet");
  // The type is at offset 4 whether the length field is two bytes plus a checksum or four bytes,
  // so Body need not know which layout was used.
  if (static_cast<PacketType>(static_cast<uint8_t>(packet[4])) != type) {
    return base::Error::New(std::string("not a ") + what + " packet");
  }
  return packet.substr(kPacketHeaderSize);
}

}  // namespace

// The length is not compared with `bytes`, so the header can be decoded before the rest of the
// packet has arrived. `large_sdu` must match the layout the sender used, as nothing in the header
// tells the two apart.
base::Result<PacketHeader> DecodeHeader(std::string_view bytes, bool large_sdu) {
  if (bytes.size() < kPacketHeaderSize) return Bad("packet header");
  Reader r(bytes);
  PacketHeader h;
  if (large_sdu) {
    h.length = r.U32BE();
  } else {
    h.length = r.U16BE();
    r.U16BE();  // packet checksum, unused
  }
  uint8_t type = r.U8();
  h.flags = r.U8();
  // The length includes the header, so a smaller value would underflow when a caller subtracts the
  // header to find the body size.
  if (h.length < kPacketHeaderSize) {
    return base::Error::New("packet length " + std::to_string(h.length) + " below its header");
  }
  if (!KnownType(type)) return base::Error::New("unknown packet type " + std::to_string(type));
  h.type = static_cast<PacketType>(type);
  return h;
}

// Without `large_sdu` the length field has 16 bits, so header and body together must not exceed
// 65535 bytes.
std::string EncodePacket(PacketType type, uint8_t flags, std::string_view body, bool large_sdu) {
  std::string out;
  out.reserve(kPacketHeaderSize + body.size());
  Writer w(&out);
  const uint32_t length = static_cast<uint32_t>(kPacketHeaderSize + body.size());
  if (large_sdu) {
    w.U32BE(length);
  } else {
    w.U16BE(static_cast<uint16_t>(length));
    w.U16BE(0);
  }
  w.U8(static_cast<uint8_t>(type));
  w.U8(flags);
  w.U16BE(0);  // header checksum, unused
  w.Raw(body);
  return out;
}

std::string EncodeConnect(const ConnectPacket& p) {
  // Longer connect data is left out of the packet although its length is still announced; the
  // caller must then send it separately in a data packet.
  const bool inline_data = p.connect_data.size() <= kMaxInlineConnectData;
  std::string body;
  Writer w(&body);
  w.U16BE(p.version);
  w.U16BE(p.min_version);
  w.U16BE(p.options);
  // The old 16-bit fields carry a capped value and the 32-bit fields further down the full one: an
  // SDU of 100000 is written here as 65535.
  w.U16BE(static_cast<uint16_t>(p.sdu > 65535 ? 65535 : p.sdu));
  w.U16BE(static_cast<uint16_t>(p.tdu > 65535 ? 65535 : p.tdu));
  w.U16BE(p.nt_characteristics);
  w.U16BE(0);  // line turnaround
  w.U16BE(1);  // the value 1 in the sender's byte order
  w.U16BE(static_cast<uint16_t>(p.connect_data.size()));
  // Counted from the start of the packet, header included: 8 bytes plus the 66 body bytes written
  // before the data. Adding a field means changing the constant.
  w.U16BE(static_cast<uint16_t>(kConnectFixedSize));
  w.U32BE(0);  // maximum connect data the sender accepts
  w.U8(p.na_flags0);
  w.U8(p.na_flags1);
  for (int i = 0; i < 16; ++i) w.U8(0);  // trace cross facility items, unused
  w.U16BE(0);                            // connection time-out
  w.U16BE(0);                            // tick size
  w.U16BE(0);                            // reconnect address length
  w.U16BE(0);                            // reconnect address offset
  w.U32BE(p.sdu);
  w.U32BE(p.tdu);
  w.U16BE(p.compression);
  w.U16BE(0);
  w.U32BE(p.flags2);
  if (inline_data) w.Raw(p.connect_data);
  return EncodePacket(PacketType::kConnect, p.header_flags, body, false);
}

base::Result<ConnectPacket> DecodeConnect(std::string_view packet) {
  auto body = Body(packet, PacketType::kConnect, "connect");
  if (!body.ok()) return body.error();
  if (packet.size() < kConnectFixedSize) return Bad("connect packet");
  Reader r(*body);
  ConnectPacket p;
  // The flags are in the header, which Body has cut off, so they come from the packet itself.
  p.header_flags = static_cast<uint8_t>(packet[5]);
  p.version = r.U16BE();
  p.min_version = r.U16BE();
  p.options = r.U16BE();
  p.sdu = r.U16BE();
  p.tdu = r.U16BE();
  p.nt_characteristics = r.U16BE();
  r.U16BE();  // line turnaround
  r.U16BE();  // byte order
  p.data_length = r.U16BE();
  const uint16_t offset = r.U16BE();
  r.U32BE();
  p.na_flags0 = r.U8();
  p.na_flags1 = r.U8();
  // Older versions keep the 16-bit sizes read above. The skipped 24 bytes are the 16 trace bytes
  // and four 16-bit fields that EncodeConnect writes as zero.
  if (p.version >= kVersionLargeSdu) {
    r.Raw(16 + 8);
    p.sdu = r.U32BE();
    p.tdu = r.U32BE();
    p.compression = r.U16BE();
    r.U16BE();
    p.flags2 = r.U32BE();
  }
  if (!r.ok()) return Bad("connect packet: " + r.error());
  if (p.data_length == 0) return p;
  // An offset equal to the packet size is allowed: it means that no data is inline. The check also
  // keeps the subtraction and substr below in range.
  if (offset < kPacketHeaderSize || offset > packet.size()) {
    return Bad("connect packet: connect data offset " + std::to_string(offset));
  }
  if (packet.size() == offset) return p;  // the data follows in a data packet
  // With inline data the announced length must match exactly; both missing and surplus bytes are
  // errors. When the data follows separately, data_length tells the caller how much to expect.
  if (packet.size() - offset != p.data_length) {
    return Bad("connect packet: " + std::to_string(packet.size() - offset) +
               " bytes of connect data announced as " + std::to_string(p.data_length));
  }
  p.connect_data.assign(packet.substr(offset));
  return p;
}

std::string EncodeAccept(const AcceptPacket& p) {
  std::string body;
  Writer w(&body);
  w.U16BE(p.version);
  w.U16BE(p.options);
  w.U16BE(static_cast<uint16_t>(p.sdu > 65535 ? 65535 : p.sdu));
  w.U16BE(static_cast<uint16_t>(p.tdu > 65535 ? 65535 : p.tdu));
  w.U16BE(1);  // byte order
  // Must use the same condition as the flags word written at the end, or the announced offset
  // would not match the packet's real size.
  const size_t size = p.version >= kVersionDataFlags ? kAcceptSize318 : kAcceptSize315;
  w.U16BE(0);  // accept data length
  w.U16BE(static_cast<uint16_t>(size));
  w.U8(p.na_flags0);
  w.U8(p.na_flags1);
  w.U16BE(0);  // connection pool time-out
  w.U16BE(0);  // tick size
  w.U16BE(0);  // reconnect address length
  w.U16BE(0);  // reconnect address offset
  w.U32BE(p.sdu);
  w.U32BE(p.tdu);
  w.U8(p.compression);
  if (p.version >= kVersionDataFlags) w.U32BE(p.flags2);
  return EncodePacket(PacketType::kAccept, 0, body, false);
}

base::Result<AcceptPacket> DecodeAccept(std::string_view packet) {
  auto body = Body(packet, PacketType::kAccept, "accept");
  if (!body.ok()) return body.error();
  Reader r(*body);
  AcceptPacket p;
  p.version = r.U16BE();
  p.options = r.U16BE();
  p.sdu = r.U16BE();
  p.tdu = r.U16BE();
  r.U16BE();  // byte order
  r.U16BE();  // accept data length
  r.U16BE();  // accept data offset
  p.na_flags0 = r.U8();
  p.na_flags1 = r.U8();
  // Skips the four 16-bit fields for time-out, tick size and reconnect address.
  r.Raw(8);
  // From this version on the 32-bit sizes replace the 16-bit ones, which may be capped. The
  // compression field is one byte here but two in a connect packet.
  if (p.version >= kVersionLargeSdu) {
    p.sdu = r.U32BE();
    p.tdu = r.U32BE();
    p.compression = r.U8();
  }
  if (p.version >= kVersionDataFlags) p.flags2 = r.U32BE();
  if (!r.ok()) return Bad("accept packet: " + r.error());
  return p;
}

std::string EncodeRefuse(const RefusePacket& p) {
  std::string body;
  Writer w(&body);
  w.U8(p.user_reason);
  w.U8(p.system_reason);
  w.U16BE(static_cast<uint16_t>(p.data.size()));
  w.Raw(p.data);
  return EncodePacket(PacketType::kRefuse, 0, body, false);
}

base::Result<RefusePacket> DecodeRefuse(std::string_view packet) {
  auto body = Body(packet, PacketType::kRefuse, "refuse");
  if (!body.ok()) return body.error();
  Reader r(*body);
  RefusePacket p;
  p.user_reason = r.U8();
  p.system_reason = r.U8();
  const uint16_t length = r.U16BE();
  p.data.assign(r.Raw(length));
  if (!r.ok()) return Bad("refuse packet: " + r.error());
  return p;
}

// With connect data, the body holds the address, a zero byte and the connect data, and the header
// flag announces the separator. Without it, the address stands alone and the flag is clear.
std::string EncodeRedirect(const RedirectPacket& p) {
  std::string data = p.address;
  uint8_t flags = 0;
  if (!p.connect_data.empty()) {
    data.push_back('\0');
    data += p.connect_data;
    flags = kFlagRedirectSeparate;
  }
  std::string body;
  Writer w(&body);
  w.U16BE(static_cast<uint16_t>(data.size()));
  w.Raw(data);
  return EncodePacket(PacketType::kRedirect, flags, body, false);
}

base::Result<RedirectPacket> DecodeRedirect(std::string_view packet) {
  auto body = Body(packet, PacketType::kRedirect, "redirect");
  if (!body.ok()) return body.error();
  Reader r(*body);
  const uint16_t length = r.U16BE();
  std::string_view data = r.Raw(length);
  if (!r.ok()) return Bad("redirect packet: " + r.error());
  RedirectPacket p;
  // The header flag decides, not the presence of a zero byte. The split is at the first one, so an
  // address cannot contain one.
  if (static_cast<uint8_t>(packet[5]) & kFlagRedirectSeparate) {
    size_t nul = data.find('\0');
    if (nul == std::string_view::npos) return Bad("redirect packet: no separator");
    p.address.assign(data.substr(0, nul));
    p.connect_data.assign(data.substr(nul + 1));
  } else {
    p.address.assign(data);
  }
  return p;
}

std::string EncodeResend() { return EncodePacket(PacketType::kResend, 0, {}, false); }

std::string EncodeMarker(const MarkerPacket& p, bool large_sdu) {
  std::string body;
  Writer w(&body);
  w.U8(p.type);
  w.U8(0);
  w.U8(p.data);
  return EncodePacket(PacketType::kMarker, 0, body, large_sdu);
}

base::Result<MarkerPacket> DecodeMarker(std::string_view packet) {
  auto body = Body(packet, PacketType::kMarker, "marker");
  if (!body.ok()) return body.error();
  Reader r(*body);
  MarkerPacket p;
  p.type = r.U8();
  r.U8();
  p.data = r.U8();
  if (!r.ok()) return Bad("marker packet: " + r.error());
  // Refuses marker types other than these two, so callers need not handle further values.
  if (p.type != kMarkerData && p.type != 0) {
    return Bad("marker packet: type " + std::to_string(p.type));
  }
  return p;
}

// The two flag bytes count toward the packet length: a 5-byte payload makes a packet of 8 + 2 + 5
// = 15 bytes. Callers filling packets to a size limit must leave room for them.
std::string EncodeData(uint16_t flags, std::string_view payload, bool large_sdu) {
  std::string body;
  body.reserve(2 + payload.size());
  Writer w(&body);
  w.U16BE(flags);
  w.Raw(payload);
  return EncodePacket(PacketType::kData, 0, body, large_sdu);
}

base::Result<DataPacket> DecodeData(std::string_view packet) {
  auto body = Body(packet, PacketType::kData, "data");
  if (!body.ok()) return body.error();
  // Guards the flags read and the substr(2) below; exactly two bytes is valid and means an empty
  // payload.
  if (body->size() < 2) return Bad("data packet without its flags");
  Reader r(*body);
  DataPacket p;
  p.flags = r.U16BE();
  p.payload = body->substr(2);
  return p;
}

// Builds name-value text that ParseNvPair can read, for use as the data of a RefusePacket. The
// code appears twice, as ERR and as CODE in the error stack, so a reader can look in either place;
// TMP parses as an empty atom.
std::string RefuseData(int code, uint32_t version_number) {
  const std::string err = std::to_string(code);
  return "(DESCRIPTION=(TMP=)(VSNNUM=" + std::to_string(version_number) + ")(ERR=" + err +
         ")(ERROR_STACK=(ERROR=(CODE=" + err + ")(EMFI=4))))";
}

}  // namespace oranet
