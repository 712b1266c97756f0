// Oracle Net (TNS) packets: the eight-byte header and the connect, accept, refuse, redirect,
// marker and data packets of the connection phase and of the conversation that follows.
// Before a connection is accepted a header carries a 16-bit length and a checksum field; once
// both sides run version 315 or later ("large SDU"), the length takes all four bytes. Encoding
// and decoding are pure functions over byte strings; decoding checks every length against the
// bytes present.
#ifndef ORANET_PACKET_H_
#define ORANET_PACKET_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace oranet {

enum class PacketType : uint8_t {
  kConnect = 1,
  kAccept = 2,
  kRefuse = 4,
  kRedirect = 5,
  kData = 6,
  kResend = 11,
  kMarker = 12,
  kControl = 14,
};

constexpr size_t kPacketHeaderSize = 8;
// Protocol versions: what each side offers and what the connection runs.
constexpr uint16_t kVersionMinimum = 300;
constexpr uint16_t kVersionLargeSdu = 315;   // four-byte packet lengths after the accept
constexpr uint16_t kVersionDataFlags = 318;  // the accept carries a 32-bit flags word
constexpr uint16_t kVersionEndOfRequest = 319;
// SDU (session data unit) bounds.
constexpr uint32_t kDefaultSdu = 8192;
constexpr uint32_t kMinSdu = 512;
constexpr uint32_t kMaxSdu = 2097152;
// Connect data beyond this many bytes follows the connect packet in a data packet of its own.
constexpr size_t kMaxInlineConnectData = 230;

// Header flags.
constexpr uint8_t kFlagRedirectSeparate = 0x02;  // redirect data: address NUL connect data
constexpr uint8_t kFlagRedirected = 0x04;        // a connect sent after a redirect
constexpr uint8_t kFlagTlsRenegotiate = 0x08;    // a resend that asks for a new TLS handshake

// Connect flags (NA = network services, the encryption and integrity negotiation).
constexpr uint8_t kNaWanted = 0x01;
constexpr uint8_t kNaDisabled = 0x04;
constexpr uint8_t kNaNoServices = 0x08;
constexpr uint8_t kNaRequired = 0x10;

// Global service options.
constexpr uint16_t kOptionDontCare = 0x0001;

// Accept flags (the 32-bit word of version 318 and later).
constexpr uint32_t kAcceptOutOfBand = 0x00000001;
constexpr uint32_t kAcceptEndOfRequest = 0x02000000;
constexpr uint32_t kAcceptFastAuth = 0x10000000;

// Data packet flags.
constexpr uint16_t kDataEndOfFile = 0x0040;
constexpr uint16_t kDataCompressed = 0x0400;
constexpr uint16_t kDataEndOfRpc = 0x0800;
constexpr uint16_t kDataEndOfRequest = 0x2000;

// Marker packets: the marker type and its data byte.
constexpr uint8_t kMarkerData = 1;
constexpr uint8_t kMarkerBreak = 1;
constexpr uint8_t kMarkerReset = 2;
constexpr uint8_t kMarkerInterrupt = 3;

struct PacketHeader {
  uint32_t length = 0;  // the whole packet, header included
  PacketType type = PacketType::kData;
  uint8_t flags = 0;
};

// The header of the packet at the front of `bytes` (at least kPacketHeaderSize of them).
// Fails on a length below the header size or an unknown type.
base::Result<PacketHeader> DecodeHeader(std::string_view bytes, bool large_sdu);
// A whole packet: header (lengths as `large_sdu` says) and body.
std::string EncodePacket(PacketType type, uint8_t flags, std::string_view body, bool large_sdu);

struct ConnectPacket {
  uint16_t version = 319;
  uint16_t min_version = kVersionMinimum;
  uint16_t options = kOptionDontCare;
  uint32_t sdu = kDefaultSdu;
  uint32_t tdu = 65535;
  uint16_t nt_characteristics = 0;
  uint8_t na_flags0 = kNaNoServices;
  uint8_t na_flags1 = kNaNoServices;
  uint16_t compression = 0;
  uint32_t flags2 = 0;
  uint8_t header_flags = 0;  // kFlagRedirected on a connect after a redirect
  uint16_t data_length = 0;  // as announced; the data may follow in a data packet
  std::string connect_data;  // empty when it did not fit (data_length says how long)
};

// A connect packet; connect data longer than kMaxInlineConnectData is left out of it (send it
// in a data packet next). Lengths are always 16-bit before the accept.
std::string EncodeConnect(const ConnectPacket& packet);
base::Result<ConnectPacket> DecodeConnect(std::string_view packet);

struct AcceptPacket {
  uint16_t version = 318;
  uint16_t options = kOptionDontCare;
  uint32_t sdu = kDefaultSdu;
  uint32_t tdu = 65535;
  uint8_t na_flags0 = 0;
  uint8_t na_flags1 = 0;
  uint8_t compression = 0;
  uint32_t flags2 = 0;  // version 318 and later
};

std::string EncodeAccept(const AcceptPacket& packet);
base::Result<AcceptPacket> DecodeAccept(std::string_view packet);

struct RefusePacket {
  uint8_t user_reason = 0;
  uint8_t system_reason = 0;
  std::string data;  // "(DESCRIPTION=(TMP=)(VSNNUM=...)(ERR=12514)...)"
};

std::string EncodeRefuse(const RefusePacket& packet);
base::Result<RefusePacket> DecodeRefuse(std::string_view packet);

struct RedirectPacket {
  std::string address;       // "(ADDRESS=(PROTOCOL=TCP)(HOST=...)(PORT=...))"
  std::string connect_data;  // with kFlagRedirectSeparate: the connect data to send there
};

std::string EncodeRedirect(const RedirectPacket& packet);
base::Result<RedirectPacket> DecodeRedirect(std::string_view packet);

std::string EncodeResend();

struct MarkerPacket {
  uint8_t type = kMarkerData;
  uint8_t data = kMarkerBreak;
};

std::string EncodeMarker(const MarkerPacket& packet, bool large_sdu);
base::Result<MarkerPacket> DecodeMarker(std::string_view packet);

// A data packet's flags and payload.
struct DataPacket {
  uint16_t flags = 0;
  std::string_view payload;
};

std::string EncodeData(uint16_t flags, std::string_view payload, bool large_sdu);
base::Result<DataPacket> DecodeData(std::string_view packet);

// The refusal text a listener sends for Oracle error `code` ("(DESCRIPTION=(TMP=)...)").
std::string RefuseData(int code, uint32_t version_number);

}  // namespace oranet

#endif  // ORANET_PACKET_H_
